#include "engine/intake.h"

#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::Image;

// A delivered raster: white paper, with ink (0) in the given rectangle, rows padded to stride.
struct Raster
{
    Raster(int w, int h, int channels = 1, int padding = 3)
        : width(w), height(h), bpp(channels), stride(w * channels + padding),
          bytes(static_cast<std::size_t>(stride) * h, 255)
    {
    }
    void ink(int x0, int y0, int x1, int y1, unsigned char value = 0, int channel = -1)
    {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                for (int k = 0; k < bpp; ++k) {
                    if (channel < 0 || channel == k) {
                        bytes[static_cast<std::size_t>(y) * stride + x * bpp + k] = value;
                    }
                }
            }
        }
    }
    std::vector<StageItem> take(const ConversionSettings& settings, int page) const
    {
        return intake(settings, page, bytes.data(), width, height, stride, bpp);
    }
    int width;
    int height;
    int bpp;
    int stride;
    std::vector<unsigned char> bytes;
};

ConversionSettings intakeSettings()
{
    ConversionSettings settings = fixtures::plainSettings();
    settings.whiteTolerance = 0.21f;
    settings.joinPadding = 5;
    return settings;
}

} // namespace

TEST(Intake, CropsToTheInkWithPaddingBelow)
{
    struct Case
    {
        const char* what;
        int cropSides;
        int padding;
        std::tuple<int, int, int, int> ink; // x0, y0, x1, y1
        int width;
        int height;
    };
    const Case cases[] = {
        {"ink in rows 100 .. 1200, padding 5", 0, 5, {300, 100, 600, 1200}, 1000, 1106},
        {"cropped sides keep the ink columns", 1, 5, {50, 100, 940, 1200}, 891, 1106},
        {"padding never passes the bottom", 0, 5, {10, 1397, 20, 1398}, 1000, 3},
        {"no ink keeps the trimmed size", 1, 5, {-1, -1, -1, -1}, 1000, 1400},
        {"ink only in the last row and column is not seen", 1, 5, {999, 0, 999, 1399}, 1000, 1400},
        {"a negative padding keeps at least the lowest edge",
         0,
         -2000,
         {0, 100, 10, 1200},
         1000,
         101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionSettings settings = intakeSettings();
        settings.cropSides = c.cropSides;
        settings.joinPadding = c.padding;
        Raster raster(1000, 1400);
        const auto [x0, y0, x1, y1] = c.ink;
        if (x0 >= 0) {
            raster.ink(x0, y0, x1, y1);
        }
        raster.ink(0, 1399, 999, 1399, 0); // the unexamined last row
        const std::vector<StageItem> items = raster.take(settings, 1);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].key, 2);
        EXPECT_EQ(items[0].image.width(), c.width);
        EXPECT_EQ(items[0].image.height(), c.height);
    }
}

TEST(AutoCrop, WhiteStartsAt201AndOneInkChannelMakesInk)
{
    const std::tuple<const char*, int, unsigned char, int, bool> cases[] = {
        // what, channels, sample, channel inked (-1 all), image untouched
        {"201 is white", 1, 201, -1, true},
        {"200 is ink", 1, 200, -1, false},
        {"one RGB channel at 200 is ink", 3, 200, 1, false},
        {"all RGB channels at 201 are white", 3, 201, -1, true},
    };
    for (const auto& [what, channels, sample, channel, untouched] : cases) {
        SCOPED_TRACE(what);
        Image image(20, 20, 1, channels, 255);
        for (int k = 0; k < channels; ++k) {
            if (channel < 0 || channel == k) {
                image(5, 6, 0, k) = sample;
            }
        }
        ConversionSettings settings = intakeSettings();
        settings.joinPadding = 0;
        EXPECT_EQ(autoCrop(settings, image, false), untouched);
        EXPECT_EQ(image.width(), untouched ? 20 : 1);
        EXPECT_EQ(image.height(), untouched ? 20 : 1);
    }
}

