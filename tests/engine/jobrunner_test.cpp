/*
 * Runs whole conversion jobs over synthetic pages and checks the returned status, the reported
 * messages and the file left on disk. settingsFor writes a small input file into a temporary
 * folder, TestProcessor or a subclass of it delivers pages to the job's sink, and runConversionJob
 * turns them into the output archive or book. The tests expect status 0 for success, 1 for a
 * failure and 2 for a cancel. The state of the running job belongs to the process and not to a
 * processor, so a test must not end while its job still runs. expectJobGone checks that for the
 * job and its processor.
 */
#include "engine/jobrunner.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "engine/stagequeue.h"
#include "tests/fixtures/testprocessor.h"
#include "tests/fixtures/testsupport.h"

namespace {

// The entry names of a ZIP archive in their order, and its comment.
std::vector<std::string> zipEntries(const std::filesystem::path& path, std::string& comment)
{
    std::vector<std::string> names;
    unzFile zip = unzOpen(path.string().c_str());
    // An archive that cannot be opened gives an empty list and leaves comment as the caller passed
    // it, so a missing output shows up as a wrong count and not as a crash.
    if (zip == nullptr) {
        return names;
    }
    // The array starts zeroed and only 255 bytes are offered to the reader, so the last byte stays
    // zero and text ends even when the archive comment is longer.
    char text[256] = {};
    unzGetGlobalComment(zip, text, sizeof text - 1); // ended only when it fits
    comment = text;
    // The walk stops at the first result other than UNZ_OK, which covers both the end of the list
    // and a damaged directory. An archive that breaks off early therefore gives fewer names.
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info info{};
        char name[256] = {};
        unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        names.push_back(name);
    }
    unzClose(zip);
    return names;
}

// The fixture gives each test its own folder and its own error sink, so neither files nor messages
// pass from one test to the next. Within a test both live on, which is why the tests that loop
// clear the sink themselves.
class JobRunner : public ::testing::Test
{
protected:
    // A job over a synthetic document.
    ConversionSettings
    settingsFor(const std::string& outputName, std::int32_t first, std::int32_t last)
    {
        // The input has to exist because a job refuses one it cannot open, but its nine bytes are
        // no PDF: the pages come from the test processor. The file is written again on each call,
        // so a test may call this as often as it needs.
        ConversionSettings settings = defaultSettings();
        fixtures::writeFile(dir.file("doc.pdf"), "synthetic");
        settings.inputPath = platform::fromUtf8(dir.file("doc.pdf").string());
        settings.outputPath = platform::fromUtf8(dir.file(outputName).string());
        settings.firstPage = first;
        settings.lastPage = last;
        return settings;
    }

    // However the job ended, it is no longer running and its processor is detached.
    static void expectJobGone(const DocProcessor& processor)
    {
        // Both sides of the link are checked: the process must count no job as running, and the
        // processor must not keep a pointer to the status of a job that has ended.
        EXPECT_FALSE(conversionJobRunning());
        EXPECT_EQ(processor.runningJobStatus, nullptr);
    }

    fixtures::TempDir dir;
    // Collects the messages in the order they are reported. Most checks compare the full list, so
    // one extra message fails a test as surely as a missing one.
    fixtures::RecordingErrorSink errors;
};

} // namespace

