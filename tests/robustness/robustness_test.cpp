/*
 * Runs whole conversions on damaged, empty, oversized or unreadable inputs and on outputs that
 * cannot be written, then checks the status, the messages and what is left in the output folder. A
 * test writes its input, usually puts a known earlier book at the output path and calls convert,
 * which takes the job from opening the document to its end and returns a JobOutcome. The fixture's
 * error sink gathers the messages and is cleared at the start of each conversion. A failed job
 * must leave the earlier bytes in place with nothing beside them.
 */
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/jobrunner.h"
#include "platform/errorsink.h"
#include "platform/text.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/djvufixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/psfixtures.h"
#include "tests/fixtures/testprocessor.h"
#include "tests/fixtures/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Stands at the output path before a conversion, so that an untouched file can be told from a
// rewritten one.
const std::string earlierBytes = "an earlier book the user still wants";

struct JobOutcome
{
    // Stays at -100 when no processor could be created and no job ran, so that case cannot pass
    // for the 0 or 1 the tests expect.
    std::int32_t status = -100;
    std::int32_t pagesWritten = 0;
    std::vector<std::string> messages;
};

std::string randomBytes(std::size_t count, unsigned seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

std::vector<std::string> folderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order; sorted names can be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces every "{in}" by the input path, as the messages name it.
std::vector<std::string> withPath(std::vector<std::string> texts, const fs::path& input)
{
    for (std::string& text : texts) {
        // Each search starts again at the front, so the input path must not contain the
        // placeholder itself, or the loop would keep finding it.
        for (auto at = text.find("{in}"); at != std::string::npos; at = text.find("{in}")) {
            text.replace(at, 4, input.string());
        }
    }
    return texts;
}

// A "*" in an expected text stands for any run of characters (a library's version, say).
bool matches(std::string_view text, std::string_view pattern)
{
    // Only the first star is a wildcard; a second one would fall into the tail and be compared
    // literally.
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) {
        return text == pattern;
    }
    const std::string_view head = pattern.substr(0, star);
    const std::string_view tail = pattern.substr(star + 1);
    // The length check must come first: it stops head and tail from sharing characters and keeps
    // the subtraction below from wrapping around. With the pattern "ab*bc", the text "abc" has 3
    // characters where 4 are needed and is refused, although it begins with "ab" and ends with
    // "bc".
    return text.size() >= head.size() + tail.size() && text.substr(0, head.size()) == head &&
           text.substr(text.size() - tail.size()) == tail;
}

// Compares in order, taking each expected text as the pattern. A different count fails at once,
// which also keeps expected[i] in range. There is a single expectation for the whole list, so a
// failure prints both lists in full.
void expectMessages(const std::vector<std::string>& messages,
                    const std::vector<std::string>& expected)
{
    bool same = messages.size() == expected.size();
    for (std::size_t i = 0; same && i < messages.size(); ++i) {
        same = matches(messages[i], expected[i]);
    }
    EXPECT_TRUE(same) << ::testing::PrintToString(messages) << " is not "
                      << ::testing::PrintToString(expected);
}

// Gives each test its own temporary directory with separate folders for input and output, so that
// a listing of the output folder shows only what the test and its jobs put there. GoogleTest
// builds a new fixture object for each test, so neither files nor messages carry over.
class Robustness : public ::testing::Test
{
protected:
    // The path members only name the two folders; they have to exist before a test body writes
    // into them.
    void SetUp() override
    {
        fs::create_directory(inFolder);
        fs::create_directory(outFolder);
    }

    fs::path input(const std::string& name, const std::string& bytes)
    {
        const fs::path path = inFolder / name;
        fixtures::writeFile(path, bytes);
        return path;
    }

    // Converts as the dialog would after choosing the input: default profile, the document's
    // page range, pages rendered at 72 dpi to keep the table quick.
    JobOutcome convert(const fs::path& in,
                       const fs::path& out,
                       const std::function<void(ConversionSettings&)>& adjust = {})
    {
        // Tests call convert in loops with one sink, so without this the messages of earlier runs
        // would be counted again.
        errors.clear();
        JobOutcome outcome;
        ConversionSettings settings = defaultSettings();
        const std::u16string path = platform::fromUtf8(in.string());
        auto processor = createDocProcessor(path, settings);
        if (processor) {
            chooseInputDocument(settings, path, *processor);
            settings.outputPath = platform::fromUtf8(out.string());
            // Runs after the input was chosen and before the preparation, so a test's page range
            // replaces the document's and is the one prepared.
            if (adjust) {
                adjust(settings);
            }
            prepareForConversion(*processor, settings);
            processor->renderScale = 1.0f; // small pages keep the table quick
            outcome.status = runConversionJob(
                *processor,
                settings,
                [&outcome](const ConversionSettings&, std::int32_t, std::int32_t, gdImageStruct*) {
                    // The count is how often the job called back, not something read from the
                    // finished book.
                    ++outcome.pagesWritten;
                    return 0;
                });
        }
        // Taken even if no job ran, so that a message from creating the processor is not lost.
        outcome.messages = errors.messages();
        return outcome;
    }

