/*
 * Runs conversion jobs with different numbers of workers and checks that the result doesn't depend
 * on that number. One helper converts real sample files through the processor made for them and
 * returns the output's bytes; the other only fills in settings for a synthetic processor, whose
 * pages can be held back or made to fail. Both kinds of job go through runConversionJob, whose
 * per-page hook records the order of pages or cancels. Outcomes are read from the job's status,
 * the hook's record, the processor's counters and the files left in the temporary directory.
 */
#include "engine/parallelrun.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/jobrunner.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/djvufixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testprocessor.h"
#include "tests/fixtures/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Google Test builds a new fixture for each test, so files and recorded errors don't pass from one
// test to the next. Loops inside a test do share them.
class ParallelRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The book's id and date come from this instead of the clock: LRF books compare too.
        ::setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    }
    // The variable belongs to the whole process, so tests run later would otherwise see it too.
    void TearDown() override { ::unsetenv("SOURCE_DATE_EPOCH"); }

    // The bytes a conversion of input with the named profile writes to outputName.
    std::string convert(const fs::path& input,
                        const std::u16string& profile,
                        const std::string& outputName,
                        std::int32_t workers,
                        std::vector<std::int32_t>* hookedPages = nullptr)
    {
        ConversionSettings settings = defaultSettings();
        applyProfile(settings, *findProfile(profile));
        // Small pages keep the table quick under the sanitizers; the order of work is the same.
        settings.pageWidth = 240;
        settings.pageHeight = 320;
        const std::u16string path = platform::fromUtf8(input.string());
        auto processor = createDocProcessor(path, settings);
        EXPECT_NE(processor, nullptr);
        if (!processor) {
            return {};
        }
        chooseInputDocument(settings, path, *processor);
        settings.outputPath = platform::fromUtf8(dir.file(outputName).string());
        settings.workerCount = workers;
        prepareForConversion(*processor, settings);
        // Set after prepareForConversion, so that this is the scale the job starts with.
        processor->renderScale = 1.0f;
        const std::int32_t status = runConversionJob(
            *processor,
            settings,
            [&](const ConversionSettings&, std::int32_t source, std::int32_t, gdImageStruct*) {
                // The vector is filled without a lock, so these tests count on hook calls that
                // don't overlap.
                if (hookedPages != nullptr) {
                    hookedPages->push_back(source);
                }
                return 0;
            });
        EXPECT_EQ(status, 0);
        // Runs with the same outputName write to the same path, so the bytes are read out before
        // the next run replaces them.
        return fixtures::readFile(dir.file(outputName));
    }

    // Settings for a job on a TestProcessor. The doc.pdf written here holds no PDF, since page
    // count and size come from the processor's constructor, but it does count as one of the
    // directory's entries in the tests below.
    ConversionSettings settingsFor(const std::string& outputName, std::int32_t workers)
    {
        ConversionSettings settings = defaultSettings();
        fixtures::writeFile(dir.file("doc.pdf"), "synthetic");
        settings.inputPath = platform::fromUtf8(dir.file("doc.pdf").string());
        settings.outputPath = platform::fromUtf8(dir.file(outputName).string());
        settings.workerCount = workers;
        settings.pageWidth = 240; // small pages keep the jobs quick under the sanitizers
        settings.pageHeight = 320;
        return settings;
    }

    fixtures::TempDir dir;
    fixtures::RecordingErrorSink errors;
};

} // namespace

