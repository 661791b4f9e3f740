/*
 * Drives GSProcessor from outside: a test writes a PostScript or PDF document into a temporary
 * folder, renders it through a page callback and compares the pages, the result code and the
 * reported messages with what it expects. The documents draw a bar whose width encodes a number,
 * so a delivered raster can be tied to its page by content and not just by the number passed
 * along. Behaviour around the interpreter's process is steered through environment variables,
 * which are put back at the end of their scope, and several tests look in /proc for leftover
 * children. Messages collect in the fixture's error sink, so tests that loop over cases clear it
 * before each one.
 */
#include "input/gsprocessor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "input/gsinterpreter.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/psfixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// Renders at 36 dpi: small rasters keep the interpreter quick.
constexpr float testScale = 0.5f;
// This has to stay 72 times testScale, as a point is 1/72 inch: 0.5 * 72 = 36. The bar reader is
// given this value to turn pixels back into points.
constexpr double testDpi = 36;

// One callback's arguments, with the pixels reduced to the number read from the bar. The raster
// itself is not kept.
struct DeliveredPage
{
    std::int32_t page;
    int barPage;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowStride;
    std::int32_t bytesPerPixel;
};

// Records every page it is handed and answers stopAt's page with answer.
struct RecordingSink
{
    // The pages stand in the order of the callbacks, so comparing the lists below also checks the
    // order of delivery.
    std::vector<DeliveredPage> pages;
    std::int32_t stopAtCall = 0; // 1-based call that answers `answer`; 0 never
    std::int32_t answer = 0;

    // The callback holds a pointer to this object, so the recorder has to outlive the render and
    // must not be moved meanwhile. The dpi must match the scale the page was rendered at if the
    // bar numbers are to be used.
    PageSink sink(double dpi = testDpi)
    {
        return [this, dpi](std::int32_t page,
                           const unsigned char* pixels,
                           std::int32_t width,
                           std::int32_t height,
                           std::int32_t rowStride,
                           std::int32_t bytesPerPixel) {
            pages.push_back({page,
                             fixtures::psBarPage(pixels, width, height, rowStride, dpi),
                             width,
                             height,
                             rowStride,
                             bytesPerPixel});
            // The page is stored before the count is compared, so the page that stops the render
            // is recorded too: with stopAtCall 2 the list ends up holding two pages. The count is
            // at least 1 here, which is why 0 never matches.
            return static_cast<std::int32_t>(pages.size()) == stopAtCall ? answer : 0;
        };
    }
    std::vector<std::int32_t> numbers() const
    {
        std::vector<std::int32_t> result;
        for (const auto& page : pages) {
            result.push_back(page.page);
        }
        return result;
    }
    std::vector<int> bars() const
    {
        std::vector<int> result;
        for (const auto& page : pages) {
            result.push_back(page.barPage);
        }
        return result;
    }
};

