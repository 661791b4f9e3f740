#include "engine/assembly.h"

#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/cutting.h"
#include "engine/intake.h"
#include "engine/jobrunner.h"
#include "engine/scaling.h"
#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::expectedRows;
using fixtures::Image;
using fixtures::taggedRows;
using fixtures::whiteRows;

// Assembles one item as the runner does: stage 3, then the finish step if the job is done.
void assembleItem(fixtures::JobScope& scope, StageItem item)
{
    // The key is copied before the item is moved away, because finishIfDone needs it to tell
    // whether this item ends the job.
    StageItem seen;
    seen.key = item.key;
    stage3(*scope.job, std::move(item));
    finishIfDone(*scope.job, seen);
}

// Runs the items through stage 3 (the last one ends the job, so the open page is written too)
// and returns the row ids of every page the page hook saw.
std::vector<std::vector<int>> assemble(const ConversionSettings& settings,
                                       std::vector<StageItem> items,
                                       fixtures::JobScope* scope = nullptr)
{
    // The optional keeps a locally made scope alive until its pages have been read. A caller that
    // wants to inspect the scope afterwards passes its own; settings is not used then, so that
    // scope must already have been built from them.
    std::optional<fixtures::JobScope> own;
    if (scope == nullptr) {
        scope = &own.emplace(settings);
    }
    for (StageItem& item : items) {
        assembleItem(*scope, std::move(item));
    }
    std::vector<std::vector<int>> pages;
    for (const auto& page : scope->seen) {
        pages.push_back(fixtures::rowIds(page.image));
    }
    return pages;
}

StageItem item(std::int32_t key, Image image)
{
    return StageItem{key, std::move(image), false, {}, {}, {}};
}

// A tagged image of 584 columns whose listed rows are all white.
Image withWhiteRows(int height, int tag, std::initializer_list<int> whiteRowList)
{
    Image image = taggedRows(584, height, tag);
    for (const int row : whiteRowList) {
        // The shared row refers to the image's own memory, so the fill changes the image itself
        // and not a copy.
        image.get_shared_row(row).fill(255);
    }
    return image;
}

// The bounding box of the samples of channel 0 darker than limit: left, top, right, bottom.
std::array<int, 4> darkBox(const Image& image, unsigned char limit)
{
    std::array<int, 4> box{image.width(), image.height(), -1, -1};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image(x, y, 0, 0) < limit) {
                box = {std::min(box[0], x),
                       std::min(box[1], y),
                       std::max(box[2], x),
                       std::max(box[3], y)};
            }
        }
    }
    return box;
}

