/*
 * Checks how a delivered page is cut into pieces, how the pieces are keyed, and how running heads
 * and page numbers are found by comparing pages. Pages are drawn as blocks in memory, passed
 * through intake or through a PageIntake, and the resulting regions are turned back into pixels
 * for comparison with the blocks. A single page goes through intake alone. Heads need the pages
 * around them, so PageIntake may hold pages back, return several at once, and give out the rest
 * only when finish is called.
 */
#include "engine/layout.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/intake.h"
#include "engine/pagegeometry.h"
#include "tests/fixtures/layoutfixtures.h"
#include "tests/fixtures/pagefixtures.h"

namespace {

// Both corners belong to the block, so its width is x1 - x0 + 1. regionOf returns its rectangles
// in the same form.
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
    // Blocks are not clipped, so they must lie within the page. Filling only blackens, so
    // overlapping blocks can be drawn in any order.
    void fill(const Block& b, bool solid = false)
    {
        for (int y = b.y0; y <= b.y1; ++y) {
            // For a block that starts at row 160, rows 160 to 169 are inked, 170 to 175 stay white
            // and the next line starts at 176.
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
        // The rows are stored without padding, so the width serves as the row length too. The
        // final 1 is the number of channels.
        return intake(settings, page, bytes.data(), width, height, width, 1);
    }
    int width;
    int height;
    std::vector<unsigned char> bytes;
};

// The starting point for the tests here, which then override single settings. Those that need a
// fixed number of pieces per page switch columnMode back.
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
    // The region holds fractions of the page, and its right and bottom edges lie just past the
    // last pixel. Adding 0.5 rounds to the nearest pixel and the -1 makes the edge inclusive:
    // 0.471 of 1000 gives 471, then 470.
    return {static_cast<int>(item.region.left * w + 0.5f),
            static_cast<int>(item.region.top * h + 0.5f),
            static_cast<int>(item.region.right * w + 0.5f) - 1,
            static_cast<int>(item.region.bottom * h + 0.5f) - 1};
}

// Whether the inked rows of the text block b lie within r.
bool inside(Block b, const Block& r)
{
    // A block may end in the white gap after its last line, which a piece is free to cut off. For
    // rows 160 to 1050 the difference is 890, and 890 % 16 is 10, so one row goes and 1049 is the
    // last inked one.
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
    // The title spans columns 200 to 800 and so crosses the gutter at 471 to 529, which forces it
    // into a piece of its own. The figure does the same below the columns.
    const Block title{200, 60, 800, 100};
    const Block left{80, 160, 470, 1050};
    const Block right{530, 160, 920, 1050};
    const Block figure{100, 1120, 900, 1300};
    const Block offLeft{80, 100, 580, 1300};
    const Block offRight{640, 100, 920, 1300};
    const Block whole{80, 100, 920, 1300};
    // text blocks are drawn as lines and solid ones filled throughout. pieces lists the expected
    // pieces in reading order, each with the blocks that must lie within it.
    struct Case
    {
        const char* what;
        std::vector<Block> text;
        std::vector<Block> solid;
        bool rightToLeft;
        std::vector<std::vector<Block>> pieces;
    };
    // The last three cases look like columns but must stay whole: a strip only 31 pixels wide on
    // the right, a right side with just two lines (rows 500 to 509 and 516 to 525), and a figure
    // that covers the gutter for 601 of the columns' 891 rows.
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
        // This must be an ASSERT, because c.pieces[i] below is read for each item and would run
        // past the end if more pieces came than expected.
        ASSERT_EQ(items.size(), c.pieces.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].key, pieceKey(settings, 4, static_cast<std::int32_t>(i)));
            const Block region = regionOf(items[i], page.width, page.height);
            // The image has exactly as many pixels as its region, so the piece is cut out without
            // scaling.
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
    // With found columns page 3 starts at 72, which is 3 x 24. Piece 11 is the last of a page, so
    // 12 pieces fit twice into the 24 keys, the room that split spreads need further down.
    EXPECT_EQ(pieceKey(settings, 3, 0), 72);
    EXPECT_EQ(keyPage(settings, pieceKey(settings, 3, 11)), 3);
    EXPECT_EQ(lastKey(settings), pieceKey(settings, 9, 11));
    settings.columnMode = columnsFixed;
    // With fixed columns a page takes two keys: 3 x 2 + 1 = 7 for the second column of page 3, and
    // 9 x 2 + 1 = 19 for the last key of page 9.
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
        // Column search, removal of heads and automatic levels all run together here, since each
        // could leave an odd page with nothing: a page that holds only a head must not lose it.
        ConversionSettings settings = autoColumns();
        settings.stripHeaders = true;
        settings.levelsMode = levelsAuto;
        const std::vector<StageItem> items = page.take(settings);
        ASSERT_FALSE(items.empty());
        // Only samples of exactly 0 count as ink, added up over the pieces, so it does not matter
        // which piece the content lands in.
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
        // The block covers rows 50 to 200 of 500. The largest padding stops at the last row of the
        // page, 499, and the smallest at the block's first row, 50. Adding either extreme to a row
        // number without a limit could overflow.
        EXPECT_EQ(regionOf(items[0], 400, 500).y1, padding > 0 ? 499 : padding < 0 ? 50 : 200);
    }
}