    // A failed job leaves the earlier file as it was and nothing else in the output folder.
    void expectEarlierFileKept(const fs::path& out)
    {
        EXPECT_EQ(fixtures::readFile(out), earlierBytes);
        // Compares the whole listing, so a leftover temporary file fails too, and so would any
        // other file a test had left in the folder.
        EXPECT_EQ(folderNames(out.parent_path()),
                  std::vector<std::string>{out.filename().string()});
    }

    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // Members are initialised in the order of their declaration, so dir has to stay above both
    // paths.
    const fs::path inFolder = dir.file("in");
    const fs::path outFolder = dir.file("out");
};

// Crosses eleven extensions with two contents and two output formats, 44 conversions in all.
// Status 1 instead of -100 also shows that a processor was created each time, so the failure comes
// out of the job itself.
TEST_F(Robustness, EmptyAndRandomFilesOfEveryTypeFailWithTheirMessage)
{
    const std::string noPages = "Error: No pages were generated!\n";
    // Ghostscript's explanation of the error comes first; its own message names its version.
    const std::string gsFailed =
        "Error: /undefined in K\nGPL Ghostscript *: Unrecoverable error, exit code 1\n";
    const std::tuple<const char*, std::vector<std::string>, std::vector<std::string>> types[] = {
        // extension, messages for an empty file, for random bytes: one message a failure
        {"pdf", {"Cannot open {in} as a pdf file\n"}, {}},
        {"ps", {noPages}, {gsFailed}},
        {"djvu", {"Cannot open djvu document '{in}'."}, {}},
        {"cbz", {"Cannot open {in} as a zip file\n"}, {}},
        {"zip", {"Cannot open {in} as a zip file\n"}, {}},
        {"cbr", {"Cannot open rar file {in}!"}, {}},
        {"rar", {"Cannot open rar file {in}!"}, {}},
        {"cb7", {"Cannot open 7z file {in}!"}, {}},
        {"7z", {"Cannot open 7z file {in}!"}, {}},
        {"cbt", {"Cannot open tar file {in}!"}, {}},
        {"tar", {"Cannot open tar file {in}!"}, {}},
    };
    // The Ghostscript error expected above names a token found in these bytes, so changing the
    // count or the seed can change that message.
    const std::string random = randomBytes(3000, 12);
    for (const auto& [extension, forEmpty, forRandom] : types) {
        // An empty forRandom means that random bytes must give the same messages as an empty file.
        // Only ps has its own list: an empty PostScript program is valid and merely yields no
        // page, while random bytes stop the interpreter with an error.
        const std::tuple<std::string, std::string, std::vector<std::string>> files[] = {
            {"empty", "", forEmpty},
            {"random", random, forRandom.empty() ? forEmpty : forRandom},
        };
        for (const auto& [kind, bytes, expected] : files) {
            const fs::path in = input(kind + "." + extension, bytes);
            SCOPED_TRACE(in.filename().string());
            for (const char* outName : {"book.cbz", "book.lrf"}) {
                const fs::path out = outFolder / outName;
                fixtures::writeFile(out, earlierBytes);
                const JobOutcome outcome = convert(in, out);
                EXPECT_EQ(outcome.status, 1);
                expectMessages(outcome.messages, withPath(expected, in));
                expectEarlierFileKept(out);
                // The next round writes a book of another name, and a leftover here would show up
                // in its folder listing.
                fs::remove(out);
            }
        }
    }
}