TEST_F(JobRunner, EveryRangeEndsTheJob)
{
    // The range is cut to the document before rendering. With 3 pages, 2 to 9 renders 2 and 3,
    // while 5 to 9 leaves nothing. A last page of -1 runs to the end, so 4 pages give 1 to 4, and
    // a first page of 0 counts as 1.
    const std::tuple<const char*, int, int, int, int, std::vector<std::int32_t>> cases[] = {
        // what, pages, first, last, two columns, pages rendered
        {"one page", 3, 2, 2, 0, {2}},
        {"whole document", 3, 1, 3, 0, {1, 2, 3}},
        {"two columns", 3, 1, 3, 1, {1, 2, 3}},
        {"range beyond the document", 3, 2, 9, 0, {2, 3}},
        {"range wholly beyond the document", 3, 5, 9, 0, {}},
        {"last page unknown", 4, 1, -1, 0, {1, 2, 3, 4}},
        {"first after last", 5, 4, 2, 0, {}},
        {"first page 0 taken as 1", 2, 0, 2, 0, {1, 2}},
    };
    for (const auto& [what, pages, first, last, twoColumn, rendered] : cases) {
        SCOPED_TRACE(what);
        errors.clear();
        // An archive left by the case before would satisfy the check for existence below, or break
        // it for a range that gives no page.
        std::filesystem::remove(dir.file("out.cbz"));
        ConversionSettings settings = settingsFor("out.cbz", first, last);
        settings.twoColumn = twoColumn;
        fixtures::TestProcessor processor(u"doc.pdf", pages);
        // A range that gives no page at all fails rather than write an empty book.
        EXPECT_EQ(runConversionJob(processor, settings), rendered.empty() ? 1 : 0);
        EXPECT_EQ(processor.deliveredPages, rendered);
        EXPECT_EQ(errors.messages(),
                  rendered.empty() ? std::vector<std::string>{"Error: No pages were generated!\n"}
                                   : std::vector<std::string>{});
        EXPECT_EQ(std::filesystem::exists(dir.file("out.cbz")), !rendered.empty());
        expectJobGone(processor);
    }
}

TEST_F(JobRunner, RenderThatFailsBeforeTheFirstPageEndsWithItsStatus)
{
    fixtures::TestProcessor processor(u"doc.pdf", 5);
    processor.failBeforePage = 1;
    EXPECT_EQ(runConversionJob(processor, settingsFor("out.cbz", 1, 5)), 1);
    // at(0) throws when nothing was reported, so the test fails there and does not read past an
    // empty list.
    EXPECT_EQ(errors.messages().at(0), "Synthetic failure at page 1\n");
    expectJobGone(processor);
}