TEST(Intake, TrimsByParityAndSplitsColumns)
{
    struct Case
    {
        const char* what;
        int width;
        int page;
        std::array<float, 4> trimEven;
        std::array<float, 4> trimOdd;
        int twoColumn;
        std::vector<std::tuple<int, int, int>> items; // key, width, first source column
    };
    const Case cases[] = {
        {"odd page 3 takes the odd trims",
         1000,
         3,
         {0, 0, 0, 0},
         {10, 20, 0, 0},
         0,
         {{6, 700, 100}}},
        {"even page 4 takes the even trims",
         1000,
         4,
         {0, 0, 0, 0},
         {10, 20, 0, 0},
         0,
         {{8, 1000, 0}}},
        {"left 10 on 999 cuts 99, right 10 keeps up to 898",
         999,
         1,
         {},
         {10, 10, 0, 0},
         0,
         {{2, 800, 99}}},
        {"1001 columns split in two of 500, the last one dropped",
         1001,
         7,
         {},
         {},
         1,
         {{14, 500, 0}, {15, 500, 500}}},
        {"a column of no width makes no item", 1, 7, {}, {}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionSettings settings = intakeSettings();
        settings.trimEven = c.trimEven;
        settings.trimOdd = c.trimOdd;
        settings.twoColumn = c.twoColumn;
        // Every column holds its number as a dark grey, so the copy shows where it started.
        Raster raster(c.width, 40, 3);
        for (int x = 0; x < c.width; ++x) {
            raster.ink(x, 0, x, 39, static_cast<unsigned char>(x % 200), 0);
            raster.ink(x, 0, x, 39, static_cast<unsigned char>(x / 200), 1);
        }
        const std::vector<StageItem> items = raster.take(settings, c.page);
        ASSERT_EQ(items.size(), c.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto [key, width, first] = c.items[i];
            EXPECT_EQ(items[i].key, key);
            EXPECT_EQ(items[i].image.width(), width);
            EXPECT_EQ(items[i].image.height(), 40);
            EXPECT_EQ(items[i].image.spectrum(), 3);
            EXPECT_EQ(items[i].image(0, 17, 0, 0) + 200 * items[i].image(0, 17, 0, 1), first);
            EXPECT_EQ(items[i].image(0, 17, 0, 2), 255);
        }
    }
}

TEST(Intake, TopAndBottomTrimsCutRows)
{
    ConversionSettings settings = intakeSettings();
    settings.trimOdd = {0, 0, 10, 25};
    Raster raster(50, 200);
    for (int y = 0; y < 200; ++y) {
        raster.ink(0, y, 48, y, static_cast<unsigned char>(y % 200));
    }
    const std::vector<StageItem> items = raster.take(settings, 1);
    ASSERT_EQ(items.size(), 1u);
    // Rows 20 .. 149 are kept; the content crop then leaves the unexamined last row alone.
    EXPECT_EQ(items[0].image.height(), 130);
    EXPECT_EQ(items[0].image(0, 0), 20);
    EXPECT_EQ(items[0].image(0, 129), 149);
}

TEST(CheckSettings, RefusesSettingsThatCannotMakeAPage)
{
    struct Case
    {
        const char* what;
        std::function<void(ConversionSettings&)> change;
        std::string message; // empty: accepted
    };
    const Case cases[] = {
        {"the plain settings", [](ConversionSettings&) {}, ""},
        {"no width",
         [](ConversionSettings& s) { s.pageWidth = 0; },
         "The page size 0x754 cannot hold a page: width and height must be at least 1 pixel.\n"},
        {"a negative height, rotated: shown as the user gave it",
         [](ConversionSettings& s) {
             s.rotation = -90;
             s.pageHeight = -3;
         },
         "The page size 584x-3 cannot hold a page: width and height must be at least 1 pixel.\n"},
        {"a page too large to allocate",
         [](ConversionSettings& s) {
             s.pageWidth = 10000;
             s.pageHeight = 10000;
         },
         "The page size 10000x10000 is too large: a page may hold at most 89478485 pixels.\n"},
        {"left and right reaching 100",
         [](ConversionSettings& s) {
             s.trimOdd = {60, 40, 0, 0};
         },
         "The trims of the odd pages leave nothing: left (60%) and right (40%) must add up to "
         "less than 100 percent.\n"},
        {"top and bottom reaching 100",
         [](ConversionSettings& s) {
             s.trimEven = {0, 0, 100, 0};
         },
         "The trims of the even pages leave nothing: top (100%) and bottom (0%) must add up to "
         "less than 100 percent.\n"},
        {"just below 100",
         [](ConversionSettings& s) {
             s.trimEven = {49.9f, 50, 99, 0.5f};
         },
         ""},
        {"a negative trim",
         [](ConversionSettings& s) {
             s.trimEven = {0, -5, 0, 0};
         },
         "The trim -5% of the even pages is not possible: trims must be 0 percent or more.\n"},
        {"a negative overlap",
         [](ConversionSettings& s) { s.overlap = -0.5f; },
         "The overlap -0.5 is not possible: it must be 0 or more.\n"},
        {"an overlap of the whole page",
         [](ConversionSettings& s) { s.overlap = 1.0f; },
         "The overlap 1 repeats 754 of the 754 rows of a page, so the pages would never move on: "
         "it must repeat fewer than 753 rows.\n"},
        {"an overlap of 752 rows still moves on",
         [](ConversionSettings& s) { s.overlap = 0.997f; },
         ""},
        {"an overlap of 753 rows does not",
         [](ConversionSettings& s) { s.overlap = 0.998f; },
         "The overlap 0.998 repeats 753 of the 754 rows of a page, so the pages would never move "
         "on: it must repeat fewer than 753 rows.\n"},
        {"a page of one row",
         [](ConversionSettings& s) { s.pageHeight = 1; },
         "The page size 584x1 is too small: a page cut from a taller image needs at least 2 "
         "rows.\n"},
        {"a filter off the list",
         [](ConversionSettings& s) { s.filterIndex = 7; },
         "The filter number 7 is not possible: the filters are numbered 0 to 6.\n"},
        {"a rotation off the list",
         [](ConversionSettings& s) { s.rotation = 45; },
         "The rotation 45 is not possible: pages turn by -90, 0, 90 or 180 degrees.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::RecordingErrorSink errors;
        ConversionSettings settings = fixtures::plainSettings();
        c.change(settings);
        if (settings.rotation == 90 || settings.rotation == -90) {
            std::swap(settings.pageWidth, settings.pageHeight); // as the job context does
        }
        EXPECT_EQ(checkSettings(settings), c.message.empty() ? 0 : 1);
        EXPECT_EQ(errors.messages(),
                  c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
    }
}