TEST_F(ParallelRun, WritesTheSameBytesWhateverTheNumberOfWorkers)
{
    fixtures::writeSamplePdf(dir.file("sample.pdf"));
    std::vector<fs::path> djvuPages;
    // The pages differ (250, 290, 330 and 370 as the first size), so that pages put in the wrong
    // order can show in the bytes.
    for (int i = 0; i < 4; ++i) {
        djvuPages.push_back(fixtures::makeBitonalDjvu(
            dir.file("p" + std::to_string(i) + ".djvu"), 250 + 40 * i, 350, 30 * (i + 1)));
    }
    const fs::path djvu = fixtures::bundleDjvu(dir.file("book.djvu"), djvuPages);
    std::vector<fixtures::ZipEntrySpec> pictures;
    // Sizes run from 150 by 250 to 538 by 126, so the pictures go from upright to wide.
    for (int i = 0; i < 5; ++i) {
        pictures.push_back({"p" + std::to_string(i) + ".png",
                            fixtures::pngPicture(150 + 97 * i, 250 - 31 * i, 40 * i, 90, 200)});
    }
    fixtures::writeZip(dir.file("comic.cbz"), pictures);

    const std::tuple<fs::path, std::u16string, std::string> cases[] = {
        {dir.file("sample.pdf"), u"landscape", "out.lrf"},
        {dir.file("sample.pdf"), u"2col", "out.cbz"},
        {dir.file("sample.pdf"), u"fit truecolor", "out.lrf"},
        {dir.file("sample.pdf"), u"reflow", "out.cbz"},
        {djvu, u"portrait", "out.cbz"},
        {dir.file("comic.cbz"), u"comic-landscape", "out.lrf"},
    };
    for (const auto& [input, profile, outputName] : cases) {
        SCOPED_TRACE(input.filename().string() + " " + platform::toUtf8(profile) + " " +
                     outputName);
        std::vector<std::int32_t> onePage;
        const std::string one = convert(input, profile, outputName, 1, &onePage);
        // convert returns an empty string when there is no processor; without this stop, two
        // failed conversions would compare as equal.
        ASSERT_FALSE(one.empty());
        // Eight workers are more than the four DjVu pages or the five pictures, so some cases have
        // workers to spare.
        for (const std::int32_t workers : {3, 8}) {
            SCOPED_TRACE(workers);
            std::vector<std::int32_t> hooked;
            EXPECT_EQ(convert(input, profile, outputName, workers, &hooked), one);
            EXPECT_EQ(hooked, onePage); // progress in page order
        }
    }
    EXPECT_TRUE(errors.messages().empty());
}

// Each range is clipped to the document: pages 2 to 9 of 3 give 2 and 3. When nothing is left the
// job must still end, with status 1 and no output file.
TEST_F(ParallelRun, EveryRangeEndsTheJobWithAnyNumberOfWorkers)
{
    const std::tuple<const char*, int, int, int, std::vector<std::int32_t>> cases[] = {
        // what, pages, first, last, pages rendered
        {"one page", 3, 2, 2, {2}},
        {"whole document", 7, 1, 7, {1, 2, 3, 4, 5, 6, 7}},
        {"range beyond the document", 3, 2, 9, {2, 3}},
        {"range wholly beyond the document", 3, 5, 9, {}},
        {"last page unknown", 4, 1, -1, {1, 2, 3, 4}},
        {"first after last", 5, 4, 2, {}},
        {"first page 0 taken as 1", 2, 0, 2, {1, 2}},
    };
    for (const std::int32_t workers : {2, 5}) {
        for (const auto& [what, pages, first, last, rendered] : cases) {
            SCOPED_TRACE(std::string(what) + ", workers " + std::to_string(workers));
            errors.clear();
            // A file left by the case before would make an empty range look as if it had written
            // one.
            fs::remove(dir.file("out.cbz"));
            ConversionSettings settings = settingsFor("out.cbz", workers);
            settings.firstPage = first;
            settings.lastPage = last;
            fixtures::TestProcessor processor(u"doc.pdf", pages, 300, 400);
            processor.reopenable = true;
            EXPECT_EQ(runConversionJob(processor, settings), rendered.empty() ? 1 : 0);
            EXPECT_EQ(processor.sortedDeliveredPages(), rendered);
            EXPECT_EQ(fs::exists(dir.file("out.cbz")), !rendered.empty());
            // Must hold after status 1 as well as after success.
            EXPECT_FALSE(conversionJobRunning());
        }
    }
}