// Every fixture cut short at several places: each run ends with either a book or a reported
// failure that leaves the earlier file alone, never a crash, a hang or a half-written file.
TEST_F(Robustness, TruncatedFixturesFailCleanlyOrConvert)
{
    const std::string png = fixtures::pngPicture(40, 60, 0, 0, 0);
    const std::vector<fixtures::RarEntrySpec> rarPictures = {
        {"1.png", png}, {"2.png", png}, {"3.png", png}};
    fixtures::writeZip(dir.file("comic.cbz"),
                       {{"1.png", png},
                        {"2.gif", fixtures::gifPicture(40, 60, 0, 0, 0)},
                        {"3.jpg", fixtures::jpegPicture(40, 60, 0, 0, 0)}});
    const fs::path djvu =
        fixtures::bundleDjvu(dir.file("doc.djvu"),
                             {fixtures::makeBitonalDjvu(dir.file("a.djvu"), 60, 80, 20),
                              fixtures::makeBitonalDjvu(dir.file("b.djvu"), 60, 80, 30)});
    const std::tuple<const char*, std::string> documents[] = {
        {"doc.pdf", fixtures::pdfBytes(fixtures::samplePdf())},
        {"doc.ps", fixtures::psDocument(2)},
        {"doc.djvu", fixtures::readFile(djvu)},
        {"comic.cbz", fixtures::readFile(dir.file("comic.cbz"))},
        {"comic.cbr", fixtures::rarArchive(rarPictures)},
        {"comic5.rar", fixtures::rar5Archive(rarPictures)},
        {"comic.cb7",
         fixtures::sevenZipArchive(
             {{"1.png", png}, {"2.webp", fixtures::webpPicture(40, 60, 0, 0, 0)}, {"3.png", png}})},
        {"comic.cbt",
         fixtures::tarArchive(
             {{"1.png", png}, {"2.webp", fixtures::webpPicture(40, 60, 0, 0, 0)}, {"3.png", png}})},
    };
    for (const auto& [name, whole] : documents) {
        const std::size_t size = whole.size();
        // For a document of 1000 bytes the cuts fall at 1, 100, 500, 900 and 999. The late cuts
        // matter because a zip file keeps its directory, and a pdf file usually its
        // cross-reference table, at the end: nearly all the content is there, but the index to it
        // is damaged.
        for (const std::size_t length :
             {std::size_t{1}, size / 10, size / 2, size - size / 10, size - 1}) {
            const fs::path in = input(name, whole.substr(0, length));
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length) + " of " +
                         std::to_string(size));
            const fs::path out = outFolder / "book.lrf";
            fixtures::writeFile(out, earlierBytes);
            const JobOutcome outcome = convert(in, out);
            // How much can be saved after a cut depends on the format, so either status is
            // accepted, but each has to be consistent. A success must have delivered a page and
            // replaced the earlier bytes; a failure must have given at least one message.
            if (outcome.status == 0) {
                EXPECT_GT(outcome.pagesWritten, 0);
                EXPECT_NE(fixtures::readFile(out), earlierBytes);
                EXPECT_EQ(folderNames(outFolder), std::vector<std::string>{"book.lrf"});
            } else {
                EXPECT_EQ(outcome.status, 1);
                EXPECT_FALSE(outcome.messages.empty());
                expectEarlierFileKept(out);
            }
            fs::remove(out);
        }
    }
}

