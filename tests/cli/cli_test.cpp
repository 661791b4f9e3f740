#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

extern char** environ;

namespace {

struct CliRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs tavrin-cli with args (no shell). When interruptAfter is non-empty, sends SIGINT once
// standard error has shown that text.
CliRun runCli(const std::vector<std::string>& args, const std::string& interruptAfter = "")
{
    int outPipe[2];
    int errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<char*> argv{const_cast<char*>(TAVRIN_CLI)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, TAVRIN_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);

    CliRun run;
    bool interrupted = interruptAfter.empty();
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
        }
        if (!interrupted && run.err.find(interruptAfter) != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

class Cli : public ::testing::Test
{
protected:
    void SetUp() override { fixtures::writeSamplePdf(pdf); }

    fixtures::TempDir dir;
    const std::string pdf = dir.file("sample.pdf").string();
};

} // namespace

TEST_F(Cli, OptionsReachTheSettingsAfterTheProfile)
{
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
          "output=" + dir.file("sample.lrf").string()}},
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
        {{"--stretch", "--filter", "mitchell", "--no-toc", "--ghostscript"},
         {"stretch=1", "filter=mitchell", "no-toc=1", "ghostscript=1"}},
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
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line;
        }
    }
}

TEST_F(Cli, BadValuesAreRefusedBeforeAnythingRuns)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--colors", "5"}, "invalid value '5' for --colors; accepted: 2|4|8|16|32|64|256|65536"},
        {{"--rotation", "45"}, "for --rotation; accepted: -90|0|90|180"},
        {{"--thicken", "0"}, "for --thicken; accepted: 1..4"},
        {{"--width", "0"}, "for --width"},
        {{"--width", "12abc"}, "for --width"},
        {{"--overlap", "1"}, "for --overlap"},
        {{"--trim", "60,40,0,0"}, "for --trim"},
        {{"--trim", "1,2,3"}, "for --trim"},
        {{"--scale", "fit"}, "for --scale; accepted: width|page|height|2xheight"},
        {{"--filter", "Lanczos"}, "for --filter"},
        {{"--profile", "nope"}, "\"landscape\" \"portrait\""},
        {{"--pages", "abc"}, "for --pages"},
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(Cli, InfoPrintsTheDocumentAndItsContents)
{
    const CliRun run = runCli({"--info", pdf});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Pages:    5\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Title:    Sample Book\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Author:   Ren\xC3\xA9 Tavrin\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("      1  Introduction\n      2  Columns\n      3  Figure\n"),
              std::string::npos)
        << run.out;
}

TEST_F(Cli, BatchWithABadInputConvertsTheOthersAndFails)
{
    const std::string bad = dir.file("notes.txt").string();
    fixtures::writeFile(bad, "text");
    const std::string second = dir.file("second.pdf").string();
    fixtures::writePdf(second, fixtures::textPdf(2));
    const CliRun run = runCli({"--quiet", pdf, bad, second});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("Finished " + pdf + "!\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Finished " + second + "!\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 of 3 converted, 1 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Cannot recognize file extension for reading " + bad + "!"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("sample.lrf")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("second.lrf")));
}

TEST_F(Cli, InterruptCancelsCleanlyAndLeavesNoFile)
{
    const std::string longPdf = dir.file("long.pdf").string();
    fixtures::writePdf(longPdf, fixtures::textPdf(60));
    const std::string out = dir.file("long.cbz").string();
    fixtures::writeFile(out, "earlier book");
    const CliRun run = runCli({"-o", out, longPdf}, "Processing " + longPdf + ", ");
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(run.out.find("Aborted processing " + longPdf + "!"), std::string::npos) << run.out;
    EXPECT_EQ(fixtures::readFile(out), "earlier book");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}