TEST_F(ParallelRun, PagesRenderedOutOfOrderReachTheOutputInOrder)
{
    // Page 2 waits until pages 3 and 4 are rendered, so the workers deliver 3 and 4 first.
    std::mutex mutex;
    std::condition_variable changed;
    int laterPages = 0;
    fixtures::TestProcessor processor(u"doc.pdf", 6, 300, 400);
    processor.reopenable = true;
    // The hook runs on the workers' threads, so the mutex guards laterPages.
    processor.beforePage = [&](std::int32_t page) {
        std::unique_lock lock(mutex);
        if (page == 2) {
            // The condition is tested before waiting, so it doesn't matter if pages 3 and 4 both
            // came by before page 2 got here.
            changed.wait(lock, [&] { return laterPages == 2; });
        } else if (page == 3 || page == 4) {
            ++laterPages;
            changed.notify_all();
        }
    };
    ConversionSettings settings = settingsFor("out.cbz", 4);
    settings.firstPage = 1;
    settings.lastPage = 6;
    std::vector<std::int32_t> hooked;
    EXPECT_EQ(
        runConversionJob(
            processor,
            settings,
            [&](const ConversionSettings&, std::int32_t source, std::int32_t, gdImageStruct*) {
                hooked.push_back(source);
                return 0;
            }),
        0);
    EXPECT_GE(processor.opened.load(), 3);
    std::vector<std::int32_t> delivered;
    {
        delivered = processor.sortedDeliveredPages();
    }
    // This list is sorted, so it shows only which pages were delivered; the order is checked
    // through the hook.
    EXPECT_EQ(delivered, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(std::is_sorted(hooked.begin(), hooked.end()));
    EXPECT_EQ(hooked.front(), 1);
    EXPECT_EQ(hooked.back(), 6);

    // The same pages from one worker make the same archive.
    const std::string parallel = fixtures::readFile(dir.file("out.cbz"));
    // With one worker, page 2 would wait for pages that nobody else could start, and the job would
    // hang.
    processor.beforePage = nullptr;
    settings.workerCount = 1;
    EXPECT_EQ(runConversionJob(processor, settings), 0);
    EXPECT_EQ(fixtures::readFile(dir.file("out.cbz")), parallel);
}

TEST_F(ParallelRun, AFailureInOneWorkerEndsTheJobWhileOthersRun)
{
    // Stands at the job's output path, to show that a failed job leaves an existing file as it
    // was.
    fixtures::writeFile(dir.file("book.cbz"), "earlier book");
    fixtures::TestProcessor processor(u"doc.pdf", 40, 300, 400);
    processor.reopenable = true;
    processor.failBeforePage = 9;
    ConversionSettings settings = settingsFor("book.cbz", 4);
    settings.firstPage = 1;
    settings.lastPage = 40;
    EXPECT_EQ(runConversionJob(processor, settings), 1);
    // Exactly one message is expected, though four workers were running.
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Synthetic failure at page 9\n"});
    EXPECT_LT(processor.delivered.load(), 40);
    EXPECT_EQ(fixtures::readFile(dir.file("book.cbz")), "earlier book");
    // The two entries are doc.pdf and book.cbz, so no partial output is left behind. The empty
    // braces make the end iterator.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
    EXPECT_FALSE(conversionJobRunning());
}

TEST_F(ParallelRun, ACancelStopsEveryWorkerAndKeepsTheEarlierFile)
{
    fixtures::writeFile(dir.file("book.cbz"), "earlier book");
    for (const bool reopenable : {true, false}) {
        SCOPED_TRACE(reopenable ? "several renderers" : "one renderer and the pool");
        fixtures::TestProcessor processor(u"doc.pdf", 200, 300, 400);
        processor.reopenable = reopenable;
        ConversionSettings settings = settingsFor("book.cbz", 6);
        settings.firstPage = 1;
        settings.lastPage = 200;
        std::int32_t hooked = 0;
        // Returns 0, 0 and then 2; the nonzero value ends the job and comes back as its status.
        const auto cancelAtThird = [&](auto&&...) { return ++hooked >= 3 ? 2 : 0; };
        EXPECT_EQ(runConversionJob(processor, settings, cancelAtThird), 2);
        EXPECT_EQ(hooked, 3); // nothing is written after the cancel
        // Workers may render ahead of the hook, so more than three pages can be delivered; the
        // check asks only that the job stopped short of all 200.
        EXPECT_LT(processor.delivered.load(), 200);
        EXPECT_EQ(fixtures::readFile(dir.file("book.cbz")), "earlier book");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
        // Unlike a failure, a cancel reports no error.
        EXPECT_TRUE(errors.messages().empty());
    }
}