TEST(Cover, BookFormatsOpenWithTheFirstPageAloneAndWhole)
{
    // Page 1 is three times as high as wide, grey with a black band across its top tenth: cut to
    // the page width it fills two pages and a part of a third. Page 2 is a small square.
    const int width = 300;
    std::vector<unsigned char> tall(static_cast<std::size_t>(width) * 3 * width, 100);
    std::fill_n(tall.begin(), width * 90, 0);
    const std::vector<unsigned char> square(static_cast<std::size_t>(width) * width / 4, 100);
    const std::tuple<const char*, const char16_t*, bool, std::int32_t, bool> cases[] = {
        {"EPUB", u"book.epub", false, 0, true},
        {"PDF", u"book.PDF", false, 0, true},
        {"CBZ for a device", u"book.cbz", true, 0, true},
        {"EPUB read in landscape: upright on the reader", u"book.epub", false, -90, true},
        {"CBZ", u"book.cbz", false, 0, false},
        {"LRF", u"book.lrf", true, 0, false},
    };
    for (const auto& [what, output, device, rotation, cover] : cases) {
        SCOPED_TRACE(what);
        ConversionSettings settings = fixtures::plainSettings();
        settings.outputPath = output;
        settings.madeForDevice = device;
        settings.rotation = rotation;
        settings.joinPages = 1;
        settings.lastPage = 2;
        fixtures::JobScope scope(settings);
        JobContext& job = *scope.job;
        const auto convert = [&job](std::int32_t page, const std::vector<unsigned char>& raster) {
            const auto w = page == 1 ? width : width / 2;
            const auto h = static_cast<std::int32_t>(raster.size()) / w;
            for (StageItem& item : intakeForJob(job, page, raster.data(), w, h, w, 1)) {
                stage3(job, stage2(job, stage1(job, std::move(item))));
            }
        };
        convert(1, tall);
        convert(2, square);
        StageItem end;
        end.endOfRender = true;
        finishIfDone(job, end);
        ASSERT_EQ(job.currentStatus(), 0);
        std::vector<std::int32_t> sources;
        for (const auto& page : scope.seen) {
            sources.push_back(page.sourcePage);
            EXPECT_EQ(page.image.width(), 584);
            EXPECT_EQ(page.image.height(), 754);
        }
        if (!cover) {
            // Page 1's tail is closed when page 2 does not fit below it.
            EXPECT_EQ(sources, (std::vector<std::int32_t>{1, 1, 2, 2}));
            continue;
        }
        // In landscape the square is wider than the screen is high.
        EXPECT_EQ(
            sources,
            (rotation == 0 ? std::vector<std::int32_t>{1, 2} : std::vector<std::int32_t>{1, 2, 2}));
        // Fitted whole and centred: 251 x 753 of the screen (its last row stays white), the
        // black band at the top.
        const Image& first = scope.seen.front().image;
        const auto [left, top, right, bottom] = darkBox(first, 200);
        EXPECT_NEAR(right - left + 1, 251, 1);
        EXPECT_NEAR(bottom - top + 1, rotation == 0 ? 753 : 754, 1);
        EXPECT_NEAR(left, 584 - 1 - right, 1);
        const auto band = darkBox(first, 50);
        EXPECT_EQ(band[1], top);
        EXPECT_NEAR(band[2] - band[0], right - left, 1);
        EXPECT_NEAR(band[3] - band[1] + 1, 75, 2);
    }
}

} // namespace

TEST(FindWhiteRow, SearchesUpwardFromStartDownToLimit)
{
    // Row 1 is just white (201), row 2 just not (200), row 3 fully white.
    const Image image = fixtures::greyRows({0, 201, 200, 255, 0}, 8);
    // Each case is start, limit and expected row. From row 2 the search rejects 200 and stops at
    // 201 in row 1. Start 99 is first pulled back to row 4, which is ink and also the limit, so
    // the answer is 4 + 1 = 5, not 100. Callers can therefore recognise a failed search by a
    // result above the start row they gave, as long as that row lies within the image.
    const std::tuple<const char*, int, int, int> cases[] = {
        {"200 is not white", 2, 0, 1},
        {"limit row is searched", 1, 1, 1},
        {"none found gives start + 1", 2, 2, 3},
        {"nearest at or above start", 4, 0, 3},
        {"start beyond the image is the last row", 99, 4, 5},
        {"negative limit is row 0", 0, -5, 1},
    };
    for (const auto& [what, start, limit, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(findWhiteRow(image, start, limit, 8), expected);
    }
}

TEST(FindWhiteRow, TestsOnlyTheGivenColumnsButEveryChannel)
{
    Image rgb(8, 2, 1, 3, 255);
    rgb(7, 0, 0, 0) = 0;   // row 0: ink beyond the tested columns
    rgb(3, 1, 0, 2) = 200; // row 1: one ink channel
    // With 7 columns the ink at column 7 of row 0 goes unseen, so row 0 counts as white; row 1
    // fails on its third channel alone. With 8 columns both rows fail and the result is start + 1
    // = 2.
    EXPECT_EQ(findWhiteRow(rgb, 1, 0, 7), 0);
    EXPECT_EQ(findWhiteRow(rgb, 1, 0, 8), 2);
}

TEST(RollRows, ShiftsRowsCyclicallyInEveryChannel)
{
    // Row y of the result is row (y + amount) mod 4 of the source, so positive amounts move the
    // content up. Amounts beyond the height wrap: 5 acts like 1, and -6 acts like 2.
    const std::tuple<int, std::vector<int>> cases[] = {
        {0, {0, 1, 2, 3}},
        {1, {1, 2, 3, 0}},
        {-1, {3, 0, 1, 2}},
        {5, {1, 2, 3, 0}},
        {-6, {2, 3, 0, 1}},
    };
    for (const auto& [amount, expected] : cases) {
        SCOPED_TRACE(amount);
        Image image = fixtures::greyRows({0, 1, 2, 3}, 3);
        image.channels(0, 1);
        // The second channel is the first plus 10, so a channel left unrolled, or filled from the
        // other one, gives a wrong value.
        image.get_shared_channel(1) = image.get_shared_channel(0) + 10;
        rollRows(image, amount);
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(image(2, y, 0, 0), expected[y]);
            EXPECT_EQ(image(0, y, 0, 1), expected[y] + 10);
        }
    }
}

