#include "engine/layout.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/intake.h"
#include "engine/pagegeometry.h"
#include "tests/fixtures/pagefixtures.h"

namespace {

struct Block
{
    int x0;
    int y0;
    int x1;
    int y1;
};

// A delivered grey page: white paper with the blocks filled as lines of text (ink rows of 10 with
// gaps of 6), or solid when solid.
struct Page
{
    Page(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h, 255) {}
    void fill(const Block& b, bool solid = false)
    {
        for (int y = b.y0; y <= b.y1; ++y) {
            if (!solid && (y - b.y0) % 16 >= 10) {
                continue;
            }
            for (int x = b.x0; x <= b.x1; ++x) {
                bytes[static_cast<std::size_t>(y) * width + x] = 0;
            }
        }
    }
    std::vector<StageItem> take(const ConversionSettings& settings, int page = 4) const
    {
        return intake(settings, page, bytes.data(), width, height, width, 1);
    }
    int width;
    int height;
    std::vector<unsigned char> bytes;
};

ConversionSettings autoColumns()
{
    ConversionSettings settings = fixtures::plainSettings();
    settings.whiteTolerance = 0.21f;
    settings.cropSides = 1;
    settings.columnMode = columnsAuto;
    return settings;
}

// The source rectangle of an item in pixels of a page of w x h.
Block regionOf(const StageItem& item, int w, int h)
{
    return {static_cast<int>(item.region.left * w + 0.5f),
            static_cast<int>(item.region.top * h + 0.5f),
            static_cast<int>(item.region.right * w + 0.5f) - 1,
            static_cast<int>(item.region.bottom * h + 0.5f) - 1};
}

// Whether the inked rows of the text block b lie within r.
bool inside(Block b, const Block& r)
{
    while (b.y1 > b.y0 && (b.y1 - b.y0) % 16 >= 10) {
        --b.y1;
    }
    return b.x0 >= r.x0 && b.x1 <= r.x1 && b.y0 >= r.y0 && b.y1 <= r.y1;
}

} // namespace