namespace {

// A run of pages: a head (the title left, the page number right on odd pages, the other way on
// even ones) and a centred page number at the foot around a body of text; page 1 is a title
// page, and page 5 starts a chapter whose body begins where the heads are.
fixtures::TextPage runPage(int page)
{
    fixtures::TextPage p(1000, 1400);
    if (page == 1) {
        p.paragraph({250, 300, 750, 360}, 60, 80, 150, 30);
        p.paragraph({100, 500, 900, 900}, 20, 28, 40, 8);
        // Returning here leaves page 1 without the number at the foot too, so it has no band in
        // common with the other pages.
        return p;
    }
    if (page == 5) {
        // The body starts at row 110, the very row where the other pages have their heads, so
        // position alone would take its first line for one.
        p.paragraph({100, 110, 900, 1200}, 20, 28, 40, 8);
    } else {
        const bool odd = (page & 1) != 0;
        p.word({odd ? 100 : 600, 110, odd ? 400 : 900, 130});
        // The number at the left grows with its digits: it ends at column 120 on page 2 and at 130
        // on page 12. A head therefore has to be recognised although it is not the same to the
        // pixel.
        p.word({odd ? 860 : 100, 110, odd ? 900 : 100 + 20 + 10 * (page / 10), 130});
        p.paragraph({100, 200, 900, 1200}, 20, 28, 40, 8);
    }
    p.word({480, 1300, 500 + 10 * (page / 10), 1320});
    return p;
}

// One page's result. sequence counts from zero, one less than the page number, and items is empty
// for a page that was given up.
struct Delivered
{
    std::int64_t sequence;
    std::vector<StageItem> items;
};

// The pages' items from a PageIntake fed in the given order (sequence numbers; -1 gives up the
// next one), sorted by sequence.
std::vector<Delivered> feed(JobContext& job, const std::vector<int>& order, std::int64_t pages)
{
    PageIntake intake(job, pages);
    std::vector<Delivered> out;
    // A call may return pages other than the one just delivered, or none. Each result therefore
    // carries its own sequence and is collected as it comes.
    const auto keep = [&out](std::vector<PageIntake::Ready> ready) {
        for (PageIntake::Ready& r : ready) {
            out.push_back({r.sequence, std::move(r.items)});
        }
    };
    for (const int sequence : order) {
        if (sequence < 0) {
            // Maps -7 to sequence 6. The extra one is needed because sequence 0 has no negative of
            // its own.
            keep(intake.skip(-sequence - 1));
            continue;
        }
        const fixtures::TextPage p = runPage(sequence + 1);
        keep(
            intake.deliver(sequence, sequence + 1, p.pixels.data(), p.width, p.height, p.width, 1));
    }
    // Pages still waiting for their neighbours come out only here, so without this call the last
    // ones would be missing from the result.
    keep(intake.finish());
    std::sort(out.begin(), out.end(), [](const Delivered& a, const Delivered& b) {
        return a.sequence < b.sequence;
    });
    return out;
}

} // namespace

TEST(RunningHeads, AreTheBandsThatRepeatOnThePagesAround)
{
    ConversionSettings settings = autoColumns();
    // Fixed columns give one item per page here, so items[0] stands for the whole page in the
    // checks below.
    settings.columnMode = columnsFixed;
    settings.stripHeaders = true;
    fixtures::JobScope scope(settings, false);
    std::vector<int> order;
    for (int s = 0; s < 12; ++s) {
        order.push_back(s);
    }
    const std::vector<Delivered> pages = feed(*scope.job, order, -1);
    ASSERT_EQ(pages.size(), 12U);
    for (const Delivered& page : pages) {
        const int number = static_cast<int>(page.sequence) + 1;
        SCOPED_TRACE(number);
        ASSERT_EQ(page.items.size(), 1U);
        const Block region = regionOf(page.items[0], 1000, 1400);
        if (number == 1) {
            EXPECT_EQ(region.y0, 300); // nothing repeats on a title page
            EXPECT_GE(region.y1, 880);
        } else if (number == 5) {
            EXPECT_EQ(region.y0, 110);  // the body's first line is no head
            EXPECT_LT(region.y1, 1300); // but its page number is a foot
            EXPECT_GE(region.y1, 1193);
        } else {
            // The head at rows 110 to 130 is gone and the region starts with the body at 200. It
            // ends before 1300, where the page number at the foot begins.
            EXPECT_EQ(region.y0, 200);
            EXPECT_GE(region.y1, 1199);
            EXPECT_LT(region.y1, 1300);
        }
    }
}

TEST(RunningHeads, TheSameItemsWhateverOrderThePagesComeIn)
{
    ConversionSettings settings = autoColumns();
    settings.stripHeaders = true;
    fixtures::JobScope scope(settings, false);
    std::vector<int> inOrder;
    for (int s = 0; s < 10; ++s) {
        inOrder.push_back(s);
    }
    // Several workers: pages out of order, and sequence 6 gives no page.
    const std::vector<int> shuffled = {2, 0, 9, 1, 4, 3, -7, 8, 5, 7};
    std::vector<int> inOrderSkipping = inOrder;
    inOrderSkipping[6] = -7;
    // Both runs share the job but have a PageIntake each, so the second cannot profit from what
    // the first one learned about the heads.
    const std::vector<Delivered> one = feed(*scope.job, inOrderSkipping, -1);
    const std::vector<Delivered> many = feed(*scope.job, shuffled, 10);
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(one[i].sequence, many[i].sequence);
        ASSERT_EQ(one[i].items.size(), many[i].items.size());
        EXPECT_EQ(one[i].items.empty(), one[i].sequence == 6);
        for (std::size_t k = 0; k < one[i].items.size(); ++k) {
            EXPECT_EQ(one[i].items[k].key, many[i].items[k].key);
            EXPECT_EQ(regionOf(one[i].items[k], 1000, 1400).y0,
                      regionOf(many[i].items[k], 1000, 1400).y0);
            // Keys and top rows could agree by chance, so the pixels of the pieces are compared as
            // well.
            EXPECT_TRUE(one[i].items[k].image == many[i].items[k].image);
        }
    }
}
