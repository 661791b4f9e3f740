/*
 * Checks how a delivered raster becomes a list of stage items: trimmed, split into halves and
 * columns, turned and cropped to its ink. The tests start from intakeSettings, change the options
 * they are about and, except for the one that calls autoCrop directly, paint a Raster and pass it
 * to intake through take. Painted values often encode the source column or row, so one pixel of an
 * item tells where it was cut from. Keys and regions are checked too, as they tie a piece to its
 * page and to its place on it.
 */
#include "engine/intake.h"

#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/pagegeometry.h"
#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::Image;

// A delivered raster: white paper, with ink (0) in the given rectangle, rows padded to stride.
struct Raster
{
    // The default padding of 3 makes the stride differ from the row's pixel bytes, so code that
    // mistakes one for the other reads shifted rows. The padding bytes are 255 like the paper.
    Raster(int w, int h, int channels = 1, int padding = 3)
        : width(w), height(h), bpp(channels), stride(w * channels + padding),
          bytes(static_cast<std::size_t>(stride) * h, 255)
    {
    }
    // Both corners are included, so equal corners ink one pixel. A channel of -1 writes all
    // channels; any other value writes that one and leaves the rest as they were. Nothing is
    // clipped, so the rectangle must lie inside the raster.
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
    // Must stay declared before bytes: members are initialised in the order of declaration, and
    // the size of bytes is computed from stride.
    int stride;
    std::vector<unsigned char> bytes;
};

ConversionSettings intakeSettings()
{
    ConversionSettings settings = fixtures::plainSettings();
    // With this tolerance samples up to 200 count as ink and 201 upwards as white, so values
    // painted by the tests must stay at 200 or below to be seen by the crop.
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
    // In the first case the height is 1200 - 100 + 1 ink rows plus 5 of padding, 1106. With
    // cropped sides the width is 940 - 50 + 1 = 891, as the padding is not added there. For ink in
    // rows 1397 and 1398 only row 1399 is left below, so 5 rows of padding become 1 and the height
    // is 3.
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
        // A negative x0 marks the case that draws no ink of its own.
        if (x0 >= 0) {
            raster.ink(x0, y0, x1, y1);
        }
        // Drawn in every case. If the crop looked at this row, the first case would reach down to
        // it and be 1300 high, and the page without ink would shrink instead of keeping its 1400
        // rows.
        raster.ink(0, 1399, 999, 1399, 0); // the unexamined last row
        const std::vector<StageItem> items = raster.take(settings, 1);
        ASSERT_EQ(items.size(), 1u);
        // Page 1 gets key 2: without split spreads, a page's first key is twice its number, which
        // leaves room for a second column.
        EXPECT_EQ(items[0].key, 2);
        EXPECT_EQ(items[0].image.width(), c.width);
        EXPECT_EQ(items[0].image.height(), c.height);
    }
}

TEST(AutoCrop, WhiteStartsAt201AndOneInkChannelMakesInk)
{
    // In the third case the pixel is 255, 200, 255, so a test on the average or on the first
    // channel alone would miss it.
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
        // The result is true when nothing was cropped. Otherwise the single ink pixel at 5, 6 is
        // all that remains, since the padding is 0.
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
    // Trims are percentages, given as left, right, top, bottom. On 1000 columns, 10 and 20 keep
    // columns 100 .. 799, which is 700. On 999 columns 10 percent is 99.9 and the cut is 99, so
    // columns 99 .. 898 remain, 800 in all. A single column halves to a width of 0 and yields an
    // empty list.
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
            // The number is spread over two channels because a byte cannot hold it: column 500
            // becomes 100 and 2. The remainder stays below 200, so every column counts as ink.
            raster.ink(x, 0, x, 39, static_cast<unsigned char>(x % 200), 0);
            raster.ink(x, 0, x, 39, static_cast<unsigned char>(x / 200), 1);
        }
        const std::vector<StageItem> items = raster.take(settings, c.page);
        // An ASSERT, because the loop below indexes both lists by the same i.
        ASSERT_EQ(items.size(), c.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto [key, width, first] = c.items[i];
            EXPECT_EQ(items[i].key, key);
            EXPECT_EQ(items[i].image.width(), width);
            // The ink runs through all examined rows and the padding of 5 is stopped at the bottom
            // edge, so the crop takes no rows away.
            EXPECT_EQ(items[i].image.height(), 40);
            EXPECT_EQ(items[i].image.spectrum(), 3);
            // Puts the column number together again from the item's leftmost pixel: 100 + 200 * 2
            // = 500.
            EXPECT_EQ(items[i].image(0, 17, 0, 0) + 200 * items[i].image(0, 17, 0, 1), first);
            EXPECT_EQ(items[i].image(0, 17, 0, 2), 255);
        }
    }
}