// An entry or picture beyond the limits is reported and skipped; the rest of the comic converts.
TEST_F(Robustness, OversizedArchiveEntriesAreSkipped)
{
    const std::string good = fixtures::pngPicture(40, 60, 0, 0, 0);
    // 268435456 bytes are 256 MiB, or 2 to the power of 28. The claims of 2147483648 and
    // 4294967280 bytes used below both lie beyond the range of a signed 32-bit integer.
    const std::string sizeLimit = "exceed the limit of 268435456 bytes\n";
    // The closest case is 12000 x 9000, which makes 108000000 pixels, just over the limit. 65535 x
    // 65535 makes 4294836225, more than a signed 32-bit product can hold.
    const std::string pixelLimit = "exceed the limit of 100000000 pixels\n";
    // Empty bytes mark the zip archives, which are written straight into the input folder after
    // this table; the loop then uses the file already there.
    const std::tuple<const char*, std::string, std::string> cases[] = {
        // archive, its bytes (a good page 1 and a hostile page 2), the message
        // minizip writes 32-bit sizes here, so the claim stays below 4 GiB.
        {"bomb.cbz", "", "Skipped 2.png: its 2147483648 bytes " + sizeLimit},
        {"bomb.cbr",
         fixtures::rarArchive({{"1.png", good}, {"2.png", good, false, false, 0xFFFFFFF0u}}),
         "Skipped 2.png: its 4294967280 bytes " + sizeLimit},
        {"wide.cbz", "", "Skipped 2.png: its 100000 x 100000 pixels " + pixelLimit},
        {"wide.cbr",
         fixtures::rarArchive({{"1.png", good}, {"2.gif", fixtures::gifHeaderOnly(65535, 65535)}}),
         "Skipped 2.gif: its 65535 x 65535 pixels " + pixelLimit},
        {"tall.zip", "", "Skipped 2.jpg: its 20000 x 65000 pixels " + pixelLimit},
        {"wide.cb7",
         fixtures::sevenZipArchive(
             {{"1.png", good}, {"2.webp", fixtures::webpHeaderOnly(16000, 16000)}}),
         "Skipped 2.webp: its 16000 x 16000 pixels " + pixelLimit},
        {"wide.cbt",
         fixtures::tarArchive({{"1.png", good}, {"2.WEBP", fixtures::webpHeaderOnly(12000, 9000)}}),
         "Skipped 2.WEBP: its 12000 x 9000 pixels " + pixelLimit},
    };
    // The shift gives the 2147483648 bytes named in the message, while the data behind the entry
    // is the same small picture as page 1.
    fixtures::writeZip(inFolder / "bomb.cbz",
                       {{"1.png", good}, {"2.png", good, std::nullopt, 1ULL << 31}});
    fixtures::writeZip(inFolder / "wide.cbz",
                       {{"1.png", good}, {"2.png", fixtures::pngHeaderOnly(100000, 100000)}});
    fixtures::writeZip(inFolder / "tall.zip",
                       {{"1.png", good}, {"2.jpg", fixtures::jpegHeaderOnly(20000, 65000)}});
    fixtures::writeZip(inFolder / "good.cbz", {{"1.png", good}});
    // An archive with the good picture alone sets the measure, so the test need not know how many
    // output pages one picture makes.
    const std::int32_t goodPages =
        convert(inFolder / "good.cbz", outFolder / "good.cbz").pagesWritten;
    // With zero here, a conversion that lost the good page as well would still match the count
    // below.
    ASSERT_GT(goodPages, 0);
    fs::remove(outFolder / "good.cbz");
    for (const auto& [name, bytes, message] : cases) {
        SCOPED_TRACE(name);
        const fs::path in = bytes.empty() ? inFolder / name : input(name, bytes);
        const fs::path out = outFolder / "book.cbz";
        const JobOutcome outcome = convert(in, out);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.pagesWritten, goodPages);
        // Compares the whole list, so the skipped entry has to be reported exactly once and
        // nothing else may be said.
        EXPECT_EQ(outcome.messages, std::vector<std::string>{message});
        EXPECT_TRUE(fs::is_regular_file(out));
        fs::remove(out);
    }
}

// Hostile comics of the newer kinds: each is bounded before it allocates, says why once, and
// leaves the earlier book alone or converts what is sound.
TEST_F(Robustness, HostileComicArchivesAndFoldersAreBounded)
{
    const std::string good = fixtures::pngPicture(40, 60, 0, 0, 0);
    const std::string noPages = "Error: No pages were generated!\n";
    // A folder whose only sub-folder links back to it, holding one good picture and a WebP that
    // declares far too many pixels.
    const fs::path loop = inFolder / "loop";
    fs::create_directories(loop);
    fixtures::writeFile(loop / "1.png", good);
    fixtures::writeFile(loop / "2.webp", fixtures::webpHeaderOnly(16383, 16383));
    // The link makes loop/again/again an endless path. The single message expected below means
    // that the walk has to end and must not meet 2.webp a second time through the link.
    fs::create_directory_symlink(loop, loop / "again");
    const fs::path bare = inFolder / "bare";
    fs::create_directories(bare / "sub");
    fixtures::writeFile(bare / "sub" / "notes.txt", "no pictures");
    // The first two inputs still hold a good picture and must convert, the last two hold none and
    // must fail. The shift 300 << 20 gives the 314572800 bytes that the tar message names.
    const std::tuple<const char*, fs::path, std::int32_t, std::vector<std::string>> cases[] = {
        // what, input, status, messages
        {"a tar entry claiming 300 MiB",
         input("bomb.cbt",
               fixtures::tarClaimingSize({{"1.png", good}, {"2.png", good}}, 300ull << 20)),
         0,
         {"error -30 with tar file\n",
          "Skipped 2.png: its 314572800 bytes exceed the limit of 268435456 bytes\n"}},
        {"a link loop and a WebP bomb in a folder",
         loop,
         0,
         {"Skipped 2.webp: its 16383 x 16383 pixels exceed the limit of 100000000 pixels\n"}},
        {"a folder of sub-folders without pictures",
         bare,
         1,
         {"The folder {in} holds no pictures!"}},
        {"a 7z without pictures",
         input("text.cb7", fixtures::sevenZipArchive({{"readme.txt", "none"}, {"png", "", true}})),
         1,
         {noPages}},
    };
    for (const auto& [what, in, status, expected] : cases) {
        SCOPED_TRACE(what);
        const fs::path out = outFolder / "book.lrf";
        fixtures::writeFile(out, earlierBytes);
        const JobOutcome outcome = convert(in, out);
        EXPECT_EQ(outcome.status, status);
        expectMessages(outcome.messages, withPath(expected, in));
        // Messages do not mean failure: the first two cases report a skipped picture and still end
        // with status 0 and a book.
        if (status == 0) {
            EXPECT_GT(outcome.pagesWritten, 0);
            EXPECT_EQ(folderNames(outFolder), std::vector<std::string>{"book.lrf"});
        } else {
            expectEarlierFileKept(out);
        }
        fs::remove(out);
    }
}

