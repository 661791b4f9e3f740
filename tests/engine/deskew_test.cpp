/*
 * Checks skew measuring and levelling against synthetic pages whose tilt is known exactly.
 * textPage draws the input, measure hands it to measureSkew, and the tests compare the kind and
 * angle that come back. The levelling test feeds the result of levelledRaster into measure again,
 * so it depends on the measuring being right. The last test runs deskewForJob, where the job's
 * settings decide whether a page is turned and whether a message is given.
 */
#include "engine/deskew.h"

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

namespace {

constexpr int pageWidth = 600;
constexpr int pageHeight = 800;

// A scanned page of text: lines of words (ink 20 on paper 230) rising to the right at degrees,
// each line 10 pixels thick on a pitch of 24, words 30 pixels long with gaps, margins of 60.
std::vector<unsigned char> textPage(double degrees, int bytesPerPixel = 1)
{
    // With a positive slope y must fall as x grows to stay on the same line, and rows count
    // downwards, so the line rises to the right.
    const double slope = std::tan(degrees * std::numbers::pi / 180.0);
    std::vector<unsigned char> page(
        static_cast<std::size_t>(pageWidth) * pageHeight * bytesPerPixel, 230);
    for (int y = 0; y < pageHeight; ++y) {
        for (int x = 60; x < pageWidth - 60; ++x) {
            // Along a line y + x * slope is the same; the words follow x.
            const double across = y + (x - pageWidth / 2.0) * slope - 80.0;
            const int line = static_cast<int>(std::floor(across / 24.0));
            const bool ink =
                line >= 0 && line < 26 && across - line * 24.0 < 10.0 && (x / 30 + line) % 5 != 4;
            if (ink) {
                for (int k = 0; k < bytesPerPixel; ++k) {
                    page[(static_cast<std::size_t>(y) * pageWidth + x) * bytesPerPixel + k] = 20;
                }
            }
        }
    }
    return page;
}

Skew measure(const std::vector<unsigned char>& page, int bytesPerPixel = 1)
{
    // The rows are packed without padding, so bytesPerPixel must be the value the page was drawn
    // with or the stride will not fit the buffer.
    return measureSkew(
        page.data(), pageWidth, pageHeight, pageWidth * bytesPerPixel, bytesPerPixel);
}

} // namespace

TEST(MeasureSkew, FindsTheTiltOfTextLinesToATenthOfADegree)
{
    // Both signs occur, so an angle of the wrong sign fails. The steep pages must still be
    // measured to the same tolerance, although their kind is beyond.
    const std::tuple<double, SkewKind> cases[] = {
        {0.0, SkewKind::within},
        {0.4, SkewKind::within},
        {-1.3, SkewKind::within},
        {3.7, SkewKind::within},
        {-4.9, SkewKind::within},
        {12.0, SkewKind::beyond},
        {-30.0, SkewKind::beyond},
    };
    for (const auto& [degrees, kind] : cases) {
        SCOPED_TRACE(degrees);
        const Skew skew = measure(textPage(degrees));
        EXPECT_EQ(skew.kind, kind);
        EXPECT_NEAR(skew.angle, degrees, 0.1);
    }
    const Skew colour = measure(textPage(-2.2, 3), 3);
    EXPECT_EQ(colour.kind, SkewKind::within);
    EXPECT_NEAR(colour.angle, -2.2, 0.1);
}

TEST(MeasureSkew, FindsNoLinesOnPagesWithoutText)
{
    std::vector<unsigned char> gradient(static_cast<std::size_t>(pageWidth) * pageHeight);
    for (std::size_t i = 0; i < gradient.size(); ++i) {
        // i / pageWidth is the row, so grey changes only downwards: row 0 holds 0, row 400 holds
        // 127 and row 799 holds 254. The multiplication has to come before the division by
        // pageHeight, since 255 / 800 is 0 in integers.
        gradient[i] = static_cast<unsigned char>(i / pageWidth * 255 / pageHeight);
    }
    const std::tuple<const char*, std::vector<unsigned char>> cases[] = {
        {"all white", std::vector<unsigned char>(gradient.size(), 255)},
        {"all black", std::vector<unsigned char>(gradient.size(), 0)},
        {"one grey", std::vector<unsigned char>(gradient.size(), 128)},
        {"a gradient", gradient},
    };
    for (const auto& [what, page] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(measure(page).kind, SkewKind::none);
    }
    // One pixel wide and four high: there is contrast between the rows, but no width along which a
    // line could run.
    const unsigned char tiny[4] = {0, 255, 255, 0};
    EXPECT_EQ(measureSkew(tiny, 1, 4, 1, 1).kind, SkewKind::none);
}