TEST_F(JobRunner, UnwritableOutputStopsBeforeAnyThreadAndLeavesNothing)
{
    fixtures::TestProcessor processor(u"doc.pdf", 2);
    // The parent folder does not exist and the job must not create it. The path is kept as a
    // string because the expected message repeats it in full.
    const std::string out = dir.file("missing/out.cbz").string();
    ConversionSettings settings = settingsFor("out.cbz", 1, 2);
    settings.outputPath = platform::fromUtf8(out);
    EXPECT_EQ(runConversionJob(processor, settings), 1);
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot write " + out + ": No such file or directory\n"});
    EXPECT_EQ(processor.delivered.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    errors.clear();
    // The second attempt reuses the processor and names the temporary folder itself as output.
    // Only the number of messages is checked here, not their wording.
    settings.outputPath = platform::fromUtf8(dir.path().string());
    EXPECT_EQ(runConversionJob(processor, settings), 1); // a folder is no output file
    EXPECT_EQ(errors.messages().size(), 1u);
    expectJobGone(processor);
}

TEST_F(JobRunner, UnreadableInputIsReported)
{
    fixtures::TestProcessor processor(u"doc.pdf", 2);
    ConversionSettings settings = settingsFor("out.cbz", 1, 2);
    const std::string in = dir.file("gone.pdf").string();
    settings.inputPath = platform::fromUtf8(in);
    EXPECT_EQ(runConversionJob(processor, settings), 1);
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot open file for reading: " + in + "\n"});
    // The input is opened before the output appears, or the output is taken away again: either way
    // a job without readable input leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.cbz")));
    expectJobGone(processor);
}

TEST_F(JobRunner, PreviewDoesNotRunWhileAConversionHoldsTheJobState)
{
    // A processor that holds its render until the preview has been tried.
    struct HeldProcessor : fixtures::TestProcessor
    {
        using TestProcessor::TestProcessor;
        // Signals first and waits second. In the other order the test would wait for started while
        // this thread waits for release, and neither could go on.
        std::int32_t render(std::int32_t first, std::int32_t last, const PageSink& sink) override
        {
            started.set_value();
            release.get_future().wait();
            return TestProcessor::render(first, last, sink);
        }
        // A promise can be set only once and hands out its future only once, so one HeldProcessor
        // serves for a single render.
        std::promise<void> started;
        std::promise<void> release;
    };
    HeldProcessor converting(u"doc.pdf", 2);
    const ConversionSettings settings = settingsFor("out.cbz", 1, 2);
    // The future is taken before the job starts, so the main thread does not touch the promise
    // object while the render thread is setting it.
    auto started = converting.started.get_future();
    // std::launch::async is needed: a deferred task would start only at job.get(), and
    // started.wait() would never return. The lambda refers to converting and settings, which
    // outlive the job because job.get() is called before they go out of scope.
    std::future<std::int32_t> job =
        std::async(std::launch::async, [&] { return runConversionJob(converting, settings); });
    started.wait();

    fixtures::TestProcessor previewed(u"doc.pdf", 2);
    // These checks use EXPECT on purpose of control flow: an ASSERT would return from the test
    // before release is set, and the destructor of job would then wait for a render that never
    // ends.
    EXPECT_TRUE(conversionJobRunning());
    EXPECT_EQ(runPreviewJob(previewed, settings, {}), jobStateBusy);
    EXPECT_EQ(previewed.delivered.load(), 0);

    // The release must come before job.get(), which blocks until the held render has finished.
    converting.release.set_value();
    EXPECT_EQ(job.get(), 0);
    EXPECT_EQ(converting.delivered.load(), 2);
    EXPECT_FALSE(conversionJobRunning());
    // The same preview that was refused now runs, which shows that the busy answer left neither
    // the job state nor the processor in use.
    EXPECT_EQ(runPreviewJob(previewed, settings, {}), 0);
    EXPECT_EQ(previewed.delivered.load(), 2);
    expectJobGone(converting);
}

TEST_F(JobRunner, SecondJobInTheProcessWritesTheSameArchive)
{
    ConversionSettings settings = settingsFor("book.cbz", 1, 4);
    settings.writeMetadata = false; // the page entries only
    std::string first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        fixtures::TestProcessor processor(u"doc.pdf", 4);
        // Counts the hook's calls. One call is expected for each page entry, so the number of
        // names must equal it exactly, while the 4 source pages only set a lower bound.
        std::int32_t hooked = 0;
        EXPECT_EQ(runConversionJob(processor,
                                   settings,
                                   [&](auto&&...) {
                                       ++hooked;
                                       return 0;
                                   }),
                  0);
        std::string comment;
        const auto names = zipEntries(dir.file("book.cbz"), comment);
        EXPECT_EQ(comment, "Generated From Tavrin");
        ASSERT_EQ(names.size(), static_cast<std::size_t>(hooked));
        ASSERT_GE(names.size(), 4u);
        for (std::size_t i = 0; i < names.size(); ++i) {
            char expected[32];
            // Entries are numbered from zero in the order they are stored, so the first is
            // page0000.png and the fourth page0003.png.
            std::snprintf(expected, sizeof expected, "page%04zu.png", i);
            EXPECT_EQ(names[i], expected);
        }
        // The comparison covers the whole file, entry headers included. Anything that differs
        // between two runs, such as a time taken from the clock, would make it fail.
        const std::string bytes = fixtures::readFile(dir.file("book.cbz"));
        if (run == 0) {
            first = bytes;
        } else {
            EXPECT_EQ(bytes, first); // no state of the first job leaks into the second
        }
        expectJobGone(processor);
    }
}

TEST_F(JobRunner, CancelDuringALongJobStopsItAndKeepsTheEarlierFile)
{
    fixtures::writeFile(dir.file("book.cbz"), "earlier book");
    fixtures::TestProcessor processor(u"doc.pdf", 60);
    std::int32_t hooked = 0;
    // The first two calls answer 0 and the third answers 2. Using >= rather than == keeps later
    // calls answering 2 as well, since pages already on their way may still reach the hook.
    const auto cancelAtThird = [&](auto&&...) { return ++hooked >= 3 ? 2 : 0; };
    EXPECT_EQ(runConversionJob(processor, settingsFor("book.cbz", 1, 60), cancelAtThird), 2);
    // How many pages are delivered before the stop arrives depends on the timing of the threads,
    // so the test asks only that the render ended short of 60.
    EXPECT_LT(processor.delivered.load(), 60);
    EXPECT_EQ(fixtures::readFile(dir.file("book.cbz")), "earlier book");
    // The two files are doc.pdf from settingsFor and the earlier book. A third would be a partly
    // written output that the cancelled job left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    EXPECT_TRUE(errors.messages().empty());
    expectJobGone(processor);
}