TEST_F(Robustness, DocumentsThatGiveNoPageFailWithTheirMessage)
{
    const std::string noPages = "Error: No pages were generated!\n";
    const fs::path djvu =
        fixtures::bundleDjvu(dir.file("doc.djvu"),
                             {fixtures::makeBitonalDjvu(dir.file("a.djvu"), 60, 80, 20),
                              fixtures::makeBitonalDjvu(dir.file("b.djvu"), 60, 80, 30)});
    const std::string djvuBytes = fixtures::readFile(djvu);
    fixtures::PdfDocument locked = fixtures::samplePdf();
    // convert passes no password, so the locked document gives the same message as one that is not
    // a pdf file at all.
    locked.userPassword = "secret";
    // readme.txt is passed over in silence. cover.png.txt gets in by its name and then fails on
    // its content, which is why two messages are expected, in that order.
    fixtures::writeZip(inFolder / "text.cbz",
                       {{"readme.txt", "no pictures here"}, {"cover.png.txt", "nor here"}});
    const std::tuple<const char*, std::string, std::int32_t, std::vector<std::string>> cases[] = {
        // file, its bytes (empty: written above), the one page to convert (0: all), messages
        // A name holding ".png" anywhere counts as a picture.
        {"text.cbz", "", 0, {"Could not recognize image format of file: cover.png.txt\n", noPages}},
        {"text.cbr",
         fixtures::rarArchive({{"readme.txt", "none"}, {"png", "", true}}),
         0,
         {noPages}},
        // The directory is whole, the last page cut short.
        {"cut.djvu",
         djvuBytes.substr(0, djvuBytes.size() - 3),
         2,
         {"ddjvu: Cannot decode page 2.\n"}},
        {"locked.pdf", fixtures::pdfBytes(locked), 0, {"Cannot open {in} as a pdf file\n"}},
    };
    for (const auto& [name, bytes, onlyPage, expected] : cases) {
        SCOPED_TRACE(name);
        const fs::path in = bytes.empty() ? inFolder / name : input(name, bytes);
        const fs::path out = outFolder / "book.lrf";
        fixtures::writeFile(out, earlierBytes);
        // In C++17 a lambda cannot capture a structured binding, so the value goes into a plain
        // variable first.
        const std::int32_t page = onlyPage;
        const JobOutcome outcome = convert(in, out, [page](ConversionSettings& settings) {
            // Zero keeps the range taken from the document. For cut.djvu both ends become 2, so
            // the job asks only for the damaged page and page 1 cannot supply a book.
            if (page != 0) {
                settings.firstPage = page;
                settings.lastPage = page;
            }
        });
        EXPECT_EQ(outcome.status, 1);
        expectMessages(outcome.messages, withPath(expected, in));
        expectEarlierFileKept(out);
        fs::remove(out);
    }
}