TEST(LevelledRaster, TurnsTheLinesLevelWithWhiteCorners)
{
    for (const int bytesPerPixel : {1, 3}) {
        SCOPED_TRACE(bytesPerPixel);
        const std::vector<unsigned char> tilted = textPage(2.5, bytesPerPixel);
        const std::vector<unsigned char> level = levelledRaster(
            tilted.data(), pageWidth, pageHeight, pageWidth * bytesPerPixel, bytesPerPixel, 2.5);
        ASSERT_EQ(level.size(), tilted.size());
        // A turn in the wrong direction would leave about 5 degrees instead of 0 and fail here.
        const Skew skew = measure(level, bytesPerPixel);
        EXPECT_EQ(skew.kind, SkewKind::within);
        EXPECT_NEAR(skew.angle, 0.0, 0.05);
    }
    // A black page turned: its corners are uncovered and white, its middle stays black.
    const std::vector<unsigned char> black(static_cast<std::size_t>(pageWidth) * pageHeight, 0);
    const std::vector<unsigned char> turned =
        levelledRaster(black.data(), pageWidth, pageHeight, pageWidth, 1, 4.0);
    EXPECT_EQ(turned.front(), 255);
    EXPECT_EQ(turned.back(), 255);
    // The index is row 400, column 300, next to the centre of the page.
    EXPECT_EQ(turned[pageWidth * pageHeight / 2 + pageWidth / 2], 0);
    // No turn copies the page as it is.
    const std::vector<unsigned char> page = textPage(1.0);
    EXPECT_EQ(levelledRaster(page.data(), pageWidth, pageHeight, pageWidth, 1, 0.0), page);
}

TEST(DeskewForJob, LevelsTiltedPagesAndReportsPagesTurnedTooFarOncePerConversion)
{
    fixtures::RecordingErrorSink errors;
    JobContext job;
    job.settings.deskew = true;
    job.writeOutput = true;
    const std::vector<unsigned char> tilted = textPage(-0.8);
    const std::vector<unsigned char> level = textPage(0.0);
    const std::vector<unsigned char> sideways = textPage(30.0);
    // page, raster, turned
    const std::tuple<std::int32_t, const std::vector<unsigned char>*, bool> cases[] = {
        {1, &tilted, true},
        {2, &level, false},
        {3, &sideways, false},
        {4, &sideways, false},
    };
    for (const auto& [page, raster, turns] : cases) {
        SCOPED_TRACE(page);
        const unsigned char* pixels = raster->data();
        std::int32_t rowStride = pageWidth;
        std::vector<unsigned char> levelled;
        // pixels and rowStride are passed in and may be changed. After a turn pixels points into
        // levelled, so levelled must live as long as pixels is read.
        deskewForJob(job, page, pixels, pageWidth, pageHeight, rowStride, 1, levelled);
        EXPECT_EQ(pixels != raster->data(), turns);
        EXPECT_EQ(pixels == levelled.data(), turns);
        EXPECT_EQ(rowStride, pageWidth);
    }
    // Pages 3 and 4 are tilted alike, yet a single message is expected and it names the first of
    // them.
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Page 3 is turned more than 5 degrees and is left as it "
                                       "is; so is any other page turned as far\n"});
    // Leaving a page unturned does not count as a failure of the job.
    EXPECT_EQ(job.currentStatus(), 0);

    // A preview turns the same pages and says nothing.
    JobContext preview;
    // Unlike job above, writeOutput is not set here, and that is what makes this job a preview.
    preview.settings.deskew = true;
    errors.clear();
    const unsigned char* shown = sideways.data();
    std::int32_t shownStride = pageWidth;
    std::vector<unsigned char> unused;
    deskewForJob(preview, 1, shown, pageWidth, pageHeight, shownStride, 1, unused);
    EXPECT_EQ(shown, sideways.data());
    EXPECT_TRUE(errors.messages().empty());

    // Without the setting nothing is measured or turned.
    job.settings.deskew = false;
    // This is the raster that was turned as page 1, so the setting alone accounts for the
    // different result.
    const unsigned char* pixels = tilted.data();
    std::int32_t rowStride = pageWidth;
    std::vector<unsigned char> levelled;
    deskewForJob(job, 5, pixels, pageWidth, pageHeight, rowStride, 1, levelled);
    EXPECT_EQ(pixels, tilted.data());
    EXPECT_TRUE(levelled.empty());
}
