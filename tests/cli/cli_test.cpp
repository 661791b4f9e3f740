/*
 * Runs the tavrin-cli program as a child process and checks what it leaves behind: exit code,
 * standard output and error, and the files on disk. Each test writes its inputs into a temporary
 * folder of its own, passes arguments to runCli and examines the CliRun that comes back. runCli
 * reads both streams until they close and then waits for the child, so the results describe a
 * finished run. It can also send signals once a given text has appeared on standard error.
 * Environment variables for the child must be set before runCli is called, since it copies the
 * environment at that moment. Some tests read the finished books back with qpdf, pdftotext and
 * unzip, which must be installed.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "settings/optiontexts.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/psfixtures.h"
#include "tests/fixtures/testsupport.h"

// POSIX has programs declare this variable themselves; runCli copies the list it points to.
extern char** environ;

namespace {

// exitCode alone is ambiguous: a program that catches SIGINT and exits with 130 gives the same
// number as one that SIGINT ended (128 + 2). Tests on signals therefore check killed as well.
struct CliRun
{
    int exitCode = -1;   // 128 + the signal when a signal ended the program
    bool killed = false; // a signal ended the program, which did not exit by itself
    std::string out;
    std::string err;
};

// The tests fill this by position, as in {"Processing ...", {SIGINT}, false}, so the order of the
// fields must not change.
struct CliRunOptions
{
    // Once standard error has shown this text, these signals are sent one right after the other.
    std::string signalAfter;
    // This default has no effect while signalAfter is empty, because runCli then sends no signals
    // at all.
    std::vector<int> signals{SIGINT};
    // Standard error is a terminal (a pseudo-terminal without line discipline), not a pipe.
    bool terminal = false;
};

// Runs tavrin-cli with args (no shell), with default actions for the signals it handles.
CliRun runCli(const std::vector<std::string>& args, const CliRunOptions& options = {})
{
    // In both pairs index 0 is the end the test reads and index 1 the end the program writes, also
    // when the second pair is a terminal.
    int outPipe[2];
    int errPipe[2];
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which a function returning CliRun cannot do.
    EXPECT_EQ(pipe(outPipe), 0);
    if (options.terminal) {
        // O_NOCTTY keeps the new terminal from becoming the test runner's controlling terminal.
        errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(errPipe[0], 0);
        // The other side of the pseudo-terminal can be opened only after grantpt and unlockpt have
        // succeeded on this side.
        EXPECT_EQ(grantpt(errPipe[0]), 0);
        EXPECT_EQ(unlockpt(errPipe[0]), 0);
        errPipe[1] = open(ptsname(errPipe[0]), O_RDWR | O_NOCTTY);
        EXPECT_GE(errPipe[1], 0);
        termios raw{};
        // The current settings are read first because cfmakeraw changes flags in an existing set
        // and leaves the others as they were.
        tcgetattr(errPipe[1], &raw);
        // Without this the terminal would turn "\n" into "\r\n", and the progress bar test, which
        // allows no "\r" inside a message line, would fail.
        cfmakeraw(&raw); // "\n" stays "\n"
        tcsetattr(errPipe[1], TCSANOW, &raw);
    } else {
        EXPECT_EQ(pipe(errPipe), 0);
    }
    // These actions run in the child, in the order they are added, before the program starts. The
    // writing ends become descriptors 1 and 2, and the reading ends are closed because they belong
    // to the test. Standard input is inherited as it is.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    // Whatever the test runner ignores, the program starts as from a terminal.
    posix_spawnattr_t attributes;
    // An ignored signal stays ignored across exec. Under nohup, for example, SIGHUP would be
    // ignored in the child too unless it were reset here.
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The set of default signals takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // posix_spawn wants char* although it leaves the strings alone, hence the casts. The pointers
    // lead into args, which outlives the call, and the list must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(TAVRIN_CLI)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Under the leak sanitizer the suppressions it used are its report, not the program's words.
    std::vector<std::string> variables;
    // The environment is copied on each call, so whatever a ScopedVariables object has set by now
    // reaches the program. LSAN_OPTIONS is extended only if it exists; its options are separated
    // by colons.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
        if (variables.back().starts_with("LSAN_OPTIONS=")) {
            variables.back() += ":print_suppressions=0";
        }
    }
    std::vector<char*> envp;
    // The pointers are taken in a second loop, once the vector has stopped growing. Growing can
    // move the strings, and a short string keeps its characters inside the object, so an earlier
    // pointer would dangle.
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, so 0 means success. It
    // uses TAVRIN_CLI as a path and does not search PATH.
    EXPECT_EQ(posix_spawn(&pid, TAVRIN_CLI, &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The test must give up its own copies of the writing ends. While one is open the reading end
    // never reports the end of the stream, and the loop below would wait forever.
    close(outPipe[1]);
    close(errPipe[1]);

    CliRun run;
    // With no text to wait for, this starts as true. Otherwise the search for an empty string
    // would succeed at position 0 and the signals would go out at once.
    bool signalled = options.signalAfter.empty();
    // Both streams are watched together. Reading one to its end first could leave the program
    // blocked on the other once that pipe is full, with neither side able to go on.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Counts the streams not yet ended. From here on the name hides the open() function used
    // above.
    int open = 2;
    while (open > 0) {
        // Waits without a time limit until a stream has data or has been closed.
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            // poll skips entries with a negative descriptor and clears their revents. Any other
            // nonzero value leads to a read, also a bare hang-up, since the read is what tells of
            // the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            // A terminal whose last user has gone answers EIO instead of end of file.
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
        }
        // The search covers everything received so far, so a text split over two reads is still
        // found. The signals go out once. The child has not been waited for yet, so its process
        // number cannot have passed to another process even if it has already ended.
        if (!signalled && run.err.find(options.signalAfter) != std::string::npos) {
            for (const int signal : options.signals) {
                kill(pid, signal);
            }
            signalled = true;
        }
    }
    int status = 0;
    // Both streams have ended by now, so the output is complete.
    waitpid(pid, &status, 0);
    run.killed = WIFSIGNALED(status);
    // Follows the shell's convention: a program ended by SIGTERM, number 15, gives 143.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Sets environment variables for the programs a test runs, and restores them afterwards.
class ScopedVariables
{
public:
    // Each name should be given once. The destructor restores in the same order, so with a name
    // given twice the second saved value, which is the first new one, would be left in place.
    explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            // The old value is copied into a string before setenv runs, because setenv may
            // invalidate the pointer that getenv returned.
            const char* before = std::getenv(name.c_str());
            saved.emplace_back(name, before ? std::optional(std::string(before)) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedVariables()
    {
        for (const auto& [name, value] : saved) {
            // A variable that was not set must be removed again; setting it to an empty string
            // would leave it defined, which a program can tell apart.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // A copy would restore the variables a second time, possibly after something else had changed
    // them.
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Counts what lies directly in the folder: files, hidden files and subfolders alike, but nothing
// inside the subfolders. Tests use it to notice temporary files left behind, whatever their names.
std::size_t entriesIn(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// GoogleTest builds a new object for every test, so each test starts with a folder that holds
// sample.pdf. Tests that count entries have to include that file.
class Cli : public ::testing::Test
{
protected:
    void SetUp() override { fixtures::writeSamplePdf(pdf); }

    fixtures::TempDir dir;
    // Must stay below dir: members are initialized in the order of declaration, and this one asks
    // dir for its path.
    const std::string pdf = dir.file("sample.pdf").string();
};

} // namespace

// Each case runs with --show-settings, which prints the resulting settings as name=value lines,
// and looks for the expected lines in that output. Settings that a case does not list are not
// checked.
TEST_F(Cli, OptionsReachTheSettingsAfterTheProfile)
{
    // The empty cases pin the defaults. The others show how the sources combine: --width 300
    // before --profile comic-portrait still gives width=300, while thicken=2 comes from the
    // profile. A single number for --pages starts a range to the document's end, so 3 gives
    // pages=3-5 for the five pages of the sample.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{},
         {"thicken=3",
          "colors=4",
          "rotation=-90",
          "width=584",
          "height=754",
          "padding=5",
          "filter=lanczos",
          "pages=1-5",
          "title=Sample Book",
          "jobs=0",
          "right-to-left=0",
          "spreads=keep",
          "natural-order=0",
          "output=" + dir.file("sample.lrf").string()}},
        {{"-j", "3"}, {"jobs=3"}},
        {{"--right-to-left", "--spreads", "split", "--natural-order"},
         {"right-to-left=1", "spreads=split", "natural-order=1"}},
        {{"--spreads=rotate"}, {"spreads=rotate"}},
        {{"--width", "300", "--profile", "comic-portrait"},
         {"width=300", "thicken=2", "colors=8", "split=0"}},
        {{"--trim", "1,2,3,4.5", "--trim-odd", "5,5,0,0"},
         {"trim-even=1,2,3,4.5", "trim-odd=5,5,0,0"}},
        {{"--pages", "2-4", "--rotation", "90", "--thicken", "1", "--colors", "65536"},
         {"pages=2-4", "rotation=90", "thicken=1", "colors=65536"}},
        {{"--pages", "3"}, {"pages=3-5"}},
        {{"--two-column", "--no-split", "--no-join", "--no-smart-cut", "--no-crop-sides"},
         {"two-column=1", "split=0", "join=0", "smart-cut=0", "crop-sides=0"}},
        {{"--overlap", "0.1", "--height=600", "--padding", "0", "--color", "--scale", "2xheight"},
         {"overlap=0.1", "height=600", "padding=0", "grayscale=0", "scale=3"}},
        // A device replaces the profile's size in either order; explicit options win over it.
        {{"--device", "kobo-elipsa", "--profile", "portrait"},
         {"width=1404", "height=1872", "screen-dpi=227", "rotation=0", "grayscale=1"}},
        {{"--profile", "portrait", "--device", "kobo-elipsa"}, {"width=1404", "height=1872"}},
        {{"--height", "1000", "--device", "kobo-libra-colour", "--colors", "256"},
         {"width=1264", "height=1000", "colors=256", "grayscale=0", "screen-dpi=300"}},
        {{"--grayscale", "--device", "kobo-libra-colour"}, {"grayscale=1", "colors=65536"}},
        {{}, {"screen-dpi=166", "language=en"}},
        {{"--language", "PT-br"}, {"language=pt-BR"}},
        {{"--stretch", "--filter", "mitchell", "--no-toc", "--ghostscript"},
         {"stretch=1", "filter=mitchell", "no-toc=1", "ghostscript=1"}},
        {{"--profile", "paper"},
         {"columns=auto", "strip-headers=1", "cut=least-ink", "skip-blank=1", "levels=off"}},
        {{"--profile", "paper", "--two-column", "--keep-headers", "--cut", "height"},
         {"columns=two", "two-column=1", "strip-headers=0", "cut=height"}},
        {{"--profile", "slides"}, {"fit=whole", "join=0", "scale=1"}},
        {{"--profile", "scan", "--levels", "20,230", "--gamma", "1.5", "--overlap-marker"},
         {"levels=20,230", "gamma=1.5", "overlap-marker=1", "skip-blank=1"}},
        {{"--columns", "auto", "--levels", "auto", "--fit", "whole", "--strip-headers"},
         {"columns=auto", "levels=auto", "fit=whole", "strip-headers=1"}},
        {{"--title",
          "A & B",
          "--author",
          "Ann",
          "--category",
          "Cat",
          "--publisher",
          "Pub",
          "-o",
          "x.cbz"},
         {"title=A & B", "author=Ann", "category=Cat", "publisher=Pub", "output=x.cbz"}},
    };
    for (const auto& [args, expected] : cases) {
        std::vector<std::string> all = args;
        all.insert(all.begin(), "--show-settings");
        all.push_back(pdf);
        const CliRun run = runCli(all);
        SCOPED_TRACE(run.out + run.err);
        EXPECT_EQ(run.exitCode, 0);
        for (const std::string& line : expected) {
            // The line break is part of the search, so that width=300 is not satisfied by
            // width=3000.
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line;
        }
    }
}

// A command line that breaks a rule exits with 2, which sets it apart from a conversion that fails
// with 1. The message has to name the option and state the rule.
TEST_F(Cli, BadValuesAreRefusedWithTheRuleTheyBreak)
{
    // Shared by the malformed ranges below. The range 5-3 is well formed but reversed, and has a
    // message of its own.
    const std::string pages = "; accepted: FIRST-LAST or FIRST, whole numbers from 1 with FIRST "
                              "no greater than LAST\n";
    // Each message is searched for as a part of standard error. Those without a closing line break
    // hold just the beginning of a longer text, such as the list of filters or devices.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--colors", "5"}, "invalid value '5' for --colors; accepted: 2|4|8|16|32|64|256|65536\n"},
        {{"--rotation", "45"}, "for --rotation; accepted: -90|0|90|180\n"},
        {{"--thicken", "0"}, "for --thicken; accepted: 1|2|3|4\n"},
        {{"--width", "0"}, "for --width; accepted: a whole number from 1 to 10000\n"},
        {{"--width", "12abc"}, "for --width; accepted: a whole number from 1 to 10000\n"},
        {{"--padding", "-1"}, "for --padding; accepted: a whole number from 0 to 10000\n"},
        {{"--jobs", "0"}, "for --jobs; accepted: a whole number from 1 to 256\n"},
        {{"--overlap", "1"},
         "for --overlap; accepted: a fraction from 0 up to (not including) 1\n"},
        {{"--trim", "60,40,0,0"},
         "for --trim; the left and right trims together must stay below 100\n"},
        {{"--trim-odd", "0,0,50,50"},
         "for --trim-odd; the top and bottom trims together must stay below 100\n"},
        {{"--trim", "1,2,3"},
         "for --trim; accepted: four percentages L,R,T,B separated by commas\n"},
        {{"--trim", "1,2,3,4,"}, "for --trim; accepted: four percentages L,R,T,B separated by"},
        {{"--trim-even", "1,2,100,0"},
         "for --trim-even; accepted: each trim a percentage from 0 up to (not including) 100\n"},
        {{"--scale", "fit"}, "for --scale; accepted: width|page|height|2xheight\n"},
        {{"--spreads", "cut"}, "for --spreads; accepted: keep|split|rotate\n"},
        {{"--filter", "Lanczos"}, "for --filter; accepted: lanczos|quadratic|cubic|catrom"},
        {{"--profile", "nope"}, "for --profile; accepted: \"landscape\" \"portrait\""},
        {{"--device", "Kobo-Libra-2"},
         "for --device; accepted: \"sony-reader\" \"kindle-paperwhite-11\" \"kindle-scribe\""},
        // Ranges that a lenient scan would widen or read as another range.
        {{"--pages", "abc"}, "for --pages" + pages},
        {{"--pages", "-5"}, "for --pages" + pages},
        {{"--pages", "3-5x"}, "for --pages" + pages},
        {{"--pages", "0"}, "for --pages" + pages},
        {{"--pages", "3-"}, "for --pages" + pages},
        {{"--pages", "5-3"}, "for --pages; the first page must not come after the last\n"},
        {{"-o", ""}, "for -o; accepted: a file name ending in .lrf, .cbz, .zip, .epub or .pdf\n"},
        {{"--language", "en_US"},
         "for --language; accepted: a BCP 47 language tag such as en, de, pt-BR or zh-Hant\n"},
        {{"--columns", "3"}, "for --columns; accepted: one|two|auto\n"},
        {{"--cut", "fewest"}, "for --cut; accepted: height|least-ink\n"},
        {{"--levels", "200,100"}, "for --levels; BLACK must be below WHITE\n"},
        {{"--levels", "0,256"}, "for --levels; accepted: auto, off, or BLACK,WHITE as two whole"},
        {{"--gamma", "3.5"}, "for --gamma; accepted: a number from 0.3 to 3\n"},
        {{"--text-size", "41"}, "for --text-size; accepted: a number of points from 4 to 40\n"},
        {{"--fit", "all"}, "for --fit; accepted: scale|whole\n"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--width"}, "--width needs a value"},
        {{"-o", "a.lrf", "b.pdf"}, "--output takes a single input"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = args;
        all.insert(all.begin(), pdf); // first, so that a missing value is missing
        const CliRun run = runCli(all);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(message), std::string::npos);
    }
    // After all the refused runs the folder still holds sample.pdf alone, so none of them wrote a
    // book or left a temporary file.
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST_F(Cli, OutputIsChosenByItsFinalExtensionBeforeTheInputOpens)
{
    // The input does not exist: a message about opening it shows that it was opened.
    const std::string missing = dir.file("missing.pdf").string();
    // In book.lrf.bak the last extension decides, not the known one before it, and lrf without a
    // dot is a bare name with no extension.
    for (const char* name : {"book.txt", "book", "book.lrf.bak", "lrf"}) {
        const std::string out = dir.file(name).string();
        const CliRun run = runCli({"-o", out, missing});
        EXPECT_EQ(run.exitCode, 1);
        // Comparing the whole of standard error proves that no second message, about the missing
        // input, was printed.
        EXPECT_EQ(run.err,
                  "Cannot recognize file extension for writing " + out +
                      "! Known extensions: .lrf, .cbz, .zip, .epub or .pdf.\n");
    }
    // The magic at its offset: an EPUB's is its first entry's name and data.
    const std::vector<std::tuple<const char*, std::size_t, std::string>> formats = {
        {"book.LRF", 0, std::string("L\0R\0F\0", 6)},
        {"book.Cbz", 0, "PK\x03\x04"},
        {"book.EPUB", 30, "mimetypeapplication/epub+zip"},
        {"book.Pdf", 0, "%PDF-1."}};
    // The mixed capitals show that the case of an extension does not matter. The LRF magic is
    // built with an explicit length because it contains zero bytes, which would end a plain C
    // string. The offset 30 is the size of the fixed part of a ZIP entry's header, after which the
    // entry's name begins.
    for (const auto& [name, offset, magic] : formats) {
        const std::string out = dir.file(name).string();
        const CliRun run = runCli({"-q", "--pages", "1-1", "-o", out, pdf});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fixtures::readFile(out).substr(offset, magic.size()), magic) << name;
    }
    // A CBZ carries its ComicInfo.xml unless told not to.
    const std::string cbz = fixtures::readFile(dir.file("book.Cbz"));
    // ZIP archives store entry names uncompressed, so a search through the raw bytes is enough to
    // find one.
    EXPECT_NE(cbz.find("ComicInfo.xml"), std::string::npos);
    const std::string bare = dir.file("bare.cbz").string();
    EXPECT_EQ(runCli({"-q", "--no-metadata", "--pages", "1-1", "-o", bare, pdf}).exitCode, 0);
    EXPECT_EQ(fixtures::readFile(bare).find("ComicInfo.xml"), std::string::npos);
}

TEST_F(Cli, AFolderOfPicturesBecomesABookBesideIt)
{
    // A dot in a folder's name starts no extension: vol.1 and vol.2 make two books.
    const auto folder = dir.file("vol.1");
    // One picture lies in the folder and one in a subfolder, and one extension is in capitals.
    // Both must be found, which gives pages=1-2 below.
    std::filesystem::create_directories(folder / "ch2");
    fixtures::writeFile(folder / "p1.PNG", fixtures::pngPicture(30, 40, 0, 0, 0));
    fixtures::writeFile(folder / "ch2" / "p1.jpg", fixtures::jpegPicture(40, 30, 0, 0, 0));
    // The closing slash leaves the path without a last component, yet the title still has to be
    // the folder's name.
    const CliRun shown = runCli({"--show-settings", folder.string() + "/"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("\ntitle=vol.1\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\npages=1-2\n"), std::string::npos) << shown.out;
    const CliRun run = runCli({"-q", folder.string() + "/"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The extension is added to the folder's full name. Replacing what follows the last dot would
    // give vol.lrf, and the book of vol.2 would have the same name.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("vol.1.lrf")));

    const auto empty = dir.file("empty");
    // Neither an empty subfolder nor a text file counts as a picture, so this folder has something
    // in it and is still refused.
    std::filesystem::create_directories(empty / "sub");
    fixtures::writeFile(empty / "notes.txt", "no pictures here");
    const CliRun refused = runCli({"-q", empty.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("The folder " + empty.string() + " holds no pictures!"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.lrf")));
}

TEST_F(Cli, BookTextsReachTheBookWholeAndWithoutThePlaceholderAuthor)
{
    // Pictures name no author; a title of 300 units is more than the record's field holds.
    const auto folder = dir.file("pictures");
    std::filesystem::create_directories(folder);
    fixtures::writeFile(folder / "p1.png", fixtures::pngPicture(30, 40, 0, 0, 0));
    const std::string title(300, 'T');
    const std::string epub = dir.file("book.epub").string();
    const CliRun run =
        runCli({"-q", "--title", title, "--language", "fr-ca", "-o", epub, folder.string()});
    // Fatal, because the rest of the test reads the book that this run should have written.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string opf;
    for (const auto& [name, bytes] : fixtures::readZipEntries(epub)) {
        // Keeps the bytes of the one entry wanted. Without such an entry opf stays empty and the
        // search for the title fails.
        opf = name == "OEBPS/content.opf" ? bytes : opf;
    }
    EXPECT_NE(opf.find("<dc:title>" + title + "</dc:title>"), std::string::npos) << opf;
    // The tag was given as fr-ca; the book carries it with the region in capitals.
    EXPECT_NE(opf.find("<dc:language>fr-CA</dc:language>"), std::string::npos) << opf;
    // With no author known the element must be missing altogether, not filled with a placeholder.
    EXPECT_EQ(opf.find("<dc:creator>"), std::string::npos) << opf;
}

TEST_F(Cli, LongOutputPathIsWrittenWhole)
{
    // Two folders of 120 characters: the path is far beyond 255 units, each name within the limit.
    const std::filesystem::path folder =
        dir.path() / std::string(120, 'f') / (std::string(119, 'g') + "h");
    std::filesystem::create_directories(folder);
    const std::filesystem::path out = folder / (std::string(60, 'b') + ".cbz");
    // Guards the test itself: the two folder names and the file name alone come to 120 + 120 + 64
    // characters, so the path exceeds 300 wherever the temporary folder is.
    ASSERT_GT(out.string().size(), 300u);
    const CliRun run = runCli({"-q", "--pages", "1-1", "-o", out.string(), pdf});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
    // One entry means that the book has its full name and that no temporary file stayed beside it.
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST_F(Cli, RangesEndingBeyondTheDocumentConvertToItsEnd)
{
    // The sample has 5 pages; only a range that starts beyond them is refused.
    const std::tuple<std::string, bool, int, std::string, std::string> cases[] = {
        // range, quiet, exit code, range converted, standard error
        {"3-40",
         false,
         0,
         "pages=3-5",
         "The document has 5 pages; --pages 3-40 converts pages 3-5.\n"},
        {"5-6", false, 0, "pages=5-5", "The document has 5 pages; --pages 5-6 converts page 5.\n"},
        {"3-40", true, 0, "pages=3-5", ""},
        {"1-5", false, 0, "pages=1-5", ""},
        {"6", false, 1, "", "The document has 5 pages; --pages 6 lies beyond it.\n"},
        {"200-210", true, 1, "", "The document has 5 pages; --pages 200-210 lies beyond it.\n"},
    };
    // The notice about a shortened range is silenced by -q, while the refusal of a range beyond
    // the end is printed even then. Standard error is compared as a whole, so cases with an empty
    // message must print nothing there.
    for (const auto& [range, quiet, exitCode, converted, message] : cases) {
        SCOPED_TRACE(range);
        std::vector<std::string> args = {"--show-settings", "--pages", range, pdf};
        if (quiet) {
            args.insert(args.begin(), "-q");
        }
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, exitCode);
        EXPECT_EQ(run.err, message);
        // An empty text marks the refused ranges, for which no settings are expected.
        if (!converted.empty()) {
            EXPECT_NE(run.out.find(converted + "\n"), std::string::npos) << run.out;
        }
    }
    const std::string out = dir.file("end.cbz").string();
    const CliRun last = runCli({"--pages", "4-40", "-o", out, pdf});
    EXPECT_EQ(last.exitCode, 0) << last.err;
    EXPECT_NE(last.err.find("The document has 5 pages; --pages 4-40 converts pages 4-5.\n"),
              std::string::npos)
        << last.err;
    const std::string exact = dir.file("exact.cbz").string();
    ASSERT_EQ(runCli({"-q", "--pages", "4-5", "-o", exact, pdf}).exitCode, 0);
    // A range shortened from 4-40 must give the same entries, in name and content, as one given
    // exactly as 4-5.
    EXPECT_EQ(fixtures::readZipEntries(out), fixtures::readZipEntries(exact));
}

TEST_F(Cli, QuietPrintsNothingOnSuccess)
{
    const std::string second = dir.file("second.pdf").string();
    fixtures::writePdf(second, fixtures::textPdf(2));
    // One input with a named output, and a batch of two whose books get their names from the
    // inputs. The batch is worth a case of its own because it could print a summary.
    const std::vector<std::string> cases[] = {
        {"-q", "--pages", "1-2", "-o", dir.file("one.cbz").string(), pdf},
        {"--quiet", pdf, second},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
    // Shows that the silence came from successful runs and not from runs that did nothing.
    EXPECT_TRUE(std::filesystem::exists(dir.file("one.cbz")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("second.lrf")));
}

TEST_F(Cli, DevicesSetThePageSizeOfEveryPage)
{
    // Two pages of ink 1.6 times as high as wide. The first is the cover, alone on a screen; at
    // a page width W the second is 1.6 W rows, cut into pages of H - 1 rows (the last row of
    // each is painted white).
    fixtures::PdfDocument document;
    document.pages.resize(2, {100, 160, fixtures::pdfBox(0, 0, 100, 160, 0.4), ""});
    const std::string tall = dir.file("tall.pdf").string();
    fixtures::writePdf(tall, document);
    // Each case gives options, page width, page height and number of pages. At width 1264 the
    // second page has 1264 x 1.6 = 2022 rows, which take two pages of 1679 rows; with the cover
    // that makes 3. Turned, it has 1680 x 1.6 = 2688 rows, which take three pages of 1263, so the
    // total is 4.
    const std::tuple<std::vector<std::string>, int, int, std::size_t> cases[] = {
        {{"--device", "kobo-libra-2", "--profile", "portrait"}, 1264, 1680, 3},  // 2022 rows
        {{"--profile", "portrait", "--device", "kindle-scribe"}, 1860, 2480, 3}, // 2976 rows
        // Landscape reading turns the page: 1680 columns wide, 2688 rows in pages of 1264.
        {{"--device", "kobo-libra-2"}, 1264, 1680, 4},
    };
    for (const auto& [options, width, height, count] : cases) {
        const std::string out = dir.file("tall.cbz").string();
        std::vector<std::string> args = options;
        // The options --no-join and --no-smart-cut keep the arithmetic above valid. With
        // --no-metadata the archive holds no ComicInfo.xml, so every entry is a page and can be
        // read as a PNG.
        args.insert(args.end(),
                    {"-q", "--no-join", "--no-smart-cut", "--no-metadata", "-o", out, tall});
        const CliRun run = runCli(args);
        // The last case has just two options of its own. args[3] exists there too because the
        // common arguments have been added already; it is then --no-join.
        SCOPED_TRACE(args[1] + " " + args[3]);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto entries = fixtures::readZipEntries(out);
        EXPECT_EQ(entries.size(), count);
        for (const auto& [name, png] : entries) {
            // The size ends at byte 24: 8 bytes of PNG signature, 4 of chunk length, 4 of chunk
            // type, then 4 each for width and height.
            ASSERT_GE(png.size(), 24u) << name;
            // The casts matter because char may be signed. A height of 1680 is stored as 00 00 06
            // 90, that is 6 x 256 + 144. Taken as a signed char, 90 would be negative and its sign
            // bits would spoil the whole number.
            const auto bigEndian = [&png = png](std::size_t at) {
                return (static_cast<unsigned char>(png[at]) << 24) |
                       (static_cast<unsigned char>(png[at + 1]) << 16) |
                       (static_cast<unsigned char>(png[at + 2]) << 8) |
                       static_cast<unsigned char>(png[at + 3]);
            };
            EXPECT_EQ(bigEndian(16), width) << name; // the IHDR chunk's width and height
            EXPECT_EQ(bigEndian(20), height) << name;
        }
        // All cases write to the same name, so a book left from the case before must not be there
        // to be mistaken for a new one.
        std::filesystem::remove(out);
    }

    const CliRun list = runCli({"--list-devices"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("\nkobo-libra-colour      Kobo Libra Colour                      "
                            "1264x1680   300  yes\n"),
              std::string::npos)
        << list.out;
}

TEST_F(Cli, ComicsForADeviceShowEachPictureWholeOnOneScreen)
{
    // Three grey pictures half as wide again as high, a spread three times wider than high and
    // a sliver one pixel wide, which cut to the page width would be too large to make.
    const std::string comic = dir.file("comic.cbz").string();
    fixtures::writeZip(comic,
                       {{"1.png", fixtures::pngPicture(80, 120, 90, 90, 90)},
                        {"2.png", fixtures::pngPicture(80, 120, 90, 90, 90)},
                        {"3.png", fixtures::pngPicture(240, 80, 90, 90, 90)},
                        {"4.png", fixtures::pngPicture(80, 120, 90, 90, 90)},
                        {"5.png", fixtures::pngPicture(1, 2000, 90, 90, 90)}});
    // Each case gives options and the number of screens. With a device there is one screen for
    // each of the five pictures, in either order of --device and --profile. Without one, a picture
    // of 80 by 120 at width 584 becomes 120 x 584 / 80 = 876 rows high, more than a screen of 754
    // holds.
    const std::tuple<std::vector<std::string>, std::size_t> cases[] = {
        {{"--profile", "comic-portrait", "--device", "kobo-libra-2"}, 5},
        {{"--device", "kobo-nia", "--profile", "comic-landscape"}, 5},
        {{"--profile", "comic-portrait", "--device", "kobo-libra-2", "--spreads", "rotate"}, 5},
        // Without a device pictures are cut to the page width: 876 rows on screens of 754.
        {{"--profile", "comic-portrait"}, 6},
    };
    for (const auto& [options, count] : cases) {
        const std::string out = dir.file("comic-out.cbz").string();
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-q", "--no-metadata", "-o", out, comic});
        const CliRun run = runCli(args);
        SCOPED_TRACE(args[1] + " " + args[3]);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto entries = fixtures::readZipEntries(out);
        EXPECT_EQ(entries.size(), count);
        // The checks below assume one whole picture on each screen, so the case without a device
        // has its entries counted and nothing more.
        if (count != 5) {
            continue;
        }
        for (const auto& [name, png] : entries) {
            // Whole on the screen: the grey touches two opposite edges but not all four.
            const auto decoded = fixtures::decodePng(png);
            ASSERT_TRUE(decoded.has_value()) << name;
            const fixtures::Image& screen = decoded->image;
            // The pictures have the value 90 and the space around them is white. A limit of 200
            // lies between the two and leaves room for small changes made by scaling and by
            // reducing the number of greys.
            const auto grey = [&](int x, int y) { return screen(x, y, 0, 0) < 200; };
            const int w = screen.width();
            const int h = screen.height();
            const bool acrossWidth = grey(0, h / 2) && grey(w - 1, h / 2);
            // Looks at row h - 2 because the last row of a page is painted white, whatever the
            // picture.
            const bool acrossHeight = grey(w / 2, 0) && grey(w / 2, h - 2);
            // The sliver is the fifth picture, and page numbers in the archive start at 0. It is
            // too narrow to cover the points tested here, so it is checked separately below.
            if (name != "page0004.png") {
                EXPECT_TRUE(grey(w / 2, h / 2)) << name;
                // Exactly one pair of edges may be touched. Touching neither would mean a picture
                // smaller than it could be, and touching both a picture cut or stretched to fill
                // the screen.
                EXPECT_NE(acrossWidth, acrossHeight) << name;
                continue;
            }
            // The sliver: one grey column down the screen's middle.
            std::vector<int> columns;
            // Collects the grey columns along the middle row. Scaled down to 1680 rows, the sliver
            // of 1 by 2000 would be just 0.84 pixel wide, and it must still come out as one full
            // column instead of vanishing.
            for (int x = 0; x < w; ++x) {
                if (grey(x, h / 2)) {
                    columns.push_back(x);
                }
            }
            ASSERT_EQ(columns.size(), 1u);
            // One pixel of tolerance, because a single column cannot be centred exactly on a
            // screen with an even width.
            EXPECT_NEAR(columns[0], w / 2, 1);
            EXPECT_TRUE(grey(columns[0], 0) && grey(columns[0], h - 2));
        }
        std::filesystem::remove(out);
    }
}

TEST_F(Cli, HelpAndManualPageShowTheDialogsOptionTexts)
{
    // The help wraps and pads its columns: compare with runs of blanks made one space.
    const auto squeezed = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            const bool blank = c == ' ' || c == '\n';
            // A blank is kept if something stands before it that is not a blank itself. Blanks at
            // the start are dropped, and "--width N \n   Text" becomes "--width N Text".
            if (!blank || (!out.empty() && out.back() != ' ')) {
                out += blank ? ' ' : c;
            }
        }
        return out;
    };
    const CliRun help = runCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::string shown = squeezed(help.out);
    const CliRun man = runCli({"--man-page"});
    ASSERT_EQ(man.exitCode, 0);
    // Just the spelling of each option is written out here. The description comes from
    // commandLineText, so a change of wording there needs no change in this test.
    const std::pair<const char*, OptionTopic> cases[] = {
        {"--width N", OptionTopic::width},
        {"--scale width|page|height|2xheight", OptionTopic::scale},
        {"--device NAME", OptionTopic::device},
        {"--no-metadata", OptionTopic::noMetadata},
    };
    for (const auto& [spelling, topic] : cases) {
        const std::string text = commandLineText(topic);
        // The blank at the end requires the description to be there up to its last character,
        // followed by a separator.
        EXPECT_NE(shown.find(std::string(spelling) + " " + text + " "), std::string::npos)
            << spelling << "\n"
            << help.out;
        std::string roff;
        // In roff a plain "-" may be set as a hyphen, and "\-" stands for the minus sign used in
        // options. The text is escaped in the same way before it is looked for, on a line of its
        // own.
        for (const char c : text) {
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(man.out.find("\n" + roff + "\n"), std::string::npos) << spelling;
    }
    // The dialog's list entries stay in the tooltip.
    EXPECT_EQ(help.out.find("'Fit to width'"), std::string::npos);
}

TEST_F(Cli, InfoPrintsTheDocumentAndItsContents)
{
    const CliRun run = runCli({"--info", pdf});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Pages:    5\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Title:    Sample Book\n"), std::string::npos) << run.out;
    // The two escaped bytes are an e with an acute accent in UTF-8. The blank after them also ends
    // the escape, which would otherwise take in any hexadecimal digits that followed.
    EXPECT_NE(run.out.find("Author:   Ren\xC3\xA9 Tavrin\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("      1  Introduction\n      2  Columns\n      3  Figure\n"),
              std::string::npos)
        << run.out;

    // A document that cannot be opened has its message, no information and fails.
    const std::string damaged = dir.file("damaged.pdf").string();
    fixtures::writeFile(damaged, fixtures::damagedPdfBytes());
    // The good document comes first and the damaged one second: the information on the first must
    // still be printed although the run as a whole fails.
    const CliRun bad = runCli({"--info", pdf, damaged});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("Cannot open " + damaged + " as a pdf file\n"), std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.out.find("File:     " + damaged), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("File:     " + pdf), std::string::npos) << bad.out;
}

// The rendering libraries' remarks on documents they render anyway reach standard error only
// with --verbose, and never as a failure.
TEST_F(Cli, LibraryRemarksAppearOnlyWhenVerbose)
{
    fixtures::PdfDocument document = fixtures::textPdf(1);
    // Adds an operator that PDF does not know. The page can still be rendered, but the library
    // remarks on the operator by name.
    document.pages[0].content += "\n1 0 0 rg notAnOperator\n";
    const std::string remarkPdf = dir.file("remark.pdf").string();
    fixtures::writePdf(remarkPdf, document);
    std::string ps = fixtures::psDocument(1);
    // Inserted after the first line, because the "%!PS" header has to stay at the very start of
    // the file. The added code makes the document itself write to Ghostscript's standard error.
    ps.insert(ps.find('\n') + 1,
              "(%stderr) (w) file dup (remark of the document\n) writestring closefile\n");
    const std::string remarkPs = dir.file("remark.ps").string();
    fixtures::writeFile(remarkPs, ps);
    struct Case
    {
        // A reference is enough, as both strings are locals declared above and outlive the cases.
        const std::string& input;
        const char* remark;
    };
    const Case cases[] = {{remarkPdf, "notAnOperator"}, {remarkPs, "remark of the document"}};
    for (const Case& c : cases) {
        // Every run has -q, so the second round also shows that --verbose brings the remarks out
        // in spite of it. The exit code must be 0 in both.
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(c.input + (verbose ? " verbose" : ""));
            std::vector<std::string> args = {"-q", "-o", dir.file("out.cbz").string(), c.input};
            if (verbose) {
                args.insert(args.begin(), "--verbose");
            }
            const CliRun run = runCli(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            // One comparison covers both directions: the remark must be there when verbose is true
            // and missing when it is false.
            EXPECT_EQ(run.err.find(c.remark) != std::string::npos, verbose) << run.err;
        }
    }
}

TEST_F(Cli, ALibrarysReasonComesJustAboveItsMessage)
{
    const std::string second(5000, 'x');
    std::string tar =
        fixtures::tarArchive({{"1.png", fixtures::pngPicture(4, 4, 0, 0, 0)}, {"2.png", second}});
    // A run of 512 equal characters is found where the second picture's data begins, not at a
    // stray x in a header. Of the 5000 bytes, 1000 are kept, so the archive ends in the middle of
    // that entry.
    tar.resize(tar.find(second.substr(0, 512)) + 1000); // the second picture's data cut short
    const std::string cut = dir.file("cut.cbt").string();
    fixtures::writeFile(cut, tar);
    const CliRun run = runCli({"-q", "-o", dir.file("cut.cbz").string(), cut});
    EXPECT_EQ(run.exitCode, 1);
    // The reason is libarchive's own text; the line under it is the message the user is shown.
    const std::size_t message = run.err.find("\nerror -30 with tar file\n");
    // The text searched for begins with a line break, so message is the position of the break that
    // ends the line above.
    ASSERT_NE(message, std::string::npos) << run.err;
    const std::size_t reason = run.err.rfind("archive: ", message);
    ASSERT_NE(reason, std::string::npos) << run.err;
    // The first line break after the reason has to be the one that begins the message, so no other
    // line can stand between them.
    EXPECT_EQ(run.err.find('\n', reason), message) << run.err;
}

TEST_F(Cli, BatchWithABadInputConvertsTheOthersAndFails)
{
    const std::string bad = dir.file("notes.txt").string();
    fixtures::writeFile(bad, "text");
    const std::string second = dir.file("second.pdf").string();
    fixtures::writePdf(second, fixtures::textPdf(2));
    // The bad input stands in the middle, which shows that the batch goes on after a failure.
    const CliRun run = runCli({pdf, bad, second});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("Finished " + pdf + "!\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Finished " + second + "!\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 of 3 converted, 1 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Cannot recognize file extension for reading " + bad + "!"),
              std::string::npos);
    // Quiet still tells of the failure.
    const CliRun quiet = runCli({"--quiet", pdf, bad, second});
    // These runs repeat the same inputs over existing books. With --quiet the "Finished" lines
    // disappear, but the summary and the reason stay because something failed.
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, "2 of 3 converted, 1 failed\n");
    EXPECT_EQ(quiet.err, "Cannot recognize file extension for reading " + bad + "!\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("sample.lrf")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("second.lrf")));
}

TEST_F(Cli, BatchNeverOverwritesABookItWrote)
{
    // sample.cbz and sample.pdf both make sample.lrf; the PDF is also given twice, spelled two
    // ways.
    const std::string comic = dir.file("sample.cbz").string();
    fixtures::writeZip(comic, {{"1.png", fixtures::pngPicture(40, 60, 0, 0, 0)}});
    // Names the same file as pdf through an extra "." component, so comparing the paths as plain
    // text would not notice the clash.
    const std::string again = (dir.path() / "." / "sample.pdf").string();
    const std::string second = dir.file("second.pdf").string();
    fixtures::writePdf(second, fixtures::textPdf(1));
    const std::string book = dir.file("sample.lrf").string();
    const CliRun run = runCli({pdf, comic, again, second});
    // The first input claims sample.lrf. The comic and the second spelling are refused, second.pdf
    // is converted, and so 2 of 4 succeed and the exit code is 1.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("2 of 4 converted, 2 failed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Not converting " + comic + ": it would overwrite " + book +
                           ", written earlier in this batch.\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Not converting " + again + ": it would overwrite " +
                           (dir.path() / "." / "sample.lrf").string() +
                           ", written earlier in this batch.\n"),
              std::string::npos)
        << run.err;
    // The refusal has to come before any work on the comic begins.
    EXPECT_EQ(run.err.find("Processing " + comic), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("second.lrf")));

    // An output that is the input would replace the document with its own conversion.
    const std::string before = fixtures::readFile(comic);
    const CliRun self = runCli({"-o", comic, comic});
    EXPECT_EQ(self.exitCode, 1);
    EXPECT_EQ(self.err,
              "Not converting " + comic + ": its output " + comic + " is the input itself.\n");
    // The comic must have the same bytes as before; a message alone would not show that it had
    // been left alone.
    EXPECT_EQ(fixtures::readFile(comic), before);
}

TEST_F(Cli, CancellingSignalsLeaveNoFileAndTheEarlierBook)
{
    const std::string longPdf = dir.file("long.pdf").string();
    // Sixty pages keep the conversion busy long enough for the signal to arrive while it is
    // running.
    fixtures::writePdf(longPdf, fixtures::textPdf(60));
    const std::string out = dir.file("long.cbz").string();
    // The expected codes are 128 plus the signal's number: 2 for SIGINT, 15 for SIGTERM and 1 for
    // SIGHUP.
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [signal, exitCode] : cases) {
        SCOPED_TRACE(strsignal(signal));
        // Written anew for each signal, so that every round starts with an earlier book that could
        // be lost.
        fixtures::writeFile(out, "earlier book");
        const CliRun run =
            runCli({"-o", out, longPdf}, {"Processing " + longPdf + ", ", {signal}, false});
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        // The exit code would be the same if the signal had ended the program. This shows that it
        // caught the signal, gave up the job and exited by itself.
        EXPECT_FALSE(run.killed);
        EXPECT_NE(run.out.find("Aborted processing " + longPdf + "!"), std::string::npos)
            << run.out;
        EXPECT_EQ(fixtures::readFile(out), "earlier book");
        // A temporary file of the abandoned book would be a fourth entry.
        EXPECT_EQ(entriesIn(dir.path()), 3u); // sample.pdf, long.pdf, long.cbz
    }
}

TEST_F(Cli, SecondSignalEndsAtOnceWithoutTheTemporaryFile)
{
    const std::string longPdf = dir.file("long.pdf").string();
    fixtures::writePdf(longPdf, fixtures::textPdf(60));
    const std::string out = dir.file("long.cbz").string();
    fixtures::writeFile(out, "earlier book");
    // Two kinds of signal: two of one kind could merge into one while the first is pending.
    const CliRun run =
        runCli({"-o", out, longPdf}, {"Processing " + longPdf + ", ", {SIGINT, SIGTERM}, false});
    // Unlike after a single signal, the program does not finish in its own time here; a signal
    // ends it.
    EXPECT_TRUE(run.killed);
    // On a loaded machine both signals can be pending when the program next runs; which of them
    // it then handles as the second is the kernel's choice.
    EXPECT_TRUE(run.exitCode == 128 + SIGTERM || run.exitCode == 128 + SIGINT) << run.exitCode;
    EXPECT_EQ(fixtures::readFile(out), "earlier book");
    EXPECT_EQ(entriesIn(dir.path()), 3u) << "the pending temporary file was left behind";
}

TEST_F(Cli, SecondSignalDuringAPostScriptJobLeavesNoTemporaryFolder)
{
    // The stand-in helper sends a page and ignores SIGTERM, so the job is still ending its
    // helper, in its own temporary folder, when the second signal ends the program.
    const std::string ps = dir.file("doc.ps").string();
    fixtures::writeFile(ps, fixtures::psDocument(3));
    const std::filesystem::path temp = dir.file("temp");
    const std::filesystem::path books = dir.file("books");
    // Temporary files and books get a folder each, so that anything left in either can be told
    // from sample.pdf and doc.ps.
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(books);
    const std::string out = (books / "doc.cbz").string();
    fixtures::writeFile(out, "earlier book");
    // Has to be a named object created before runCli: the variables must be set when the
    // environment is copied, and an unnamed temporary would restore them at the end of its own
    // statement.
    const ScopedVariables variables({{"TMPDIR", temp.string()},
                                     {"TAVRIN_GS_HELPER", TAVRIN_FAKE_GS_HELPER},
                                     {"TAVRIN_FAKE_HELPER", "stubborn"}});
    // The signals wait for the helper's own words on standard error, which show that it has
    // started and that the job depends on it.
    const CliRun run = runCli({"-o", out, ps}, {"fake helper: waiting", {SIGTERM, SIGINT}, false});
    EXPECT_TRUE(run.killed) << run.err;
    // Signals pending together arrive lowest number first.
    EXPECT_TRUE(run.exitCode == 128 + SIGINT || run.exitCode == 128 + SIGTERM) << run.exitCode;
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "a temporary folder was left behind";
    EXPECT_EQ(entriesIn(books), 1u) << "the pending temporary file was left behind";
    EXPECT_EQ(fixtures::readFile(out), "earlier book");
}

TEST_F(Cli, AStoppedPostScriptHelperEndsTheJobOnceAPageTakesTooLong)
{
    const std::string ps = dir.file("doc.ps").string();
    fixtures::writeFile(ps, fixtures::psDocument(3));
    const std::string out = dir.file("doc.cbz").string();
    // The limit of 300 ms replaces the program's own for this run, so the test need not wait long,
    // and the message below quotes it.
    const ScopedVariables variables({{"TAVRIN_GS_HELPER", TAVRIN_FAKE_GS_HELPER},
                                     {"TAVRIN_FAKE_HELPER", "stopped"},
                                     {"TAVRIN_GS_PAGE_LIMIT_MS", "300"}});
    const CliRun run = runCli({"-q", "-o", out, ps});
    EXPECT_EQ(run.exitCode, 1);
    // The whole of standard error is compared: even with -q the reason is printed, once and with
    // nothing beside it.
    EXPECT_EQ(run.err,
              "Ghostscript worked on page 2 for more than 300 ms without finishing it, and was "
              "stopped\n");
    EXPECT_EQ(run.out, "Error processing " + ps + "!\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Cli, MessagesStartOnALineOfTheirOwnBesideTheProgressBar)
{
    // Pages interleaved with entries that are no pictures: the reading thread reports each one
    // while the assembling thread draws the bar.
    std::vector<fixtures::ZipEntrySpec> entries;
    // Numbers from 10 to 21 all have two digits, so sorting by name gives 10a, 10b, 11a and so on,
    // with a picture and a bad entry taking turns.
    for (int i = 0; i < 12; ++i) {
        const std::string number = std::to_string(10 + i);
        entries.push_back({number + "a.png", fixtures::pngPicture(60, 80, 0, 0, 0)});
        entries.push_back({number + "b.png", "no picture"});
    }
    const std::string comic = dir.file("mixed.cbz").string();
    fixtures::writeZip(comic, entries);
    // The empty text and the empty list mean that no signals are sent; the last value makes
    // standard error a terminal.
    const CliRun run = runCli({"-o", dir.file("mixed.lrf").string(), comic}, {"", {}, true});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::size_t messages = 0;
    for (std::size_t at = run.err.find("Could not recognize"); at != std::string::npos;
         at = run.err.find("Could not recognize", at + 1)) {
        ++messages;
        // The bar redraws its line with "\r". A message must therefore follow a line break
        // directly and run to its own end without a "\r", or part of the bar would share its line.
        EXPECT_EQ(run.err[at - 1], '\n') << run.err;
        const std::size_t end = run.err.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(run.err.substr(at, end - at).find('\r'), std::string::npos) << run.err;
    }
    // One message for each of the twelve bad entries, so none was lost or printed twice.
    EXPECT_EQ(messages, 12u) << run.err;
    // Proves that the bar was drawn at all; without it the checks above would pass with nothing to
    // disturb the messages.
    EXPECT_NE(run.err.find("\r[###"), std::string::npos) << run.err;
}

namespace {

// What a command writes to standard output; empty when it could not run.
std::string commandOutput(const std::string& command)
{
    std::string out;
    // popen runs the command through the shell and captures standard output alone. If the program
    // is not installed, the shell still starts, and the result is an empty string.
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // fread returns less than a full buffer only at the end or on an error, and 0 ends the
        // loop. The length is passed on, so zero bytes in the output are kept.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

} // namespace

TEST_F(Cli, BooksCarryTheDocumentsWordsUnlessToldNot)
{
    // Two lines of text, the book turned a quarter by --rotation too, the page held for its
    // running heads, or reflowed with the page held or not: the words must come back in order from
    // the PDF book, at the place the picture shows them, and in the EPUB's page.
    fixtures::PdfDocument document;
    fixtures::PdfPage page;
    page.content = fixtures::pdfTextLines(72, 700, 24, {"Quick brown fox", "jumps over the dog"});
    document.pages.push_back(page);
    const std::string source = dir.file("words.pdf").string();
    fixtures::writePdf(source, document);
    const std::vector<std::vector<std::string>> ways = {{"--rotation", "0"},
                                                        {"--rotation", "90"},
                                                        {"--strip-headers"},
                                                        {"--profile", "reflow"},
                                                        {"--profile", "reflow", "--keep-headers"}};
    for (std::size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(ways[way].back());
        // Every way gets a file of its own, so the text read back cannot come from the book
        // before.
        const std::string book = dir.file("words" + std::to_string(way) + ".pdf").string();
        std::vector<std::string> args = {"-q", "-o", book, source};
        // Inserted after -q, which keeps the options together in front of the output and the
        // input.
        args.insert(args.begin() + 1, ways[way].begin(), ways[way].end());
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The single quotes keep the shell from splitting or expanding the path; the path itself
        // must not contain one.
        EXPECT_NE(commandOutput("qpdf --check '" + book + "'").find("No syntax or stream"),
                  std::string::npos);
        const std::string text = commandOutput("pdftotext '" + book + "' -");
        EXPECT_NE(text.find("Quick brown fox"), std::string::npos) << text;
        EXPECT_NE(text.find("jumps over the dog"), std::string::npos) << text;
    }
    const std::string epub = dir.file("words.epub").string();
    ASSERT_EQ(runCli({"-q", "-o", epub, source}).exitCode, 0);
    const std::string pageText =
        commandOutput("unzip -p '" + epub + "' OEBPS/pages/page0001.xhtml");
    // Each word has a span of its own, and the blank after it must be there too, or neighbouring
    // words would run together when the text is selected or searched.
    EXPECT_NE(pageText.find(">Quick</span> "), std::string::npos) << pageText;
    // Without the layer, and for CBZ, the pictures alone, also where the words were read for
    // the running heads or the reflow.
    for (const std::vector<std::string>& way :
         std::vector<std::vector<std::string>>{{}, {"--strip-headers"}, {"--profile", "reflow"}}) {
        // The plain case has no options, and back() on an empty vector is undefined, hence the
        // test.
        SCOPED_TRACE(way.empty() ? "plain" : way.back());
        const std::string bare = dir.file("bare.pdf").string();
        std::vector<std::string> args = {"-q", "--no-text-layer", "-o", bare, source};
        args.insert(args.begin() + 1, way.begin(), way.end());
        ASSERT_EQ(runCli(args).exitCode, 0);
        // An empty answer would satisfy this as well; the loop before has already required
        // pdftotext to find words in books made from the same source.
        EXPECT_EQ(commandOutput("pdftotext '" + bare + "' -").find("Quick"), std::string::npos);
    }
    const std::string bareEpub = dir.file("bare.epub").string();
    ASSERT_EQ(runCli({"-q", "--no-text-layer", "-o", bareEpub, source}).exitCode, 0);
    EXPECT_EQ(commandOutput("unzip -p '" + bareEpub + "' OEBPS/pages/page0001.xhtml").find("<span"),
              std::string::npos);
}

TEST_F(Cli, OcrGivesWordsToPagesWithoutTextOnlyWhenAsked)
{
    // PostScript pages come without words of their own: only --ocr reads them.
    const std::string ps = dir.file("scan.ps").string();
    // The two lines are set in 28 point type, and the words tested below are the ones shown on
    // this page.
    fixtures::writeFile(ps,
                        "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n/Helvetica findfont 28 "
                        "scalefont setfont 72 700 moveto (Quick brown fox jumps) show\n72 650 "
                        "moveto (over the lazy dog) show\nshowpage\n%%EOF\n");
    const std::string plain = dir.file("plain.pdf").string();
    ASSERT_EQ(runCli({"-q", "-o", plain, ps}).exitCode, 0);
    // The control: without --ocr the book has the picture of the words but no text to extract.
    EXPECT_EQ(commandOutput("pdftotext '" + plain + "' -").find("Quick"), std::string::npos);
    const std::string read = dir.file("read.pdf").string();
    const CliRun run = runCli({"-q", "--profile", "book", "--ocr", "-o", read, ps});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = commandOutput("pdftotext '" + read + "' -");
    EXPECT_NE(text.find("Quick brown fox jumps"), std::string::npos) << text;
    EXPECT_NE(text.find("over the lazy dog"), std::string::npos) << text;
    // A language that is not installed is refused before anything is rendered.
    const CliRun refused =
        runCli({"-q", "--ocr", "--ocr-language", "xx+eng", "-o", dir.file("no.pdf").string(), ps});
    // Exits with 1 and not 2. The + joins two languages, and although eng is installed, the
    // missing xx is enough to refuse the whole value.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("The OCR language 'xx+eng' is not installed; installed: eng"),
              std::string::npos)
        << refused.err;
    // The refusal must not leave a book, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.pdf")));
}