TEST(Intake, TopAndBottomTrimsCutRows)
{
    ConversionSettings settings = intakeSettings();
    // Of 200 rows, 10 percent from the top is 20 and 25 percent from the bottom is 50, which
    // leaves 130.
    settings.trimOdd = {0, 0, 10, 25};
    Raster raster(50, 200);
    for (int y = 0; y < 200; ++y) {
        // Each row holds its own number, so the first and last rows of the item show which source
        // rows were kept.
        raster.ink(0, y, 48, y, static_cast<unsigned char>(y % 200));
    }
    const std::vector<StageItem> items = raster.take(settings, 1);
    ASSERT_EQ(items.size(), 1u);
    // Rows 20 .. 149 are kept; the content crop then leaves the unexamined last row alone.
    EXPECT_EQ(items[0].image.height(), 130);
    EXPECT_EQ(items[0].image(0, 0), 20);
    EXPECT_EQ(items[0].image(0, 129), 149);
}

TEST(Intake, SpreadsSplitIntoHalvesInReadingOrder)
{
    struct Case
    {
        const char* what;
        int width;
        int height;
        bool rightToLeft;
        int twoColumn;
        SpreadMode spreads;
        std::vector<std::tuple<int, int, int>> items; // key, width, first source column
    };
    // Splitting multiplies the keys by 8 instead of 2, so page 3 starts at 24 rather than 6. This
    // follows from the setting and not from the shape of the page: the portrait and square pages
    // get 24 too. Halves of an odd width lose nothing, 101 being 50 + 51, whereas a split into
    // columns drops the odd one. From right to left the order is reversed at both levels, hence
    // 75, 50, 25, 0.
    const Case cases[] = {
        {"left half first", 100, 40, false, 0, SpreadMode::split, {{24, 50, 0}, {25, 50, 50}}},
        {"right half first", 100, 40, true, 0, SpreadMode::split, {{24, 50, 50}, {25, 50, 0}}},
        {"the middle column of an odd width goes right",
         101,
         40,
         false,
         0,
         SpreadMode::split,
         {{24, 50, 0}, {25, 51, 50}}},
        {"each half has its own two columns, right first",
         100,
         40,
         true,
         1,
         SpreadMode::split,
         {{24, 25, 75}, {25, 25, 50}, {26, 25, 25}, {27, 25, 0}}},
        {"a portrait page is not split", 40, 100, true, 0, SpreadMode::split, {{24, 40, 0}}},
        {"a square page is not split", 60, 60, false, 0, SpreadMode::split, {{24, 60, 0}}},
        {"kept spreads swap only the columns",
         100,
         40,
         true,
         1,
         SpreadMode::keep,
         {{6, 50, 50}, {7, 50, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionSettings settings = intakeSettings();
        settings.rightToLeft = c.rightToLeft;
        settings.twoColumn = c.twoColumn;
        settings.spreads = c.spreads;
        // Every column holds its number, so the copy shows where it started.
        Raster raster(c.width, c.height, 3);
        for (int x = 0; x < c.width; ++x) {
            // The widest raster has 101 columns, so a single channel can hold the number and still
            // count as ink.
            raster.ink(x, 0, x, c.height - 1, static_cast<unsigned char>(x), 0);
        }
        const std::vector<StageItem> items = raster.take(settings, 3);
        ASSERT_EQ(items.size(), c.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto [key, width, first] = c.items[i];
            EXPECT_EQ(items[i].key, key);
            EXPECT_EQ(items[i].image.width(), width);
            EXPECT_EQ(items[i].image(0, 17, 0, 0), first);
            // Regions are fractions of the whole delivered page and not of the half. The right
            // half of the 101 columns runs from 50 / 101 to 1, as the right edge is one past the
            // last column.
            EXPECT_FLOAT_EQ(items[i].region.left, static_cast<float>(first) / c.width);
            EXPECT_FLOAT_EQ(items[i].region.right, static_cast<float>(first + width) / c.width);
            EXPECT_FLOAT_EQ(items[i].region.top, 0.0f);
            EXPECT_FLOAT_EQ(items[i].region.bottom, 1.0f);
        }
    }
}

TEST(Intake, EveryPieceOfTheLastPageKeepsTheJobOpen)
{
    // The job finishes at lastKey, so no piece of the range's last page may come after it, and
    // the pieces of a page must follow each other in key order whatever options cut it up. Two
    // text blocks side by side in each half of a spread, with a white gutter between them.
    Raster raster(400, 200);
    // Each block is 80 columns wide, so the white gutters are 20 wide: 90 .. 109 and 290 .. 309
    // inside the halves, 190 .. 209 across the middle. Text lines are 4 rows high with 4 white
    // rows between them.
    for (const int left : {10, 110, 210, 310}) {
        for (int y = 20; y < 180; y += 8) {
            raster.ink(left, y, left + 79, y + 3, 0);
        }
    }
    struct Case
    {
        const char* what;
        SpreadMode spreads;
        ColumnMode columnMode;
        bool fitWhole;
        std::size_t pieces;
    };
    // The kept spread shows that column finding can yield four pieces of a page without any split,
    // so the keys have to leave room for that too.
    const Case cases[] = {
        {"split halves, each fitted whole", SpreadMode::split, columnsFixed, true, 2},
        {"split halves, columns found in each", SpreadMode::split, columnsAuto, false, 4},
        {"a kept spread, its four columns found", SpreadMode::keep, columnsAuto, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionSettings settings = intakeSettings();
        settings.spreads = c.spreads;
        settings.columnMode = c.columnMode;
        settings.fitWhole = c.fitWhole;
        settings.firstPage = 1;
        settings.lastPage = 5;
        const std::vector<StageItem> items = raster.take(settings, 5);
        ASSERT_EQ(items.size(), c.pieces);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // keyPage needs the settings because the spacing of the keys depends on them; a piece
            // numbered past its page's share would be read back as a later page.
            EXPECT_EQ(keyPage(settings, items[i].key), 5);
            EXPECT_LE(items[i].key, lastKey(settings));
            if (i > 0) {
                // Keys must grow strictly, so no two pieces share one. The regions move from left
                // to right in the same order, which would not hold for reading from right to left.
                EXPECT_GT(items[i].key, items[i - 1].key);
                EXPECT_GE(items[i].region.left, items[i - 1].region.left);
            }
        }
    }
}

TEST(Intake, SpreadsTurnToPortraitByTheRotationsDirection)
{
    // Ink in columns 10 .. 29, rows 5 .. 14 of a 100 x 40 spread; every ink pixel holds its
    // column's number so the turn shows in the copy.
    Raster raster(100, 40);
    for (int x = 10; x < 30; ++x) {
        raster.ink(x, 5, x, 14, static_cast<unsigned char>(x));
    }
    // Turning clockwise brings the left edge to the top, so the item's first row is source column
    // 10 and its last is 29. The other direction swaps them.
    const std::tuple<const char*, std::int32_t, int, int> cases[] = {
        // what, rotation, source column of the item's top row, of its bottom row
        {"clockwise without a rotation", 0, 10, 29},
        {"clockwise for 90", 90, 10, 29},
        {"counter-clockwise for -90", -90, 29, 10},
    };
    for (const auto& [what, rotation, top, bottom] : cases) {
        SCOPED_TRACE(what);
        ConversionSettings settings = intakeSettings();
        settings.spreads = SpreadMode::rotate;
        settings.rotation = rotation;
        // Cropping the sides and leaving out the padding cuts the item to exactly the ink, so its
        // corner pixels and region can be compared with the painted rectangle.
        settings.cropSides = 1;
        settings.joinPadding = 0;
        const std::vector<StageItem> items = raster.take(settings, 2);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].key, 4);
        // The sides are exchanged: the 10 ink rows become the width and the 20 ink columns the
        // height.
        EXPECT_EQ(items[0].image.width(), 10);
        EXPECT_EQ(items[0].image.height(), 20);
        EXPECT_EQ(items[0].image(0, 0), top);
        EXPECT_EQ(items[0].image(9, 19), bottom);
        // The region is the ink's place on the delivered spread, whichever way it turned.
        EXPECT_FLOAT_EQ(items[0].region.left, 0.1f);
        EXPECT_FLOAT_EQ(items[0].region.right, 0.3f);
        EXPECT_FLOAT_EQ(items[0].region.top, 5.0f / 40.0f);
        EXPECT_FLOAT_EQ(items[0].region.bottom, 15.0f / 40.0f);
    }
    // A portrait page stays as it is.
    ConversionSettings settings = intakeSettings();
    settings.spreads = SpreadMode::rotate;
    Raster portrait(40, 100);
    portrait.ink(3, 7, 3, 7);
    const std::vector<StageItem> items = portrait.take(settings, 1);
    ASSERT_EQ(items.size(), 1u);
    // Had the page been turned, its width would come from the 100 rows.
    EXPECT_EQ(items[0].image.width(), 40);
}

// Every reading option takes the one intake, so none of them, alone or with the others, loses
// the right-to-left order of the two halves.
TEST(Intake, RightToLeftHalvesComeRightFirstWithEveryReadingOption)
{
    // Two columns of text lines, the right one shorter, so each piece shows which half it is.
    Raster raster(1000, 1400);
    // The left column's last line starts at row 1284 and the right one's at 996. This difference
    // in height is what tells the halves apart after cropping, even when an option changes the
    // grey values.
    for (int y = 100; y < 1300; y += 16) {
        raster.ink(60, y, 470, y + 9, 30);
        if (y < 1000) {
            raster.ink(530, y, 940, y + 9, 30);
        }
    }
    const std::pair<const char*, std::function<void(ConversionSettings&)>> options[] = {
        {"strip headers", [](ConversionSettings& s) { s.stripHeaders = true; }},
        {"levels", [](ConversionSettings& s) { s.levelsMode = levelsAuto; }},
        {"gamma", [](ConversionSettings& s) { s.gamma = 1.8f; }},
        {"columns auto", [](ConversionSettings& s) { s.columnMode = columnsAuto; }},
        {"skip blank", [](ConversionSettings& s) { s.skipBlank = true; }},
        {"fit whole", [](ConversionSettings& s) { s.fitWhole = true; }},
    };
    const std::size_t count = std::size(options);
    for (const bool rightToLeft : {false, true}) {
        // Every subset of the options: 64 combinations.
        for (std::uint32_t mask = 0; mask < (1U << count); ++mask) {
            ConversionSettings settings = intakeSettings();
            settings.twoColumn = 1;
            settings.rightToLeft = rightToLeft;
            std::string what = rightToLeft ? "rtl" : "ltr";
            for (std::size_t i = 0; i < count; ++i) {
                if ((mask >> i & 1U) != 0) {
                    options[i].second(settings);
                    what += std::string(" + ") + options[i].first;
                }
            }
            // Names the direction and the active options in a failure message, since the loops
            // alone would not tell which of the 128 runs failed.
            SCOPED_TRACE(what);
            const std::vector<StageItem> items = raster.take(settings, 3);
            if (settings.fitWhole) {
                // Fitting the whole page takes precedence over twoColumn, whichever other options
                // are on.
                ASSERT_EQ(items.size(), 1U); // the whole page: no halves to order
                continue;
            }
            ASSERT_EQ(items.size(), 2U);
            // The right half's piece starts right of the middle and is the shorter one.
            const StageItem& right = rightToLeft ? items[0] : items[1];
            const StageItem& left = rightToLeft ? items[1] : items[0];
            // The left edge of a piece decides its half. The columns meet at 500 of 1000, so a
            // right piece starts at 0.5 or later, even if its sides are cropped to the ink at
            // column 530.
            EXPECT_GE(right.region.left, 0.5f);
            EXPECT_LT(left.region.left, 0.5f);
            EXPECT_LT(right.image.height(), left.image.height());
        }
    }
}