TEST_F(JobRunner, OutputsNamingNoFormatOrTheInputAreRefusedBeforeRendering)
{
    fixtures::writeFile(dir.file("doc.lrf"), "a book that is also the input");
    // The link has another name and another extension than its target, so comparing paths as text
    // would not find that writing to link.cbz would overwrite the input.
    std::filesystem::create_symlink(dir.file("doc.lrf"), dir.file("link.cbz"));
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"unknown extension",
         "out.txt",
         "Cannot recognize file extension for writing %! Known extensions: .lrf, .cbz, .zip, "
         ".epub or .pdf."},
        {"no extension",
         "out",
         "Cannot recognize file extension for writing %! Known extensions: .lrf, .cbz, .zip, "
         ".epub or .pdf."},
        {"the input itself", "doc.lrf", "Not converting @: its output % is the input itself."},
        {"the input through a link",
         "link.cbz",
         "Not converting @: its output % is the input itself."},
    };
    for (const auto& [what, outputName, message] : cases) {
        SCOPED_TRACE(what);
        errors.clear();
        ConversionSettings settings = settingsFor(outputName, 1, 2);
        // settingsFor points the input at doc.pdf, so it is replaced here. Without this line the
        // last two cases would name an output that differs from the input.
        settings.inputPath = platform::fromUtf8(dir.file("doc.lrf").string());
        fixtures::TestProcessor processor(u"doc.lrf", 2);
        EXPECT_EQ(runConversionJob(processor, settings), 1);
        EXPECT_EQ(processor.delivered.load(), 0);
        std::string expected = message;
        // The output path goes in for % and the input path for @. In the messages that have both,
        // @ stands before %, so the search for it meets the placeholder before any character of
        // the inserted path.
        expected.replace(expected.find('%'), 1, dir.file(outputName).string());
        if (const auto input = expected.find('@'); input != std::string::npos) {
            expected.replace(input, 1, dir.file("doc.lrf").string());
        }
        EXPECT_EQ(errors.messages(), std::vector<std::string>{expected});
        expectJobGone(processor);
    }
    // Refusing is not enough: opening the output for writing first would already have emptied the
    // input in the last two cases.
    EXPECT_EQ(fixtures::readFile(dir.file("doc.lrf")), "a book that is also the input");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
}

