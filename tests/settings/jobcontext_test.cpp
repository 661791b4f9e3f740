/*
 * Checks how settings become a JobContext: the page is turned with the rotation, an outputter is
 * picked from the output path, and the job's status is kept. No document is converted; the
 * contexts are built, inspected and dropped.
 */
#include "settings/jobcontext.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "output/lrf/lrfoutputter.h"
#include "output/zipoutputter.h"
#include "tests/fixtures/testsupport.h"

TEST(BuildJobContext, DerivesTheJobValues)
{
    ConversionSettings settings = defaultSettings();
    settings.whiteTolerance = 0.2f;
    // A quarter turn either way swaps 584x754 to 754x584; 0 and 180 keep it. The same settings are
    // passed each time, so a swap made in them instead of in the job's own copy would break the 90
    // case after the -90 one.
    const std::tuple<int, int, int> rotations[] = {
        {-90, 754, 584}, {90, 754, 584}, {180, 584, 754}, {0, 584, 754}};
    for (const auto& [rotation, width, height] : rotations) {
        SCOPED_TRACE(rotation);
        settings.rotation = rotation;
        const auto job = buildJobContext(settings, {}, false);
        EXPECT_EQ(job->settings.pageWidth, width);
        EXPECT_EQ(job->settings.pageHeight, height);
        EXPECT_EQ(job->settings.whiteTolerance, 0.21f);
        EXPECT_EQ(job->pendingPage.width(), 0u);
        EXPECT_FALSE(job->thumbnail);
    }
}

TEST(JobContext, KeepsTheFirstNonZeroStatus)
{
    const std::tuple<const char*, std::vector<std::int32_t>, std::int32_t> cases[] = {
        {"a cancel followed by a failure stays a cancel", {0, 2, 1}, 2},
        {"a failure followed by a cancel stays a failure", {1, 0, 2}, 1},
        {"zeros change nothing", {0, 0}, 0},
    };
    for (const auto& [what, statuses, expected] : cases) {
        SCOPED_TRACE(what);
        // The status starts at zero; {0, 2, 1} takes 2 at the second step, and the later 1 no
        // longer replaces it.
        JobContext job;
        for (const std::int32_t status : statuses) {
            job.setStatus(status);
        }
        EXPECT_EQ(job.currentStatus(), expected);
    }
}

TEST(BuildJobContext, MakesTheOutputterOfAConversionOnly)
{
    fixtures::TempDir dir;
    ConversionSettings settings = defaultSettings();
    // Each check below uses the returned context as a temporary, so it is destroyed before the
    // folder is inspected at the end.
    const auto make = [&](const std::string& name, bool writeOutput) {
        settings.outputPath = platform::fromUtf8(dir.file(name).string());
        return buildJobContext(settings, {}, writeOutput);
    };
    // The cast gives null both for a missing outputter and for one of the wrong type, so one check
    // covers both.
    EXPECT_NE(dynamic_cast<ZipOutputter*>(make("a.cbz", true)->outputter.get()), nullptr);
    EXPECT_NE(dynamic_cast<ZipOutputter*>(make("a.zip", true)->outputter.get()), nullptr);
    EXPECT_NE(dynamic_cast<LrfOutputter*>(make("a.lrf", true)->outputter.get()), nullptr);
    // The final extension of the file name decides, in any case.
    EXPECT_NE(dynamic_cast<ZipOutputter*>(make("x.lrf.d/a.zip", true)->outputter.get()), nullptr);
    EXPECT_NE(dynamic_cast<LrfOutputter*>(make("a.LRF", true)->outputter.get()), nullptr);
    EXPECT_NE(dynamic_cast<ZipOutputter*>(make("a.Cbz", true)->outputter.get()), nullptr);
    EXPECT_EQ(make("a.txt", true)->outputter, nullptr);
    EXPECT_EQ(make("a.lrf.txt", true)->outputter, nullptr);
    EXPECT_EQ(make("lrf", true)->outputter, nullptr);
    EXPECT_EQ(make("a.cbz", false)->outputter, nullptr);
    // An unfinished archive leaves nothing behind when the context goes.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