TEST(Stage3, CutsJoinsAndClosesPages)
{
    // The variants are copied from one another, so each inherits what its source has set by then:
    // joinSplit and joinOverlap both keep joinPages from join, while smart and overlap differ from
    // cut in one field.
    ConversionSettings cut = fixtures::plainSettings();
    ConversionSettings overlap = cut;
    overlap.overlap = 0.1f; // ov = ceil(75.4) = 76
    ConversionSettings smart = cut;
    smart.smartCut = 1;
    ConversionSettings join = cut;
    join.joinPages = 1;
    ConversionSettings joinSplit = join;
    joinSplit.splitPages = 1;
    ConversionSettings joinOverlap = join;
    joinOverlap.overlap = 0.0795f; // ov = 60

    // Every expected page lists all 754 of its rows, white ones included. A wrong count therefore
    // fails the comparison just as a wrong row does.
    struct Case
    {
        const char* what;
        ConversionSettings settings;
        std::vector<std::pair<int, int>> images; // height, white row (or -1)
        std::vector<std::vector<int>> pages;
    };
    // A page takes at most 753 image rows, and its last row stays white. Where an image ends in a
    // cut its own last row is lost too, so 300 rows give 0 .. 298 and 299 + 455 = 754. A joined
    // piece keeps its last row, as 0 .. 299 shows. With overlap each pass advances 753 - 76 = 677
    // rows. A smart cut at 700 leaves 54 free rows, half of them above. Without a white row the
    // search returns one past its start, which is why row 753 is skipped and the next page begins
    // at 754.
    const Case cases[] = {
        {"a short image fills the top, its last row painted white",
         cut,
         {{300, -1}},
         {expectedRows({{1, 0, 298}, whiteRows(455)})}},
        {"a tall image is cut at 752/753 and 1505/1506",
         cut,
         {{1600, -1}},
         {expectedRows({{1, 0, 752}, whiteRows(1)}),
          expectedRows({{1, 753, 1505}, whiteRows(1)}),
          expectedRows({{1, 1506, 1598}, whiteRows(661)})}},
        {"overlap 0.1 starts the second page at 677",
         overlap,
         {{1600, -1}},
         {expectedRows({{1, 0, 752}, whiteRows(1)}),
          expectedRows({{1, 677, 1429}, whiteRows(1)}),
          expectedRows({{1, 1354, 1598}, whiteRows(509)})}},
        {"smart cut at row 700 centres the page, rolled down by 27",
         smart,
         {{1600, 700}},
         {expectedRows({whiteRows(27), {1, 0, 699}, whiteRows(27)}),
          expectedRows({whiteRows(1), {1, 701, 1452}, whiteRows(1)}),
          expectedRows({{1, 1454, 1598}, whiteRows(609)})}},
        {"smart cut without a white row: the cut row is on neither page",
         smart,
         {{1600, -1}},
         {expectedRows({{1, 0, 752}, whiteRows(1)}),
          expectedRows({{1, 754, 1506}, whiteRows(1)}),
          expectedRows({{1, 1508, 1598}, whiteRows(663)})}},
        {"joined 300 + 400, the third split over the page end",
         joinSplit,
         {{300, -1}, {400, -1}, {100, -1}},
         {expectedRows({{1, 0, 299}, {2, 0, 399}, {3, 0, 52}, whiteRows(1)}),
          expectedRows({{3, 53, 99}, whiteRows(707)})}},
        {"joined 300 + 400, closed early before the third",
         join,
         {{300, -1}, {400, -1}, {100, -1}},
         {expectedRows({whiteRows(27), {1, 0, 299}, {2, 0, 399}, whiteRows(27)}),
          expectedRows({{3, 0, 99}, whiteRows(654)})}},
        {"a join needs more than ov free rows: 3 rows join, 4 are cut onto the page",
         joinOverlap,
         {{690, -1}, {3, -1}, {4, -1}},
         {expectedRows({{1, 0, 689}, {2, 0, 2}, {3, 0, 2}, whiteRows(58)})}},
        {"an image of one row makes no page",
         cut,
         {{1, -1}, {2, -1}},
         {expectedRows({{2, 0, 0}, whiteRows(753)})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StageItem> items;
        int tag = 1;
        for (const auto& [height, white] : c.images) {
            // The tag doubles as the source page number: tag 1 gets key 2, tag 2 gets key 4, and
            // so on, all of them left columns.
            items.push_back(item(2 * tag,
                                 white < 0 ? taggedRows(584, height, tag)
                                           : withWhiteRows(height, tag, {white})));
            ++tag;
        }
        ConversionSettings settings = c.settings;
        // After the loop tag is one past the number of images, so tag - 1 names the last one's
        // page. Its key is then the one that ends the job and writes out a page still open.
        settings.lastPage = tag - 1;
        EXPECT_EQ(assemble(settings, std::move(items)), c.pages);
    }
}

TEST(Stage3, StretchesAPageCutAtAWhiteRowToTheFullHeight)
{
    ConversionSettings settings = fixtures::plainSettings();
    settings.smartCut = 1;
    settings.stretch = true;
    fixtures::JobScope scope(settings);
    std::vector<StageItem> items;
    items.push_back(item(2, withWhiteRows(1600, 1, {700})));
    assemble(settings, std::move(items), &scope);
    // The count is checked first, because the code below indexes the first two pages.
    ASSERT_EQ(scope.seen.size(), 3u);
    const Image& first = scope.seen[0].image;
    EXPECT_EQ(first.width(), 584);
    EXPECT_EQ(first.height(), 754);
    // Rows 0 .. 699 fill the page: no white band at either end.
    const std::vector<int> ids = fixtures::rowIds(first);
    // Unstretched, this page would have 27 white rows at each end, as in the smart cut case above.
    // Ink in both outer rows shows that the 700 rows were spread over all 754 instead of being
    // centred.
    EXPECT_NE(ids.front(), -1);
    EXPECT_NE(ids.back(), -1);
    // The next page starts at the white row.
    EXPECT_EQ(fixtures::rowIds(scope.seen[1].image)[0], -1);
    EXPECT_EQ(fixtures::rowIds(scope.seen[1].image)[1], 10701);
}

TEST(Stage3, RotatesAssembledPagesToTheAskedSize)
{
    const std::tuple<int, int, int, int, int> cases[] = {
        // rotation, page width, height; where the assembled top-left pixel ends up
        {-90, 584, 754, 0, 753},
        {90, 584, 754, 583, 0},
        {180, 584, 754, 583, 753},
        {0, 584, 754, 0, 0},
    };
    for (const auto& [rotation, width, height, cornerX, cornerY] : cases) {
        SCOPED_TRACE(rotation);
        ConversionSettings settings = fixtures::plainSettings();
        // The rotation has to be set before the scope is built, since the assembled width is read
        // back from the scope's own job settings below.
        settings.rotation = rotation;
        fixtures::JobScope scope(settings);
        // A quarter turn swaps width and height, so a result 584 wide is assembled with 584 as its
        // height. Taking the width from the job lets one test body serve turned and unturned
        // pages.
        const std::int32_t assembledWidth = scope.job->settings.pageWidth;
        Image image(assembledWidth, 10, 1, 1, 128);
        // One dark pixel in a grey image marks the corner. Its final position tells -90 from 90,
        // which give the same page size.
        image(0, 0) = 7;
        assembleItem(scope, item(2, std::move(image)));
        ASSERT_EQ(scope.seen.size(), 1u);
        const Image& page = scope.seen[0].image;
        EXPECT_EQ(page.width(), width);
        EXPECT_EQ(page.height(), height);
        EXPECT_EQ(page(cornerX, cornerY, 0, 0), 7);
    }
}

TEST(AssemblePages, HandsBackNumberedPagesAndLeavesTheirOutputToTheCaller)
{
    ConversionSettings settings = fixtures::plainSettings();
    settings.rotation = 90;
    settings.joinPages = 1;
    settings.lastPage = 2;
    fixtures::JobScope scope(settings);
    JobContext& job = *scope.job;
    TocEntry entry;
    platform::setText(entry.title, u"One");
    entry.page = 1;
    scope.processor.toc.push_back(entry);
    const std::int32_t assembledWidth = job.settings.pageWidth; // exchanged for the rotation
    const std::int32_t assembledHeight = job.settings.pageHeight;

    // Page 1 fills one page and leaves its rest open; page 2 is joined below it; the finish step
    // closes the page both share.
    std::vector<FinishedPage> first =
        assemblePages(job, item(pieceKey(job.settings, 1, 0), taggedRows(assembledWidth, 900, 1)));
    std::vector<FinishedPage> second =
        assemblePages(job, item(pieceKey(job.settings, 2, 0), taggedRows(assembledWidth, 50, 2)));
    std::vector<FinishedPage> last = assembleLastPages(job);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(scope.seen.empty()); // nothing reached the page hook or the outputter yet
    EXPECT_TRUE(scope.outputter->pages.empty());
    const std::tuple<const char*, const FinishedPage&, std::int32_t, std::int32_t, bool> pages[] = {
        {"page 1's first cut", first[0], 1, 0, true},
        {"the open page the finish step closes", last[0], 2, 1, false},
    };
    for (const auto& [what, page, source, number, labelled] : pages) {
        SCOPED_TRACE(what);
        EXPECT_EQ(page.image.width(), assembledWidth); // not yet rotated
        EXPECT_EQ(page.image.height(), assembledHeight);
        EXPECT_EQ(page.sourcePage, source);
        EXPECT_EQ(page.outputPageNumber, number);
        EXPECT_EQ(page.label != nullptr && std::u16string(page.label) == u"One", labelled);
    }

    // The caller emits them in their order, rotated to the asked size.
    emitPages(job, std::move(first));
    emitPages(job, std::move(last));
    ASSERT_EQ(scope.seen.size(), 2u);
    for (std::size_t i = 0; i < scope.seen.size(); ++i) {
        EXPECT_EQ(scope.seen[i].outputPage, static_cast<std::int32_t>(i));
        EXPECT_EQ(scope.seen[i].image.width(), 584);
        EXPECT_EQ(scope.seen[i].image.height(), 754);
    }
}

TEST(EmitPages, WritesNothingAfterThePageThatStoppedTheJob)
{
    ConversionSettings settings = fixtures::plainSettings();
    fixtures::JobScope scope(settings);
    scope.answer = [](std::int32_t outputPage) { return outputPage == 1 ? 2 : 0; };
    // One item cut over four pages.
    std::vector<FinishedPage> pages = assemblePages(*scope.job, item(2, taggedRows(584, 3000, 1)));
    ASSERT_EQ(pages.size(), 4u);
    emitPages(*scope.job, std::move(pages));
    EXPECT_EQ(scope.seen.size(), 2u);
    EXPECT_EQ(scope.outputter->pages.size(), 2u);
    EXPECT_EQ(scope.job->currentStatus(), 2);
}

TEST(Stage3, LabelsPagesWhosePassStartsAnItem)
{
    ConversionSettings settings = fixtures::plainSettings();
    settings.joinPages = 1;
    settings.twoColumn = 1;
    settings.lastPage = 7;
    fixtures::JobScope scope(settings);
    // The contents entries must be in place before the first item, because a page gets its label
    // when it is written.
    for (const auto& [title, page] : {std::pair{u"Five", 5}, {u"Six", 6}, {u"Seven", 7}}) {
        TocEntry entry;
        platform::setText(entry.title, title);
        entry.page = page;
        scope.processor.toc.push_back(entry);
    }
    // Two cuts of 753 rows leave 94 on the open page. The right column's 200 make 294, and page
    // 6's 600 would not fit, so it closes that page. Its 600 rows and the 100 of page 7's left
    // column then make 700, which the right column closes in turn.
    assembleItem(scope, item(10, taggedRows(584, 1600, 1))); // page 5, left: cut over three pages
    assembleItem(
        scope, item(11, taggedRows(584, 200, 2))); // page 5, right: only joined, no page, no label
    assembleItem(scope, item(12, taggedRows(584, 600, 3))); // page 6: closes the open page early
    assembleItem(scope, item(14, taggedRows(584, 100, 4))); // page 7, left: joined
    assembleItem(scope,
                 item(15, taggedRows(584, 900, 5))); // page 7, right: cut; the finish step follows
    std::vector<std::optional<std::u16string>> labels;
    for (const auto& page : scope.outputter->pages) {
        labels.push_back(page.label);
    }
    const std::vector<std::optional<std::u16string>> expected = {
        u"Five",      // first cut of page 5
        std::nullopt, // second cut; its rest and the right column are joined
        u"Six",       // page 6 closes the open page early, then is joined
        u"Seven",     // the right column of page 7 closes the page early ...
        u"Seven",     // ... and its first cut starts at row 0 too
        std::nullopt, // the finish step
    };
    EXPECT_EQ(labels, expected);
}

TEST(RotatePage, TurnsAsTheLibraryDoes)
{
    // A fixed seed keeps the random pixels the same from run to run, so a failure can be repeated.
    cimg_library::cimg::srand(11);
    for (const int rotation : {-90, 90, 180, 0}) {
        // The sizes are not square and include odd sides, where a half turn has a middle row or
        // column, as well as an image one pixel wide.
        for (const auto& [w, h, channels] : {std::tuple{70, 45, 1}, {33, 97, 3}, {1, 5, 1}}) {
            SCOPED_TRACE(std::to_string(rotation) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            Image page(w, h, 1, channels);
            page.rand(0, 255);
            Image expected = page.get_rotate(static_cast<float>(rotation));
            rotatePage(page, rotation);
            EXPECT_EQ(page, expected);
        }
    }
}

TEST(Stage3, JoinsGreyAndColourPiecesOnOneColourPage)
{
    // Pictures of one comic archive may be grey or colour; a joined page takes colour.
    ConversionSettings settings = fixtures::plainSettings();
    settings.joinPages = 1;
    settings.lastPage = 2;
    fixtures::JobScope scope(settings);
    // The grey piece goes in first, so the colour piece meets a page that was begun with one
    // channel. Grey 40 must then appear in all three channels.
    assembleItem(scope, item(2, Image(584, 10, 1, 1, 40)));
    Image colour(584, 10, 1, 3, 0);
    colour.get_shared_channel(0).fill(200);
    assembleItem(scope, item(4, std::move(colour)));
    ASSERT_EQ(scope.seen.size(), 1u);
    const Image& page = scope.seen[0].image;
    // The rows checked are the first and last of each piece, plus row 20, the first one below
    // both, which must be white in every channel.
    const std::tuple<int, std::array<int, 3>> rows[] = {
        {0, {40, 40, 40}},
        {9, {40, 40, 40}},
        {10, {200, 0, 0}},
        {19, {200, 0, 0}},
        {20, {255, 255, 255}},
    };
    for (const auto& [y, rgb] : rows) {
        SCOPED_TRACE(y);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(page(100, y, 0, c), rgb[c]);
        }
    }
}

TEST(Stage3, PagesOfTwoRowsStillMoveOnWithSmartCut)
{
    // The white row search may land on a pass's own start row; the next pass must not repeat it.
    ConversionSettings settings = fixtures::plainSettings();
    settings.pageHeight = 2;
    settings.smartCut = 1;
    settings.lastPage = 1;
    // Two-row pages hold one image row. The first pass starts at row 0, finds row 1 inked and
    // lands on white row 0, its own start, so its page is blank and the next pass starts at 1.
    // That one cuts at white row 2 and shows row 1, id 10001. Rows 2 and 3 repeat the pattern, and
    // the remaining rows give a last blank page.
    EXPECT_EQ(
        assemble(settings,
                 [] {
                     std::vector<StageItem> items;
                     items.push_back(item(2, withWhiteRows(6, 1, {0, 2, 4})));
                     return items;
                 }()),
        (std::vector<std::vector<int>>{{-1, -1}, {10001, -1}, {-1, -1}, {10003, -1}, {-1, -1}}));
}