TEST_F(JobRunner, TheFinalExtensionChoosesTheFormatInAnyCase)
{
    fixtures::TestProcessor processor(u"doc.pdf", 2);
    EXPECT_EQ(runConversionJob(processor, settingsFor("Book.CBZ", 1, 2)), 0);
    std::string comment;
    // The count is a lower bound because metadata is left at its default here, and an archive may
    // then hold more than the page entries.
    EXPECT_GE(zipEntries(dir.file("Book.CBZ"), comment).size(), 2u);
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(JobRunner, ACancelFromAnotherThreadReachesTheRendererAndWins)
{
    // The renderer cancels the job itself midway, as a signal handler or the dialog would, then
    // fails: the job stays cancelled, and the renderer saw the cancel within its page.
    struct CancellingProcessor : fixtures::TestProcessor
    {
        using TestProcessor::TestProcessor;
        std::int32_t render(std::int32_t first, std::int32_t last, const PageSink& sink) override
        {
            for (std::int32_t page = first; page <= last; ++page) {
                const std::vector<unsigned char> white(16, 255);
                if (page == 3) {
                    // The join makes the cancel complete before abortRequested is asked, so the
                    // answer does not depend on how the threads are scheduled.
                    std::thread([] { cancelRunningJob(); }).join();
                    sawAbort = abortRequested();
                    // Pages 1 and 2 have been delivered by now. The failure is reported after the
                    // cancel, and the job must still return 2 and not the renderer's own status.
                    return reportError(u"A failure after the cancel\n");
                }
                sink(page, white.data(), 4, 4, 4, 1);
            }
            return 0;
        }
        bool sawAbort = false;
    };
    fixtures::writeFile(dir.file("book.cbz"), "earlier book");
    CancellingProcessor processor(u"doc.pdf", 9);
    EXPECT_EQ(runConversionJob(processor, settingsFor("book.cbz", 1, 9)), 2);
    EXPECT_TRUE(processor.sawAbort);
    EXPECT_EQ(fixtures::readFile(dir.file("book.cbz")), "earlier book");
    cancelRunningJob(); // no job runs: nothing happens
    expectJobGone(processor);
}

TEST_F(JobRunner, ACancelAfterTheBookReplacedTheOutputLeavesTheJobSucceeded)
{
    // The renderer delivers the last page, which finishes the job and commits the book on
    // another thread, then cancels as a signal arriving just then would, before the job returns.
    struct LateCancellingProcessor : fixtures::TestProcessor
    {
        using TestProcessor::TestProcessor;
        std::int32_t render(std::int32_t first, std::int32_t last, const PageSink& sink) override
        {
            const std::int32_t result = TestProcessor::render(first, last, sink);
            // The deadline turns a book that is never committed into a failed check after 20
            // seconds, where the loop would otherwise run for ever.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // A changed content is the sign that the new book has taken the place of the old one.
            // Only then is the cancel late enough for this test.
            while (fixtures::readFile(book) == "earlier book" &&
                   std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            cancelRunningJob();
            return result;
        }
        std::filesystem::path book;
    };
    // One worker and three are both tried, since the thread that finishes the last page need not
    // be the same one in the two setups.
    for (const std::int32_t workers : {1, 3}) {
        SCOPED_TRACE(workers);
        // The old content has to be put back for each run. Otherwise the second render would find
        // the first run's book, leave its loop at once and cancel before its own commit.
        fixtures::writeFile(dir.file("book.cbz"), "earlier book");
        LateCancellingProcessor processor(u"doc.pdf", 3);
        processor.book = dir.file("book.cbz");
        ConversionSettings settings = settingsFor("book.cbz", 1, 3);
        settings.workerCount = workers;
        EXPECT_EQ(runConversionJob(processor, settings), 0);
        std::string comment;
        EXPECT_GE(zipEntries(dir.file("book.cbz"), comment).size(), 3u);
        EXPECT_TRUE(errors.messages().empty());
        expectJobGone(processor);
    }
}

TEST_F(JobRunner, PagesAnLrfCannotHoldAreRefusedBeforeRendering)
{
    // Written once, before the loop, so the accepted case has to stay last: it replaces this file,
    // and a refused case after it would no longer find the earlier text.
    fixtures::writeFile(dir.file("book.lrf"), "earlier book");
    // The size as the user gives it is the size of the stored page, whatever the rotation.
    const std::tuple<std::int32_t, std::int32_t, std::int32_t, bool> cases[] = {
        {0, 601, 754, false}, {-90, 601, 754, false}, {90, 584, 801, false}, {-90, 600, 800, true}};
    for (const auto& [rotation, width, height, accepted] : cases) {
        SCOPED_TRACE(std::to_string(rotation) + " " + std::to_string(width));
        errors.clear();
        ConversionSettings settings = settingsFor("book.lrf", 1, 1);
        settings.rotation = rotation;
        settings.pageWidth = width;
        settings.pageHeight = height;
        fixtures::TestProcessor processor(u"doc.pdf", 1);
        EXPECT_EQ(runConversionJob(processor, settings), accepted ? 0 : 1);
        EXPECT_EQ(processor.delivered.load(), accepted ? 1 : 0);
        if (!accepted) {
            // The message names the size as it was set, 601 x 754 also for a rotation of -90, and
            // not the sides exchanged. The case of exactly 600 x 800 shows that the limit itself
            // is allowed.
            EXPECT_EQ(errors.messages(),
                      std::vector<std::string>{
                          "An LRF book holds pages of at most 600 x 800 pixels; " +
                          std::to_string(width) + " x " + std::to_string(height) +
                          " is too large. Choose a smaller page size or another format (.cbz).\n"});
            EXPECT_EQ(fixtures::readFile(dir.file("book.lrf")), "earlier book");
        }
    }
}
