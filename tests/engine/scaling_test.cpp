/*
 * Checks how a page image gets its size and its ink. The stage tests wrap an image in a StageItem
 * with item(), pass it with the job of a JobScope to stage1 or stage2, and examine the image that
 * comes back. stage1 enlarges narrow images to twice the page width and thickens dark parts;
 * stage2 then fits an image to the page and pads it with white to the full width. resizeImage and
 * erodeImage are also called directly; both change their argument in place, so the tests copy the
 * image first where they need the old pixels.
 */
#include "engine/scaling.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "settings/conversionsettings.h"
#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::Image;

// Key 6 stands for page 3: keys go up by two per page, which is why the refusal message below
// names page 3.
StageItem item(Image image)
{
    return StageItem{6, std::move(image), false, {}, {}, {}};
}

} // namespace

TEST(Stage1, UpscalesToTwiceThePageWidthOnly)
{
    // The page is 584 wide, so the target is 1168 and the height grows by the same factor: 1500 x
    // 1168 / 1000 = 1752. A fraction rounds up: 1000 x 1168 / 999 = 1169.17 gives 1170.
    const std::tuple<const char*, int, int, int, int> cases[] = {
        {"1000 x 1500 grows to 1168 x 1752", 1000, 1500, 1168, 1752},
        {"2000 wide stays", 2000, 1500, 2000, 1500},
        {"exactly 1168 wide stays", 1168, 10, 1168, 10},
        {"the height is a single-precision ceiling", 999, 1000, 1168, 1170},
    };
    fixtures::JobScope scope(fixtures::plainSettings(), false);
    for (const auto& [what, w, h, newW, newH] : cases) {
        SCOPED_TRACE(what);
        const StageItem out = stage1(*scope.job, item(Image(w, h, 1, 3, 100)));
        EXPECT_EQ(out.key, 6);
        EXPECT_EQ(out.image.width(), newW);
        EXPECT_EQ(out.image.height(), newH);
        EXPECT_EQ(out.image.spectrum(), 3);
        EXPECT_EQ(out.image.min(), 100); // a uniform grey stays that grey
        EXPECT_EQ(out.image.max(), 100);
    }
}

TEST(Stage1, ThickensByErosion)
{
    // An n x n window spreads the one dark pixel at (10, 10) into an n x n square, both corners
    // included. An even size cannot be centred, and the extra row and column go to the top and
    // left: 4 covers 8 to 11.
    const std::tuple<int, int, int, int, int> cases[] = {
        // thicken, then the dark square's corners: x0, y0, x1, y1
        {1, 10, 10, 10, 10},
        {2, 9, 9, 10, 10},
        {3, 9, 9, 11, 11},
        {4, 8, 8, 11, 11},
    };
    for (const auto& [thicken, x0, y0, x1, y1] : cases) {
        SCOPED_TRACE(thicken);
        ConversionSettings settings = fixtures::plainSettings();
        settings.thicken = thicken;
        settings.pageWidth = 10; // 20 columns: no resampling
        fixtures::JobScope scope(settings, false);
        Image image(20, 20, 1, 1, 255);
        image(10, 10) = 0;
        const Image out = stage1(*scope.job, item(image)).image;
        Image expected(20, 20, 1, 1, 255);
        expected.draw_rectangle(x0, y0, x1, y1, std::array<unsigned char, 1>{0}.data());
        EXPECT_EQ(out, expected);
    }
}

TEST(Stage1, RefusesAnUpscaleBeyondTheSampleLimit)
{
    // The sink is not handed to the job, so it has to exist before stage1 runs to catch the
    // message.
    fixtures::RecordingErrorSink errors;
    fixtures::JobScope scope(fixtures::plainSettings(), false);
    // One column of a tall page would grow to 1168 x 233600000.
    const StageItem out = stage1(*scope.job, item(Image(1, 200000, 1, 1, 0)));
    EXPECT_TRUE(out.image.is_empty());
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Page 3: its content of 1x200000 pixels would grow to "
                                       "1168x233600000 pixels, which is too large; it is left "
                                       "out.\n"});
}