// Each block must lie whole within the piece the reading order puts it in: no piece cuts through
// a line, and the pieces come title, left column, right column, figure.
TEST(AutoColumns, ReadsFullWidthPartsAndColumnsInOrder)
{
    const Block title{200, 60, 800, 100};
    const Block left{80, 160, 470, 1050};
    const Block right{530, 160, 920, 1050};
    const Block figure{100, 1120, 900, 1300};
    const Block offLeft{80, 100, 580, 1300};
    const Block offRight{640, 100, 920, 1300};
    const Block whole{80, 100, 920, 1300};
    struct Case
    {
        const char* what;
        std::vector<Block> text;
        std::vector<Block> solid;
        bool rightToLeft;
        std::vector<std::vector<Block>> pieces;
    };
    const Case cases[] = {
        {"title, two columns and a figure",
         {title, left, right},
         {figure},
         false,
         {{title}, {left}, {right}, {figure}}},
        {"right to left",
         {title, left, right},
         {figure},
         true,
         {{title}, {right}, {left}, {figure}}},
        {"one column", {whole}, {}, false, {{whole}}},
        {"a gutter at 60 percent", {offLeft, offRight}, {}, false, {{offLeft}, {offRight}}},
        {"leaders and page numbers",
         {{80, 100, 700, 1300}, {730, 100, 760, 1300}},
         {},
         false,
         {{{80, 100, 760, 1300}}}},
        {"short lines with two long ones",
         {{80, 100, 450, 1300}, {530, 500, 900, 525}},
         {},
         false,
         {{{80, 100, 450, 1300}, {530, 500, 900, 525}}}},
        {"a figure across the gutter for most of the page",
         {left, right},
         {{100, 300, 900, 900}},
         false,
         {{left, right, {100, 300, 900, 900}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page(1000, 1400);
        for (const Block& b : c.text) {
            page.fill(b);
        }
        for (const Block& b : c.solid) {
            page.fill(b, true);
        }
        ConversionSettings settings = autoColumns();
        settings.rightToLeft = c.rightToLeft;
        const std::vector<StageItem> items = page.take(settings);
        ASSERT_EQ(items.size(), c.pieces.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].key, pieceKey(settings, 4, static_cast<std::int32_t>(i)));
            const Block region = regionOf(items[i], page.width, page.height);
            EXPECT_EQ(items[i].image.width(), region.x1 - region.x0 + 1);
            EXPECT_EQ(items[i].image.height(), region.y1 - region.y0 + 1);
            for (const Block& b : c.pieces[i]) {
                EXPECT_TRUE(inside(b, region))
                    << "piece " << i << " " << region.x0 << "," << region.y0 << " " << region.x1
                    << "," << region.y1 << " misses " << b.x0 << "," << b.y0;
            }
        }
    }
}

TEST(AutoColumns, KeysLeaveRoomForEveryPieceOfAPage)
{
    ConversionSettings settings = autoColumns();
    settings.lastPage = 9;
    EXPECT_EQ(pieceKey(settings, 3, 0), 72);
    EXPECT_EQ(keyPage(settings, pieceKey(settings, 3, 11)), 3);
    EXPECT_EQ(lastKey(settings), pieceKey(settings, 9, 11));
    settings.columnMode = columnsFixed;
    EXPECT_EQ(pieceKey(settings, 3, 1), 7);
    settings.twoColumn = 1;
    EXPECT_EQ(lastKey(settings), 19);
    settings.columnMode = columnsAuto;
    settings.spreads = SpreadMode::split; // two halves of found columns
    EXPECT_EQ(keyPage(settings, pieceKey(settings, 3, 2 * piecesPerRaster(settings) - 1)), 3);
}

// Pages no layout expects: every one still gives its content, in pieces that are not empty.
TEST(ReshapingIntake, OddPagesKeepTheirContent)
{
    struct Case
    {
        const char* what;
        int width;
        int height;
        std::vector<Block> solid;
    };
    const Case cases[] = {
        {"one row", 1000, 1, {{100, 0, 900, 0}}},
        {"one pixel", 1, 1, {}},
        {"all black", 300, 400, {{0, 0, 299, 399}}},
        {"all white", 300, 400, {}},
        {"a gutter at the very edge", 1000, 1000, {{0, 0, 20, 999}, {60, 0, 999, 999}}},
        {"all running head", 1000, 1000, {{100, 10, 900, 40}}},
        {"head and foot only", 1000, 1000, {{100, 10, 900, 40}, {400, 970, 600, 990}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page(c.width, c.height);
        for (const Block& b : c.solid) {
            page.fill(b, true);
        }
        ConversionSettings settings = autoColumns();
        settings.stripHeaders = true;
        settings.levelsMode = levelsAuto;
        const std::vector<StageItem> items = page.take(settings);
        ASSERT_FALSE(items.empty());
        std::int32_t ink = 0;
        for (const StageItem& item : items) {
            EXPECT_FALSE(item.image.is_empty());
            EXPECT_EQ(keyPage(settings, item.key), 4);
            ink += static_cast<std::int32_t>(std::count(item.image.begin(), item.image.end(), 0));
        }
        if (!c.solid.empty() && c.width > 1) {
            EXPECT_GT(ink, 0);
        }
    }
}

TEST(ReshapingIntake, AnyPaddingStaysWithinThePiece)
{
    Page page(400, 500);
    page.fill({100, 50, 300, 200}, true);
    for (const std::int32_t padding : {INT32_MAX, INT32_MIN, 0}) {
        SCOPED_TRACE(padding);
        ConversionSettings settings = autoColumns();
        settings.joinPadding = padding;
        const std::vector<StageItem> items = page.take(settings);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(regionOf(items[0], 400, 500).y1, padding > 0 ? 499 : padding < 0 ? 50 : 200);
    }
}