TEST_F(Robustness, OutputPathsThatCannotBeWrittenStopBeforeRendering)
{
    const fs::path in = input("doc.pdf", fixtures::pdfBytes(fixtures::textPdf(1)));
    fs::create_directory(outFolder / "folder.cbz");
    fs::create_directory(outFolder / "folder.lrf");
    ASSERT_EQ(::mkfifo((outFolder / "pipe.cbz").c_str(), 0600), 0);
    const std::pair<fs::path, const char*> outputs[] = {
        {outFolder / "missing" / "book.cbz", "No such file or directory"},
        {outFolder / "missing" / "book.lrf", "No such file or directory"},
        {outFolder / "folder.cbz", "Is a directory"},
        {outFolder / "folder.lrf", "Is a directory"},
        {outFolder / "pipe.cbz", "Is a named pipe"}, // never opened: that would block
    };
    for (const auto& [out, reason] : outputs) {
        SCOPED_TRACE(out.string());
        const JobOutcome outcome = convert(in, out);
        EXPECT_EQ(outcome.status, 1);
        // This is what shows that the path was checked before rendering: a later failure could
        // give the same status and message, but pages would have been counted.
        EXPECT_EQ(outcome.pagesWritten, 0);
        EXPECT_EQ(outcome.messages,
                  std::vector<std::string>{"Cannot write " + out.string() + ": " + reason + "\n"});
    }
    // With the pipe gone, only the two folders made above may remain; another name would be
    // something a job left behind.
    fs::remove(outFolder / "pipe.cbz");
    EXPECT_EQ(folderNames(outFolder), (std::vector<std::string>{"folder.cbz", "folder.lrf"}));
    // A job that used the folder as a place for a temporary file would have left its trace in
    // here.
    EXPECT_TRUE(fs::is_empty(outFolder / "folder.cbz"));
}

// The disk fills while the book is written: a file-size limit in a child process, with SIGXFSZ
// ignored so that the write itself fails as it would on a full disk.
TEST_F(Robustness, AFullDiskWhileWritingKeepsTheEarlierFile)
{
    // Six pages are enough to take the book past the 16384 bytes allowed below in both formats.
    const fs::path in = input("doc.pdf", fixtures::pdfBytes(fixtures::textPdf(6)));
    const std::tuple<const char*, std::vector<std::string>> cases[] = {
        {"book.cbz", {"Cannot write " + (outFolder / "book.cbz").string() + ": File too large\n"}},
        {"book.lrf", {"Last position was: 16384\nlRF writing process failed: File too large\n"}},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const fs::path out = outFolder / name;
        fixtures::writeFile(out, earlierBytes);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        // The limit holds for a whole process, and lowering the hard limit cannot be undone
        // without privileges, so it is set in a child and the test run keeps its own.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            close(pipeEnds[0]);
            // A write beyond the limit then fails with EFBIG, whose text is the "File too large"
            // in both expected messages.
            std::signal(SIGXFSZ, SIG_IGN);
            // Sets the soft and the hard limit. The lrf message gives the same 16384 as its last
            // position, since writing stops right at the limit.
            const rlimit limit{16384, 16384};
            setrlimit(RLIMIT_FSIZE, &limit);
            const JobOutcome outcome = convert(in, out);
            std::string report;
            for (const std::string& message : outcome.messages) {
                // A zero byte ends each message, because a line feed could not separate them: the
                // lrf message has one in its middle.
                report += message + '\0';
            }
            // The file-size limit does not apply to a pipe, so the report can still be sent.
            const ssize_t written = write(pipeEnds[1], report.data(), report.size());
            // _exit ends the child without going back into GoogleTest or through the fixture's
            // cleanup, which would remove folders the parent has yet to inspect. The code 100
            // stands for a report that was not sent whole.
            _exit(written == static_cast<ssize_t>(report.size()) ? outcome.status : 100);
        }
        // While the parent holds a write end itself, read never reports the end of the data and
        // the loop below would not finish.
        close(pipeEnds[1]);
        std::string report;
        char buffer[4096];
        // Reads to the end before waiting for the child: if the pipe filled up, the child would
        // block in write and waitpid would not return.
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
            report.append(buffer, static_cast<std::size_t>(got));
        }
        close(pipeEnds[0]);
        int waited = 0;
        ASSERT_EQ(waitpid(child, &waited, 0), child);
        // Tells a crash from a failure: the exit status below has a meaning only if the child
        // ended by itself.
        ASSERT_TRUE(WIFEXITED(waited)) << "the job ended by signal " << WTERMSIG(waited);
        EXPECT_NE(WEXITSTATUS(waited), 0) << "a job that could not write reported success";
        std::vector<std::string> messages;
        // Cuts the report at its zero bytes: "a", 0, "b", 0 gives "a" and "b". Text without a
        // closing zero byte is not added.
        for (std::size_t start = 0, end; (end = report.find('\0', start)) != std::string::npos;
             start = end + 1) {
            messages.push_back(report.substr(start, end - start));
        }
        EXPECT_EQ(messages, expected);
        expectEarlierFileKept(out);
        fs::remove(out);
    }
}

} // namespace