// Sets an environment variable for the test's lifetime; an empty value unsets it.
class EnvOverride
{
public:
    // The variable's name is kept as a pointer and used again in the destructor, so it has to
    // outlive this object; string literals do.
    EnvOverride(const char* variable, const std::string& value) : name(variable)
    {
        if (const char* before = std::getenv(name)) {
            // The old value is copied into a string, because the memory getenv points to may
            // change once setenv or unsetenv runs.
            saved = before;
        }
        if (value.empty()) {
            unsetenv(name);
        } else {
            setenv(name, value.c_str(), 1);
        }
    }
    // A variable that was unset before is unset again, which differs from setting it to an empty
    // string. Overrides in one scope are undone in reverse order, so two for the same variable
    // still end at the first value.
    ~EnvOverride()
    {
        if (saved) {
            setenv(name, saved->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // A copy would restore the variable a second time, at a moment when another override may be in
    // force.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    // Not owned, see the constructor.
    const char* name;
    // Empty when the variable did not exist, so a variable that was set to an empty string is told
    // apart from a missing one.
    std::optional<std::string> saved;
};

// The processes this one started that still run or are not yet reaped.
std::vector<int> childProcesses()
{
    // Walks /proc and reads the parent's number out of every process's stat file. An ended child
    // keeps its entry there until it is waited for, so an empty result means that the children
    // were reaped as well as ended.
    std::vector<int> children;
    std::error_code error;
    // The error_code forms are used so that a failure in the walk ends the loop instead of
    // throwing. The result then holds what was found so far.
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only folders whose names are all digits are processes; /proc also holds entries such as
        // "meminfo". The check also keeps std::stoi below from being given something it can't
        // parse.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process may end between the listing and this read. The line then stays empty, no
        // bracket is found in it, and the entry is skipped.
        std::ifstream stat(it->path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The line reads like "812 (my (odd) tool) S 640 ...". Searching from the end finds the
        // bracket that closes the name, where a search from the front would stop after "odd" and
        // misread what follows.
        const std::size_t nameEnd = text.rfind(')'); // the command name may hold anything
        if (nameEnd == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(nameEnd + 1));
        char state = 0;
        int parent = 0;
        // After the name come the state letter and then the parent's number, "S" and 640 in the
        // example above. The process is a child when that number is this process's own.
        if (rest >> state >> parent && parent == getpid()) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

// Whether the process has the file open.
bool hasOpen(int pid, const std::filesystem::path& file)
{
    // Each entry in a process's fd folder is a symbolic link to what is open, so the links'
    // targets are compared with the file. The comparison is of path texts: the file has to be
    // given as an absolute path without links in it. If the process has ended, the folder can't be
    // listed and the answer is false.
    std::error_code error;
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // A descriptor may be closed while the folder is being walked. Its own error variable
        // keeps that failure from ending the loop; the target is then empty and does not match.
        std::error_code unreadable;
        if (std::filesystem::read_symlink(it->path(), unreadable) == file) {
            return true;
        }
    }
    return false;
}

// A delivered page with a digest of its pixels, and the render's result and messages.
struct RenderRecord
{
    // The fields are page, width, height, row stride, bytes per pixel and digest. A tuple brings
    // its own comparison, so two renders can be checked with one equality.
    std::vector<std::tuple<std::int32_t,
                           std::int32_t,
                           std::int32_t,
                           std::int32_t,
                           std::int32_t,
                           std::size_t>>
        pages;
    // Starts at a value other than the 0 of a successful render, so a record that was never filled
    // in does not look like one.
    std::int32_t result = -1;
    std::vector<std::string> messages;
};

// The callback keeps a reference, so the record has to outlive it. It answers 0 throughout and
// therefore never stops a render.
PageSink recordInto(RenderRecord& record)
{
    return [&record](std::int32_t page,
                     const unsigned char* pixels,
                     std::int32_t width,
                     std::int32_t height,
                     std::int32_t rowStride,
                     std::int32_t bytesPerPixel) {
        // The padding at the end of a row is no part of the page.
        std::string rows;
        for (std::int32_t y = 0; y < height; ++y) {
            // The leading std::size_t{1} makes the multiplication run in the wider type. As 32-bit
            // integers, y * rowStride would overflow for rasters above 2 GB.
            rows.append(reinterpret_cast<const char*>(pixels) + std::size_t{1} * y * rowStride,
                        static_cast<std::size_t>(width) * bytesPerPixel);
        }
        // std::hash promises equal results for equal input only within one run of the program,
        // which is enough as both records are made in the same test. The row stride is compared as
        // a field of its own, so the padding's size has to agree though its bytes may differ.
        record.pages.emplace_back(
            page, width, height, rowStride, bytesPerPixel, std::hash<std::string>{}(rows));
        return 0;
    };
}

// GoogleTest builds a new fixture for every test, so files and messages don't carry over from one
// test to the next. Within a test they do.
class GSProcessorTest : public ::testing::Test
{
protected:
    // Returns the path in the UTF-16 form that GSProcessor takes. The folder part of the name must
    // exist already; the test that uses a subfolder creates it first.
    std::u16string writePs(const std::string& name, const std::string& text)
    {
        fixtures::writeFile(dir.file(name), text);
        return dir.file(name).u16string();
    }
    // Sets the small scale up front. A test that needs another one overwrites renderScale before
    // it calls render.
    std::unique_ptr<GSProcessor> open(const std::u16string& path)
    {
        auto processor = std::make_unique<GSProcessor>(path);
        processor->renderScale = testScale;
        return processor;
    }

    // The processors are not handed this object, yet what they report shows up in it.
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
};

} // namespace

// The cases cover the range's edges: a last page of -1 means up to the end, 99 in a document of
// five stops at 5, a first page of 0 starts at 1, and 4 to 3 delivers nothing yet still succeeds.
TEST_F(GSProcessorTest, DeliversTheRequestedPagesInGrey)
{
    const auto path = writePs("five.ps", fixtures::psDocument(5));
    const std::tuple<std::int32_t, std::int32_t, std::vector<std::int32_t>> cases[] = {
        {1, -1, {1, 2, 3, 4, 5}},
        {3, -1, {3, 4, 5}},
        {2, 4, {2, 3, 4}},
        {5, 5, {5}},
        {4, 99, {4, 5}},
        {0, 2, {1, 2}},
        {4, 3, {}},
    };
    for (const auto& [first, last, expected] : cases) {
        SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
        auto processor = open(path);
        processor->grayscale = false; // the interpreter delivers grey all the same
        RecordingSink recorder;
        EXPECT_EQ(processor->render(first, last, recorder.sink()), 0);
        EXPECT_EQ(recorder.numbers(), expected);
        // Page n of the document carries a bar that reads as n, so the expected page numbers serve
        // as the expected bars too. This would catch the right number being passed with another
        // page's pixels.
        EXPECT_EQ(recorder.bars(), std::vector<int>(expected.begin(), expected.end()));
        for (const auto& page : recorder.pages) {
            EXPECT_EQ(page.bytesPerPixel, 1);
            EXPECT_EQ(page.width, 306); // 612 points at 36 dpi
            EXPECT_EQ(page.height, 396);
            // The stride may exceed the width, as rows can be padded, so code that reads the
            // pixels has to step by the stride.
            EXPECT_GE(page.rowStride, page.width);
        }
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

// Leaves renderScale untouched, unlike the tests that go through open(). At 299 dpi a Letter page
// is 612 * 299 / 72 = 2541.5, rounded to 2542 pixels wide, and 792 * 299 / 72 = 3289 high.
TEST_F(GSProcessorTest, DefaultScaleRendersAt299Dpi)
{
    auto processor = std::make_unique<GSProcessor>(writePs("one.ps", fixtures::psDocument(1)));
    RecordingSink recorder;
    EXPECT_EQ(processor->render(1, -1, recorder.sink(299)), 0);
    // An assertion that ends the test, because the lines below index the first page.
    ASSERT_EQ(recorder.pages.size(), 1u);
    // A Letter page at 300 dpi would be 2550 x 3300.
    EXPECT_EQ(recorder.pages[0].width, 2542);
    EXPECT_EQ(recorder.pages[0].height, 3289);
    EXPECT_EQ(recorder.pages[0].barPage, 1);
}

TEST_F(GSProcessorTest, StopsTheInterpreterWhenTheSinkAnswersNonZero)
{
    const auto psPath = writePs("five.ps", fixtures::psDocument(5));
    fixtures::writePdf(dir.file("five.pdf"), fixtures::textPdf(5));
    // Drops whatever was recorded while the documents were written, so the check at the end sees
    // only the renders' messages.
    errors.clear();
    for (const auto& path : {psPath, dir.file("five.pdf").u16string()}) {
        SCOPED_TRACE(platform::toUtf8(path));
        auto processor = open(path);
        RecordingSink recorder;
        // The second callback answers 7, a value that render has no use of its own for in these
        // tests, so getting 7 back shows that the sink's answer is passed through unchanged. Pages
        // 3 to 5 must not arrive.
        recorder.stopAtCall = 2;
        recorder.answer = 7;
        EXPECT_EQ(processor->render(1, -1, recorder.sink()), 7);
        EXPECT_EQ(recorder.numbers(), (std::vector<std::int32_t>{1, 2}));
    }
    // The interpreter's complaint about being stopped is not shown.
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, DamagedFileShowsTheErrorReportOnce)
{
    auto processor = open(writePs("bad.ps", fixtures::damagedPs()));
    RecordingSink recorder;
    // Page 1 comes before the damage and is delivered all the same: a failed render doesn't take
    // back pages already handed over.
    EXPECT_EQ(processor->render(1, -1, recorder.sink()), 1);
    EXPECT_EQ(recorder.numbers(), std::vector<std::int32_t>{1});
    const auto messages = errors.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The explanation from the interpreter's standard output comes first, without the stacks it
    // dumps or what the document printed; then its error output, which names the interpreter
    // and its version.
    EXPECT_TRUE(messages[0].starts_with("Error: /undefined in thisNameIsNotDefined\n"))
        << messages[0];
    EXPECT_TRUE(messages[0].ends_with(": Unrecoverable error, exit code 1\n")) << messages[0];
    EXPECT_EQ(messages[0].find("stack"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find("chatter"), std::string::npos) << messages[0];
}

TEST_F(GSProcessorTest, OversizedPageIsRenderedAtAResolutionThatFits)
{
    // 40000 points at 36 dpi is 20000 x 20000 pixels, above the frame limit of 200 million;
    // at 25 dpi it is 13889 x 13889. A PDF page is held to 14400 points, so it is made too large
    // by the resolution: 28800 pixels at 144 dpi, 14000 at 70. The Letter page after the large
    // one has its own size when the large one is skipped to reach it.
    const auto psPath = writePs("huge.ps", fixtures::psDocument({{}, {40000, 40000}, {}}));
    fixtures::PdfDocument pdf;
    fixtures::PdfPage hugePage;
    hugePage.width = 14400;
    hugePage.height = 14400;
    pdf.pages = {fixtures::PdfPage{}, hugePage, fixtures::PdfPage{}};
    fixtures::writePdf(dir.file("huge.pdf"), pdf);
    // 25 is the largest whole dpi that fits: 13889 squared is about 193 million pixels, while 26
    // dpi would give 14445 squared, about 209 million. In the PDF case 70 dpi gives 196 million,
    // and 71 would give 14200 squared, about 202 million.
    const std::vector<std::string> fitted = {
        "Page 2 is too large to render (20000 x 20000 pixels), rendered at 25 dpi\n"};
    const std::tuple<const char*,
                     std::u16string,
                     float,
                     std::int32_t,
                     std::int32_t,
                     std::vector<std::int32_t>,
                     std::vector<std::int32_t>,
                     std::vector<std::string>>
        cases[] = {
            // what, path, scale, first, last, pages, their widths, messages
            {"PostScript", psPath, testScale, 1, -1, {1, 2, 3}, {306, 13889, 306}, fitted},
            {"ending at it", psPath, testScale, 1, 2, {1, 2}, {306, 13889}, fitted},
            {"starting at it", psPath, testScale, 2, 3, {2, 3}, {13889, 306}, fitted},
            {"starting after it", psPath, testScale, 3, -1, {3}, {306}, {}},
            {"PDF",
             dir.file("huge.pdf").u16string(),
             2.0f,
             1,
             -1,
             {1, 2, 3},
             {1224, 14000, 1224},
             {"Page 2 is too large to render (28800 x 28800 pixels), rendered at 70 dpi\n"}},
        };
    for (const auto& [what, path, scale, first, last, pages, widths, messages] : cases) {
        SCOPED_TRACE(what);
        errors.clear();
        auto processor = open(path);
        processor->renderScale = scale;
        RecordingSink recorder;
        // The dpi passed here is wrong for the page that was scaled down, so its bar can't be
        // relied on. That is why this test compares widths and leaves the bars alone.
        EXPECT_EQ(processor->render(first, last, recorder.sink(scale * 72.0)), 0);
        EXPECT_EQ(recorder.numbers(), pages);
        std::vector<std::int32_t> delivered;
        for (const auto& page : recorder.pages) {
            delivered.push_back(page.width);
        }
        EXPECT_EQ(delivered, widths);
        EXPECT_EQ(errors.messages(), messages);
    }
}

TEST_F(GSProcessorTest, CancelTakesNoMorePages)
{
    const auto path = writePs("five.ps", fixtures::psDocument(5));
    std::atomic<std::int32_t> status{0};
    auto processor = open(path);
    // The processor is given a pointer, so the status has to live until render returns. It is
    // atomic because the processor's side and the one that cancels may be different threads, as in
    // the next test.
    processor->runningJobStatus = &status;
    std::vector<std::int32_t> pages;
    const PageSink sink = [&](std::int32_t page,
                              const unsigned char*,
                              std::int32_t,
                              std::int32_t,
                              std::int32_t,
                              std::int32_t) {
        pages.push_back(page);
        // The sink cancels through the status and still answers 0. The result of 2 below can
        // therefore only come from the status, not from the sink's answer.
        status = 2;
        return 0;
    };
    EXPECT_EQ(processor->render(1, -1, sink), 2);
    EXPECT_EQ(pages, std::vector<std::int32_t>{1});
    // Checked straight after render returns, so the interpreter has to be ended and reaped by
    // then, not some time later.
    EXPECT_EQ(childProcesses(), std::vector<int>{});
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, CancelEndsAnInterpreterThatComputesForEver)
{
    // The document loops without drawing: the interpreter sends nothing and never looks at the
    // job, so only its process ending stops it. The stand-in helper sends a page and then
    // ignores SIGTERM, so SIGKILL has to end it.
    const auto loop = writePs("loop.ps", "%!PS\n{} loop\n");
    const auto one = writePs("one.ps", fixtures::psDocument(1));
    const std::filesystem::path temp = dir.file("temp");
    std::filesystem::create_directory(temp);
    // Points temporary files at a folder of their own. The check for emptiness below can then not
    // be upset by the test's documents, which lie one level up.
    const EnvOverride tempOverride("TMPDIR", temp.string());
    const std::tuple<const char*, std::u16string, std::string, bool> cases[] = {
        // what, document, helper, wait until the child has the document open
        {"document that loops for ever", loop, "", true},
        {"helper that ignores SIGTERM", one, TAVRIN_FAKE_GS_HELPER, false},
    };
    for (const auto& [what, path, helper, waitForDocument] : cases) {
        SCOPED_TRACE(what);
        const EnvOverride helperOverride("TAVRIN_GS_HELPER", helper);
        const EnvOverride modeOverride("TAVRIN_FAKE_HELPER", "stubborn");
        std::atomic<std::int32_t> status{0};
        std::atomic<bool> returned{false};
        const std::filesystem::path document(path);
        // Cancels once the interpreter runs, so that the processor is waiting for data then.
        std::thread canceller([&, waitForDocument = waitForDocument] {
            // The loop also ends when render has returned. Without that, a render that failed
            // before starting a child would leave this thread polling and the join below waiting
            // for ever.
            while (!returned) {
                const auto children = childProcesses();
                if (!children.empty() &&
                    (!waitForDocument || hasOpen(children.front(), document))) {
                    status = 2;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto processor = open(path);
        processor->runningJobStatus = &status;
        RecordingSink recorder;
        const std::int32_t result = processor->render(1, -1, recorder.sink());
        // Must come before the join, since it is what releases a canceller that never saw its
        // child.
        returned = true;
        canceller.join();
        EXPECT_EQ(result, 2);
        EXPECT_EQ(childProcesses(), std::vector<int>{}); // ended and reaped
        EXPECT_TRUE(std::filesystem::is_empty(temp));    // the job's folder went with it
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, HelperFailuresAreReportedOnce)
{
    const std::filesystem::path notExecutable = dir.file("tavrin-gs");
    fixtures::writeFile(notExecutable, "#!/bin/sh\n");
    // Without an execute bit the file exists but can't be run, which gives a different message
    // from the missing helper's.
    std::filesystem::permissions(
        notExecutable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto path = writePs("three.ps", fixtures::psDocument(3));
    const std::tuple<const char*,
                     const char*,
                     std::string,
                     const char*,
                     std::vector<std::int32_t>,
                     std::string>
        cases[] = {
            // what, variable, its value, the stand-in helper's mode, pages, message
            {"helper missing",
             "TAVRIN_GS_HELPER",
             "/nowhere/tavrin-gs",
             "",
             {},
             "Can't run /nowhere/tavrin-gs: No such file or directory\n"},
            {"helper not executable",
             "TAVRIN_GS_HELPER",
             notExecutable.string(),
             "",
             {},
             "Can't run " + notExecutable.string() + ": Permission denied\n"},
            {"interpreter crashes after a page",
             "TAVRIN_GS_LIBRARY",
             TAVRIN_FAKE_GHOSTSCRIPT,
             "",
             {1},
             "Ghostscript ended unexpectedly with signal 6 (Aborted)\n"},
            {"frame cut short",
             "TAVRIN_GS_HELPER",
             TAVRIN_FAKE_GS_HELPER,
             "truncated",
             {},
             "Ghostscript ended unexpectedly with exit status 0\n"},
            {"page too large",
             "TAVRIN_GS_HELPER",
             TAVRIN_FAKE_GS_HELPER,
             "huge",
             {},
             "The Ghostscript helper sent damaged data: a page of 100000 x 100000 pixels\n"},
            {"unknown frame",
             "TAVRIN_GS_HELPER",
             TAVRIN_FAKE_GS_HELPER,
             "unknown",
             {},
             "The Ghostscript helper sent damaged data: a frame of unknown kind 99\n"},
            {"page frame with trailing bytes",
             "TAVRIN_GS_HELPER",
             TAVRIN_FAKE_GS_HELPER,
             "trailing",
             {},
             "The Ghostscript helper sent damaged data: a page of 4 x 2 pixels in a frame of 32 "
             "bytes\n"},
            {"page out of order",
             "TAVRIN_GS_HELPER",
             TAVRIN_FAKE_GS_HELPER,
             "repeated",
             {1},
             "The Ghostscript helper sent damaged data: page 1 where page 2 or a later one was "
             "due\n"},
            // The page time limit is lowered to 300 ms below: the helper's second page never
            // comes.
            {"helper that sends nothing more",
             "TAVRIN_GS_HELPER",
             TAVRIN_FAKE_GS_HELPER,
             "silent",
             {1},
             "Ghostscript worked on page 2 for more than 300 ms without finishing it, and was "
             "stopped\n"},
            {"helper stopped by a signal",
             "TAVRIN_GS_HELPER",
             TAVRIN_FAKE_GS_HELPER,
             "stopped",
             {1},
             "Ghostscript worked on page 2 for more than 300 ms without finishing it, and was "
             "stopped\n"},
        };
    // Stays in force to the end of the test, and the 300 in the two time limit messages comes from
    // it. Without it those cases would wait for whatever limit applies by default.
    const EnvOverride limit("TAVRIN_GS_PAGE_LIMIT_MS", "300");
    for (const auto& [what, variable, value, mode, pages, message] : cases) {
        SCOPED_TRACE(what);
        errors.clear();
        // Both overrides end with the loop's pass, so a case that replaces the library does not
        // inherit the helper of the case before it.
        const EnvOverride override(variable, value);
        const EnvOverride modeOverride("TAVRIN_FAKE_HELPER", mode);
        auto processor = open(path);
        RecordingSink recorder;
        EXPECT_EQ(processor->render(1, -1, recorder.sink()), 1);
        EXPECT_EQ(recorder.numbers(), pages);
        // Comparing the whole list checks that the failure is reported once, with no second
        // message from a later stage of the same failure.
        EXPECT_EQ(errors.messages(), std::vector<std::string>{message});
        EXPECT_EQ(childProcesses(), std::vector<int>{});
    }
    // The helper sends a page 4 when 1 to 3 were asked for. This case stands apart from the table
    // because it needs a last page other than -1. The three good pages are delivered; the fourth
    // is refused before it reaches the sink.
    errors.clear();
    const EnvOverride helper("TAVRIN_GS_HELPER", TAVRIN_FAKE_GS_HELPER);
    const EnvOverride mode("TAVRIN_FAKE_HELPER", "beyond");
    RecordingSink recorder;
    EXPECT_EQ(open(path)->render(1, 3, recorder.sink()), 1);
    EXPECT_EQ(recorder.numbers(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"The Ghostscript helper sent damaged data: page 4 beyond "
                                       "the last page asked for, 3\n"});
    EXPECT_EQ(childProcesses(), std::vector<int>{});
}

TEST_F(GSProcessorTest, HelperDeliversWhatTheInterpreterDeliversInProcess)
{
    fixtures::writeSamplePdf(dir.file("sample.pdf"));
    const std::tuple<const char*, std::u16string, float, std::int32_t, std::int32_t> cases[] = {
        {"PostScript", writePs("three.ps", fixtures::psDocument(3)), testScale, 1, -1},
        {"at 299 dpi", writePs("one.ps", fixtures::psDocument(1)), 300.0f / 72.0f, 1, -1},
        {"damaged", writePs("bad.ps", fixtures::damagedPs()), testScale, 1, -1},
        {"PDF pages", dir.file("sample.pdf").u16string(), testScale, 2, 4},
    };
    for (const auto& [what, path, scale, first, last] : cases) {
        SCOPED_TRACE(what);
        RenderRecord inProcess;
        errors.clear();
        // The direct call in this process gives the reference. The render through the helper has
        // to match it in pages, result and messages, including the error report of the damaged
        // document.
        inProcess.result = renderWithGhostscript(
            platform::toUtf8(path), scale, first, last, recordInto(inProcess));
        inProcess.messages = errors.messages();
        RenderRecord helper;
        // Clears the reference's messages, which are already copied, so that the helper's are not
        // added to them.
        errors.clear();
        auto processor = open(path);
        processor->renderScale = scale;
        helper.result = processor->render(first, last, recordInto(helper));
        helper.messages = errors.messages();
        // Two empty lists would compare equal, so this makes sure that there was something to
        // compare.
        EXPECT_FALSE(inProcess.pages.empty());
        EXPECT_EQ(helper.pages, inProcess.pages);
        EXPECT_EQ(helper.result, inProcess.result);
        EXPECT_EQ(helper.messages, inProcess.messages);
    }
}

TEST_F(GSProcessorTest, DocumentCannotTouchOtherFiles)
{
    // dir lies in the system's temporary folder, which -dSAFER alone leaves open to documents
    // for reading, writing, renaming and deleting; the working directory stands for the
    // user's folders.
    fixtures::writeFile(dir.file("victim.txt"), "keep");
    fixtures::writeFile(dir.file("moved.txt"), "keep");
    fixtures::writeFile(dir.file("secret.txt"), "secret");
    const std::string folder = dir.path().string();
    const auto here = std::filesystem::current_path() / "tavrin-made-here.txt";
    // Six attempts: create a file in the folder, create one in the working directory, delete,
    // rename, write through a shell command, and read. The string of 6 bytes in the last one is
    // just long enough for "secret".
    const std::string attempts[] = {
        "(" + folder + "/made.txt) (w) file closefile",
        "(" + here.string() + ") (w) file closefile",
        "(" + folder + "/victim.txt) deletefile",
        "(" + folder + "/moved.txt) (" + folder + "/renamed.txt) renamefile",
        "(%pipe%echo piped > " + folder + "/piped.txt) (w) file closefile",
        "(" + folder + "/secret.txt) (r) file 6 string readstring pop pop",
    };
    // The bar on the one page is as wide as the count of attempts that worked.
    std::string document = "%!PS\n/worked 0 def\n"
                           "/try { stopped { clear } { /worked worked 1 add def } ifelse } def\n";
    // Each attempt runs inside "stopped", which leaves true on the stack when an error was raised.
    // The document then clears the stack and goes on; otherwise it adds 1 to its counter. A
    // refused attempt thus doesn't end the render or hide the ones after it.
    for (const auto& attempt : attempts) {
        document += "{ " + attempt + " } try\n";
    }
    // Each success would widen the bar by 20 points, so one gives 20 and all six give 120. With
    // none the rectangle has no width and the bar reads as 0.
    document += "<< /PageSize [612 792] >> setpagedevice\n"
                "0 setgray 0 720 worked 20 mul 36 rectfill showpage\n";
    auto processor = open(writePs("attack.ps", document));
    RecordingSink recorder;
    EXPECT_EQ(processor->render(1, -1, recorder.sink()), 0);
    EXPECT_EQ(recorder.bars(), std::vector<int>{0});

    // Backs up the document's own count with what is on disk. The exact list would show a new file
    // such as made.txt or piped.txt as well as a missing victim.txt or a renamed moved.txt.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"attack.ps", "moved.txt", "secret.txt", "victim.txt"}));
    EXPECT_EQ(fixtures::readFile(dir.file("victim.txt")), "keep");
    // The working directory is outside the folder listed above, so its file is checked separately.
    EXPECT_FALSE(std::filesystem::exists(here));
    // Removes the file in case an attempt did create it, so that a failed run doesn't make the
    // next one fail too. It does nothing if there is no such file.
    std::filesystem::remove(here);
}

TEST_F(GSProcessorTest, DocumentReadsAnEmptyStandardInput)
{
    // The page's bar is as wide as the bytes the document could read from %stdin.
    const auto path = writePs("stdin.ps",
                              "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                              "(%stdin) (r) file 10 string readstring pop length\n"
                              "20 mul 0 792 72 sub 3 -1 roll 36 rectfill showpage\n");
    // Gives this process a standard input with three bytes in it. If the document could read them,
    // its bar would be 3 * 20 = 60 points wide and not empty.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    // With the writing end closed, a reader gets the three bytes and then the end of the input.
    // Left open, a read for 10 bytes would wait for more.
    close(fds[1]);
    // Keeps the real standard input under another number, since dup2 closes what descriptor 0
    // referred to. The pipe stays open through descriptor 0 after its first number is closed.
    const int savedStdin = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    auto processor = open(path);
    RecordingSink recorder;
    const std::int32_t result = processor->render(1, -1, recorder.sink());
    // Standard input is put back before anything is checked, so the tests that follow get the real
    // one whatever the outcome here.
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recorder.bars(), std::vector<int>{0});
}

TEST_F(GSProcessorTest, MissingOrForeignLibraryFailsBeforeAnyPage)
{
    const auto path = writePs("five.ps", fixtures::psDocument(5));
    Dl_info libc{};
    // Looks up the file of the library that holds printf. It is a real library that can be loaded
    // on this machine but has no gsapi_revision, so the second case gets past loading and fails at
    // the lookup.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &libc), 0);
    const std::tuple<std::string, const char*> cases[] = {
        {"/nowhere/libgs.so.10",
         "Can't load Ghostscript DLL. Please be sure to install Ghostscript"},
        {libc.dli_fname, "Can't find gsapi_revision\n"},
    };
    for (const auto& [library, message] : cases) {
        SCOPED_TRACE(library);
        errors.clear();
        EnvOverride override("TAVRIN_GS_LIBRARY", library);
        auto processor = open(path);
        RecordingSink recorder;
        EXPECT_EQ(processor->render(1, -1, recorder.sink()), 1);
        // A render that fails this early must not have called the sink at all.
        EXPECT_TRUE(recorder.pages.empty());
        EXPECT_EQ(errors.messages(), std::vector<std::string>{message});
    }
}

TEST_F(GSProcessorTest, RendersFromTwoThreadsAtOnce)
{
    const auto path = writePs("three.ps", fixtures::psDocument(3));
    RecordingSink first;
    RecordingSink second;
    std::int32_t firstResult = -1;
    std::int32_t secondResult = -1;
    auto a = open(path);
    auto b = open(path);
    // Each thread has its own processor, recorder and result, and shares only the document's path.
    // The second result is read after the join, so the two threads never touch it at the same
    // time.
    std::thread other([&] { secondResult = b->render(1, -1, second.sink()); });
    firstResult = a->render(1, -1, first.sink());
    other.join();
    EXPECT_EQ(firstResult, 0);
    EXPECT_EQ(secondResult, 0);
    // With shared state between the two renders, pages could go missing or land in the other's
    // recorder; both lists have to be complete and in order.
    EXPECT_EQ(first.bars(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second.bars(), (std::vector<int>{1, 2, 3}));
}

// For PostScript the page count is -1, the page size is 1 by 1 and the contents are empty, while
// getInfo still answers 0. Callers have to treat these as unknown and not as measured values.
TEST_F(GSProcessorTest, PostScriptHasNoInformationSizeOrContents)
{
    // Only the final extension makes a PDF: ".pdf" elsewhere in the path is a folder's name.
    std::filesystem::create_directories(dir.file("old.pdf.d"));
    for (const char* name : {"a.ps", "old.pdf.d/a.ps", "a.pdf.eps"}) {
        SCOPED_TRACE(name);
        ConversionSettings settings = defaultSettings();
        const auto processor = createDocProcessor(writePs(name, fixtures::psDocument(2)), settings);
        // Confirms which class was chosen. The checks below would mean little if another processor
        // had opened the file.
        ASSERT_NE(dynamic_cast<GSProcessor*>(processor.get()), nullptr);
        // The texts are filled in beforehand because getInfo has to leave them as they are when
        // the document has nothing to offer; empty ones could not show that.
        auto author = platform::makeText(u"Default author");
        auto title = platform::makeText(u"Default title");
        auto subject = platform::makeText(u"Default subject");
        std::int32_t pageCount = 0;
        EXPECT_EQ(processor->getInfo(author, title, subject, pageCount), 0);
        EXPECT_EQ(pageCount, -1);
        EXPECT_EQ(platform::textView(author), u"Default author");
        EXPECT_EQ(platform::textView(title), u"Default title");
        EXPECT_EQ(platform::textView(subject), u"Default subject");
        double width = 0;
        double height = 0;
        processor->getPageSize(1, width, height);
        EXPECT_EQ(width, 1);
        EXPECT_EQ(height, 1);
        EXPECT_TRUE(processor->toc.empty());
        processor->renderScale = testScale;
        RecordingSink recorder;
        EXPECT_EQ(processor->render(1, -1, recorder.sink()), 0);
        EXPECT_EQ(recorder.bars(), (std::vector<int>{1, 2}));
        EXPECT_EQ(errors.messages(), std::vector<std::string>{});
    }
}

TEST_F(GSProcessorTest, PdfTakesInformationAndContentsFromPoppler)
{
    fixtures::writeSamplePdf(dir.file("sample.pdf"));
    ConversionSettings settings = defaultSettings();
    // With this setting a PDF is given to GSProcessor as well, which the cast below confirms.
    settings.useGhostscript = 1;
    {
        // The extension in any case, as the processor was chosen by it.
        fixtures::writeSamplePdf(dir.file("SAMPLE.PDF"));
        const auto upper = createDocProcessor(dir.file("SAMPLE.PDF").u16string(), settings);
        ASSERT_NE(dynamic_cast<GSProcessor*>(upper.get()), nullptr);
        // One buffer serves for all three texts, as only the page count and the contents are
        // looked at here.
        platform::Text256 text{};
        std::int32_t pageCount = 0;
        EXPECT_EQ(upper->getInfo(text, text, text, pageCount), 0);
        EXPECT_EQ(pageCount, 5);
        EXPECT_EQ(upper->toc.size(), 5u);
    }
    auto processor = createDocProcessor(dir.file("sample.pdf").u16string(), settings);
    ASSERT_NE(dynamic_cast<GSProcessor*>(processor.get()), nullptr);

    // The placeholders must be overwritten this time, the opposite of the PostScript case.
    auto author = platform::makeText(u"x");
    auto title = platform::makeText(u"x");
    auto subject = platform::makeText(u"x");
    std::int32_t pageCount = 0;
    EXPECT_EQ(processor->getInfo(author, title, subject, pageCount), 0);
    EXPECT_EQ(pageCount, 5);
    EXPECT_EQ(platform::textView(title), u"Sample Book");
    EXPECT_EQ(platform::textView(author), u"Ren\u00e9 Tavrin");

    double width = 0;
    double height = 0;
    processor->getPageSize(2, width, height);
    // A4 is about 595.28 by 841.89 points, so 841 shows that the fraction is dropped and not
    // rounded. The rendered width further down is rounded: 595.28 at half scale is 297.64, which
    // gives 298.
    EXPECT_EQ(width, 595); // A4 in whole points
    EXPECT_EQ(height, 841);

    // Ends the test if the count is wrong, because entries 0 and 3 are indexed next.
    ASSERT_EQ(processor->toc.size(), 5u);
    EXPECT_EQ(platform::textView(processor->toc[0].title), u"Introduction");
    EXPECT_EQ(processor->toc[0].page, 1);
    EXPECT_EQ(platform::textView(processor->toc[3].title), u"Diagram");
    EXPECT_EQ(processor->toc[3].page, 4);

    processor->renderScale = testScale;
    RecordingSink recorder;
    EXPECT_EQ(processor->render(2, 3, recorder.sink()), 0);
    // Page numbers stay those of the document when the range starts at 2, so pages[0] below is
    // page 2.
    ASSERT_EQ(recorder.numbers(), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(recorder.pages[0].width, 298); // A4 at 36 dpi
    EXPECT_EQ(recorder.pages[1].width, 306); // Letter
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, NoTocLeavesThePdfContentsEmpty)
{
    fixtures::writeSamplePdf(dir.file("sample.pdf"));
    ConversionSettings settings = defaultSettings();
    settings.useGhostscript = 1;
    settings.noToc = 1;
    const auto processor = createDocProcessor(dir.file("sample.pdf").u16string(), settings);
    // Ends the test on a null processor, which the next line would dereference.
    ASSERT_NE(processor, nullptr);
    EXPECT_TRUE(processor->toc.empty());
}

TEST_F(GSProcessorTest, PagesCarryTheirWordsOnTheirInk)
{
    // Level text, a word made of separately shown letters, and a word turned to read upward.
    const auto path = writePs("words.ps",
                              "%!PS\n<< /PageSize [300 100] >> setpagedevice\n"
                              "/Helvetica findfont 20 scalefont setfont\n"
                              "10 60 moveto (Hello world) show\n"
                              "10 20 moveto (T) show (ext) show\n"
                              "gsave 280 10 translate 90 rotate 0 0 moveto (Up) show grestore\n"
                              "showpage\n");
    auto processor = open(path);
    // At this scale one pixel is one point, so the raster is 300 by 100 pixels and the word boxes
    // can be compared with it directly.
    processor->renderScale = 1.0f;
    processor->collectWords = true;
    std::vector<std::string> texts;
    std::vector<std::int32_t> turns;
    // The words are read inside the callback, where pageWords belongs to the page being delivered.
    const PageSink sink = [&](std::int32_t,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t) {
        // Counts a pixel as ink when it is darker than middle grey, which leaves out the faint
        // edges of antialiased letters. The index uses x alone because the interpreter delivers
        // one byte per pixel.
        const auto inked = [&](std::int32_t x, std::int32_t y) {
            return pixels[static_cast<std::size_t>(y) * rowStride + x] < 128;
        };
        for (const SourceWord& word : processor->pageWords) {
            texts.push_back(platform::toUtf8(word.text));
            turns.push_back(word.turn);
            EXPECT_GE(word.left, 0);
            // Right and bottom may equal the page's size, so they are edges just past the last
            // pixel and not pixel positions.
            EXPECT_LE(word.right, width);
            EXPECT_GE(word.top, 0);
            EXPECT_LE(word.bottom, height);
        }
        // Every inked pixel lies in a word's box, give or take a pixel of antialiasing.
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                if (!inked(x, y)) {
                    continue;
                }
                bool covered = false;
                for (const SourceWord& word : processor->pageWords) {
                    // The box is widened by one pixel on each side: left and top by the
                    // subtraction, right and bottom by comparing with <= against an edge that
                    // already lies past the box.
                    covered = covered || (x >= word.left - 1 && x <= word.right &&
                                          y >= word.top - 1 && y <= word.bottom);
                }
                EXPECT_TRUE(covered) << x << ", " << y;
            }
        }
        return 0;
    };
    EXPECT_EQ(processor->render(1, -1, sink), 0);
    // "T" and "ext" are shown by separate calls without a gap and have to come out as one word,
    // while the space splits "Hello world" in two.
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "world", "Text", "Up"}));
    // PostScript's rotate turns counterclockwise for positive angles, so the word turned by 90 is
    // reported as -90: the turn is counted clockwise.
    EXPECT_EQ(turns, (std::vector<std::int32_t>{0, 0, 0, -90}));
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
    EXPECT_EQ(childProcesses(), std::vector<int>{});
}

// The words come from a pass of their own beside the one that draws. Its failure costs the text
// layer only: the render still answers 0, both pages arrive, and the reason appears as a
// diagnostic and not as an error message.
TEST_F(GSProcessorTest, TextPassThatFailsLeavesThePagesWithoutWords)
{
    const std::tuple<const char*, std::vector<std::string>, std::string> cases[] = {
        // the text pass's mode, page 1's words, the diagnostic
        {"words", {"in"}, ""},
        {"silent",
         {},
         "Ghostscript: the text pass had no words for page 1 when it was drawn; the pages from "
         "it on have no text layer"},
        {"crash",
         {},
         "Ghostscript: the text pass ended before page 1; the pages from it on have no text "
         "layer"},
        {"damaged",
         {},
         "Ghostscript: the text pass sent damaged data: a word cut short; the pages from it on "
         "have no text layer"},
    };
    const auto path = writePs("three.ps", fixtures::psDocument(3));
    const EnvOverride helper("TAVRIN_GS_HELPER", TAVRIN_FAKE_GS_HELPER);
    const EnvOverride render("TAVRIN_FAKE_HELPER", "two");
    // The text pass's wait is bounded by the page time limit too.
    const EnvOverride limit("TAVRIN_GS_PAGE_LIMIT_MS", "300");
    // Turned on so that the diagnostics reach the error sink, and turned off again at the end, as
    // the switch is not tied to this test's objects.
    platform::showLibraryDiagnostics(true);
    for (const auto& [mode, words, diagnostic] : cases) {
        SCOPED_TRACE(mode);
        errors.clear();
        // Picks how the text pass behaves, apart from the drawing pass, whose mode stays the same
        // for all cases.
        const EnvOverride text("TAVRIN_FAKE_TEXT", mode);
        auto processor = open(path);
        processor->collectWords = true;
        std::vector<std::vector<std::string>> pages;
        const PageSink sink = [&](std::int32_t,
                                  const unsigned char*,
                                  std::int32_t,
                                  std::int32_t,
                                  std::int32_t,
                                  std::int32_t) {
            // Adds a list even when the page has no words, so a page without text still counts as
            // delivered.
            pages.emplace_back();
            for (const SourceWord& word : processor->pageWords) {
                pages.back().push_back(platform::toUtf8(word.text));
            }
            return 0;
        };
        EXPECT_EQ(processor->render(1, -1, sink), 0);
        // The second page has no words in any of the cases. In the "words" case that is not a
        // failure, so no diagnostic is expected there.
        EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{words, {}}));
        EXPECT_EQ(errors.messages(), std::vector<std::string>{});
        EXPECT_EQ(errors.diagnostics(),
                  diagnostic.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{diagnostic});
        // Covers the text pass too: even the one that goes silent has to be ended and reaped
        // before render returns.
        EXPECT_EQ(childProcesses(), std::vector<int>{});
    }
    platform::showLibraryDiagnostics(false);
}