TEST(Stage2, FitsByTheScaleModeAndWidensWithWhite)
{
    struct Case
    {
        const char* what;
        int mode;
        bool stretch;
        int w;
        int h;
        int newW; // the fitted width before widening
        int newH;
    };
    // The page takes 584 columns and 754 rows, and a fitted width rounds up. Fit to page: 1168 x
    // 1752 would be 876 rows high at full width, so the height drops to 754 and the width to 1168
    // x 754 / 1752 = 502.67, thus 503. Fit to height: 2336 x 1168 would need 1508 columns and is
    // held to 584 while its height stays 754.
    const Case cases[] = {
        {"fit to width", 0, false, 1168, 1752, 584, 876},
        {"fit to width of a 2000 wide image", 0, false, 2000, 1000, 584, 292},
        {"fit to page", 1, false, 1168, 1752, 503, 754},
        {"fit to page, stretched", 1, true, 1168, 1752, 584, 754},
        {"fit to page of a short image is fit to width", 1, false, 1168, 584, 584, 292},
        {"fit to height of a wide image is clamped", 2, false, 2336, 1168, 584, 754},
        {"fit to height of a narrow image", 2, false, 1168, 3504, 252, 754},
        {"fit to 2xheight of a narrow image", 3, false, 1168, 3504, 503, 1508},
        {"an unknown mode fits to width", 7, false, 1168, 1752, 584, 876},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionSettings settings = fixtures::plainSettings();
        settings.scaleMode = c.mode;
        settings.stretch = c.stretch;
        fixtures::JobScope scope(settings, false);
        const Image out = stage2(*scope.job, item(Image(c.w, c.h, 1, 1, 0))).image;
        EXPECT_EQ(out.width(), 584);
        EXPECT_EQ(out.height(), c.newH);
        // The fitted part keeps the dark grey; the white reaches the bottom of the image.
        EXPECT_EQ(out.get_crop(0, 0, c.newW - 1, c.newH - 1).max(), 0);
        // At the full 584 columns there is no padding strip to look at.
        if (c.newW < 584) {
            EXPECT_EQ(out.get_crop(c.newW, 0, 583, c.newH - 1).min(), 255);
        }
    }
}

TEST(ResizeImage, EveryFilterChoiceIsAKernelOfTheResampler)
{
    for (std::size_t index = 0; index < filterChoices.size(); ++index) {
        SCOPED_TRACE(filterChoices[index]);
        fixtures::RecordingErrorSink errors;
        // Going from 10 x 7 to 23 x 4 enlarges across and shrinks down in one call, and a flat
        // grey must survive both.
        Image flat(10, 7, 1, 1, 128);
        EXPECT_EQ(resizeImage(flat, 23, 4, static_cast<std::int32_t>(index)), 0);
        EXPECT_EQ(flat.min(), 128);
        EXPECT_EQ(flat.max(), 128);
        EXPECT_TRUE(errors.diagnostics().empty());
    }
}

TEST(ResizeImage, ResamplesThroughTheChosenFilter)
{
    // A sharp edge: a cardinal kernel copies it at the same size, a smoothing one does not.
    Image edge(8, 4, 1, 1, 0);
    edge.draw_rectangle(4, 0, 7, 3, std::array<unsigned char, 1>{255}.data());
    Image copied = edge;
    EXPECT_EQ(resizeImage(copied, 8, 4, 0), 0); // lanczos
    EXPECT_EQ(copied, edge);
    Image smoothed = edge;
    // The size is unchanged here too, so a shortcut that returned early for equal sizes would fail
    // the check that the edge was smoothed.
    EXPECT_EQ(resizeImage(smoothed, 8, 4, 2), 0); // cubic
    EXPECT_NE(smoothed, edge);
    Image rgb(30, 20, 1, 3, 77);
    EXPECT_EQ(resizeImage(rgb, 7, 45, 3), 0);
    EXPECT_EQ(rgb.width(), 7);
    EXPECT_EQ(rgb.height(), 45);
    EXPECT_EQ(rgb.spectrum(), 3);
    EXPECT_EQ(rgb.min(), 77);
    EXPECT_EQ(rgb.max(), 77);
}

TEST(ErodeImage, MatchesTheLibraryErosion)
{
    // Every size up to 6 x 6, where the library treats a line of at most n / 2 + 2 samples as
    // one window, and a few larger ones along its running-minimum path. Four grey levels give
    // many ties in a window, the full range few.
    std::vector<std::tuple<int, int, int>> sizes = {{37, 23, 1},
                                                    {64, 40, 3},
                                                    {1, 9, 1},
                                                    {9, 1, 3},
                                                    {40, 3, 1},
                                                    {4, 29, 3},
                                                    {7, 8, 1},
                                                    {8, 7, 3}};
    for (int w = 1; w <= 6; ++w) {
        for (int h = 1; h <= 6; ++h) {
            sizes.emplace_back(w, h, 1);
            sizes.emplace_back(w, h, 3);
        }
    }
    // A fixed seed repeats the same images on each run. They are drawn from one sequence, so
    // adding or reordering sizes changes the images that follow.
    cimg_library::cimg::srand(7);
    for (const auto& [w, h, channels] : sizes) {
        for (const int levels : {4, 256}) {
            // Windows of up to 5 also meet images of 1 to 4 samples a side, where the window is
            // larger than the image; 1 must leave the image as it is.
            for (int n = 1; n <= 5; ++n) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "x" +
                             std::to_string(channels) + " levels=" + std::to_string(levels) +
                             " n=" + std::to_string(n));
                Image image(w, h, 1, channels);
                image.rand(0, levels - 1);
                Image expected = image;
                expected.erode(static_cast<unsigned int>(n));
                erodeImage(image, n);
                EXPECT_EQ(image, expected);
            }
        }
    }
}
