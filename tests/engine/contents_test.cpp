#include "engine/contents.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/assembly.h"
#include "engine/intake.h"
#include "engine/scaling.h"
#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// Top and left are fractions of the source page, with -1 for a position that is not known. Page 0
// stands for an entry without a target.
TocEntry tocEntry(const char16_t* title, std::int32_t page, float top, float left, int level = 0)
{
    TocEntry entry;
    platform::setText(entry.title, title);
    entry.page = page;
    entry.top = top;
    entry.left = left;
    entry.level = level;
    return entry;
}

std::vector<std::int32_t> outputPages(const std::vector<ContentsEntry>& contents)
{
    std::vector<std::int32_t> pages;
    for (const ContentsEntry& entry : contents) {
        pages.push_back(entry.outputPage);
    }
    return pages;
}

TEST(ResolveContents, LandsOnThePageThatShowsTheDestination)
{
    // Page 1: one column over output pages 1-3, its lowest band cropped away; the first output
    // page's ink ends at 0.35, as when a cut falls in the white above a heading. Page 2: two
    // columns, the right one's ink starting lower, the left one's ending at 0.85. Page 3 made no
    // page; page 4 is joined onto 5. Page 6 has a blank piece above its ink.
    const auto piece =
        [](int page, int key, int output, float l, float t, float r, float b, float ink = -1) {
            return PlacedPiece{page, key, output, l, t, r, b, ink < 0 ? b : ink};
        };
    const std::vector<PlacedPiece> placements = {
        piece(1, 2, 1, 0.0f, 0.0f, 1.0f, 0.4f, 0.35f),
        piece(1, 2, 2, 0.0f, 0.4f, 1.0f, 0.8f),
        piece(1, 2, 3, 0.0f, 0.8f, 1.0f, 0.95f),
        piece(2, 4, 3, 0.1f, 0.1f, 0.45f, 0.6f),
        piece(2, 4, 4, 0.1f, 0.6f, 0.45f, 0.9f, 0.85f),
        piece(2, 5, 4, 0.55f, 0.3f, 0.9f, 0.7f),
        piece(2, 5, 5, 0.55f, 0.7f, 0.9f, 0.9f),
        piece(4, 8, 5, 0.0f, 0.0f, 1.0f, 1.0f),
        piece(5, 10, 6, 0.0f, 0.0f, 1.0f, 0.5f), // the next page repeats 0.45 .. 0.5
        piece(5, 10, 7, 0.0f, 0.45f, 1.0f, 1.0f),
        piece(6, 12, 7, 0.0f, 0.0f, 1.0f, 0.3f, 0.0f),
        piece(6, 12, 8, 0.0f, 0.3f, 1.0f, 1.0f),
    };
    const std::tuple<const char16_t*, int, float, float, int> cases[] = {
        {u"top of the page unknown", 1, -1.0f, -1.0f, 1},
        {u"middle of the second piece", 1, 0.5f, 0.3f, 2},
        {u"a piece's first row", 1, 0.4f, -1.0f, 2},
        {u"in the white below a piece's ink: the heading opens the next", 1, 0.37f, 0.3f, 2},
        {u"above a piece's last ink", 1, 0.34f, 0.3f, 1},
        {u"cropped below the page's last ink: the next page", 1, 0.97f, -1.0f, 3},
        {u"above the first column's ink", 2, 0.05f, -1.0f, 3},
        {u"left column, lower half", 2, 0.75f, 0.2f, 4},
        {u"left column's foot: the right column's top", 2, 0.87f, 0.2f, 4},
        {u"right column, lower half", 2, 0.75f, 0.7f, 5},
        {u"right column's cropped top", 2, 0.2f, 0.75f, 4},
        {u"left edge cropped away", 2, 0.65f, 0.95f, 4},
        {u"no left: the first piece at the height", 2, 0.2f, -1.0f, 3},
        {u"page without output", 3, 0.5f, -1.0f, 5},
        {u"joined page", 4, 0.5f, -1.0f, 5},
        {u"overlap: the first page that shows it", 5, 0.47f, -1.0f, 6},
        {u"blank piece: the ink below it", 6, 0.1f, -1.0f, 8},
        {u"no target: with the next entry", 0, -1.0f, -1.0f, 9},
        {u"after the range", 9, 0.1f, -1.0f, 9},
    };
    std::vector<TocEntry> toc;
    std::vector<std::int32_t> expected;
    for (const auto& [title, page, top, left, output] : cases) {
        toc.push_back(tocEntry(title, page, top, left, static_cast<int>(toc.size() % 3)));
        expected.push_back(output);
    }
    const std::vector<ContentsEntry> contents = resolveContents(toc, placements, 9);
    EXPECT_EQ(outputPages(contents), expected);
    ASSERT_EQ(contents.size(), toc.size());
    for (std::size_t i = 0; i < toc.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(contents[i].title, platform::textView(toc[i].title));
        EXPECT_EQ(contents[i].level, toc[i].level);
    }

    // Before a range that starts on page 3, and an entry without a target at the end; no page
    // at all: no contents.
    EXPECT_EQ(
        outputPages(resolveContents({tocEntry(u"before", 1, 0.5f, -1), tocEntry(u"x", 0, -1, -1)},
                                    {piece(3, 6, 1, 0, 0, 1, 1), piece(3, 6, 2, 0, 0.5f, 1, 1)},
                                    2)),
        (std::vector<std::int32_t>{1, 2}));
    EXPECT_TRUE(resolveContents(toc, {}, 0).empty());

    // A title longer than the LRF's 254 units comes whole.
    TocEntry longEntry = tocEntry(u"", 1, -1.0f, -1.0f);
    setTocTitle(longEntry, std::u16string(300, u'L'));
    EXPECT_EQ(resolveContents({longEntry}, placements, 7).at(0).title, std::u16string(300, u'L'));
}

TEST(ResolveContents, EntriesWithoutALeftEdgeFollowTheEntryBefore)
{
    // Two columns of ink on page 1 over output pages 1-2 and 3-4; page 2 on 5. A destination
    // without a left edge could be in either column: in reading order it is not above the entry
    // before it in that entry's column.
    const std::vector<PlacedPiece> placements = {
        {1, 16, 1, 0.1f, 0.1f, 0.45f, 0.5f, 0.5f},
        {1, 16, 2, 0.1f, 0.5f, 0.45f, 0.9f, 0.9f},
        {1, 17, 3, 0.55f, 0.1f, 0.9f, 0.5f, 0.5f},
        {1, 17, 4, 0.55f, 0.5f, 0.9f, 0.9f, 0.9f},
        {2, 32, 5, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f},
    };
    const std::vector<TocEntry> toc = {
        tocEntry(u"left column", 1, 0.6f, -1.0f),
        tocEntry(u"higher: the right column", 1, 0.3f, -1.0f),
        tocEntry(u"lower in the right column", 1, 0.7f, -1.0f),
        tocEntry(u"a left edge decides", 1, 0.8f, 0.2f),
        tocEntry(u"next page", 2, 0.1f, -1.0f),
    };
    EXPECT_EQ(outputPages(resolveContents(toc, placements, 5)),
              (std::vector<std::int32_t>{2, 3, 4, 2, 5}));
}

TEST(Contents, ReachEveryOutputterButLrfOnceAfterTheLastPage)
{
    for (const auto& [output, calls] : {std::pair{u"book.cbz", 1}, {u"book.LRF", 0}}) {
        SCOPED_TRACE(calls);
        ConversionSettings settings = fixtures::plainSettings();
        settings.outputPath = output;
        settings.lastPage = 1;
        fixtures::JobScope scope(settings);
        scope.processor.toc.push_back(tocEntry(u"One", 1, 0.5f, -1.0f));
        StageItem item{
            pieceKey(settings, 1, 0), fixtures::taggedRows(584, 1000, 1), false, {}, {}, {}};
        stage3(*scope.job, std::move(item));
        StageItem last;
        last.key = lastKey(settings);
        finishIfDone(*scope.job, last);
        ASSERT_EQ(scope.outputter->pages.size(), 2u);
        EXPECT_EQ(scope.outputter->contentsCalls, calls);
        if (calls != 0) {
            EXPECT_TRUE(scope.outputter->contentsBeforeFinish);
            EXPECT_EQ(scope.outputter->contentsAfterPages, 2);
            EXPECT_EQ(outputPages(scope.outputter->contents), std::vector<std::int32_t>{1});
        }
    }
}

// Renders the document through every stage into the scope's job, as the pipelines do in key
// order, and ends the job.
void convert(fixtures::JobScope& scope, DocProcessor& processor)
{
    JobContext& job = *scope.job;
    // The job keeps a pointer into the processor, so the processor has to live until finishIfDone
    // has returned. It is set before rendering so that pages written on the way can already find
    // their entries.
    job.toc = &processor.toc;
    prepareForConversion(processor, job.settings);
    processor.render(job.settings.firstPage,
                     job.settings.lastPage,
                     [&job](std::int32_t page,
                            const unsigned char* pixels,
                            std::int32_t width,
                            std::int32_t height,
                            std::int32_t rowStride,
                            std::int32_t bytesPerPixel) {
                         // One rendered page may yield several items, such as its two columns.
                         // Each goes through all three stages before the next, which keeps stage 3
                         // in key order without any queue.
                         for (StageItem& item : intakeForJob(
                                  job, page, pixels, width, height, rowStride, bytesPerPixel)) {
                             stage3(job, stage2(job, stage1(job, std::move(item))));
                         }
                         // The job's status is handed back to the renderer after each page, so a
                         // status set by a stage is not held back until the end.
                         return job.currentStatus();
                     });
    StageItem marker;
    // This item has no pixels or key of its own; the flag alone tells the finish step that nothing
    // more will come.
    marker.endOfRender = true;
    finishIfDone(job, marker);
}

// Small pages render quickly; at the page width of 584 each is about 756 rows high.
constexpr double pageWidth = 153;
constexpr double pageHeight = 198;

// A destination at a fraction of the page's height from its top.
std::string below(double fraction)
{
    // PDF heights count up from the bottom of the page, so the fraction is turned round: 0.4 from
    // the top gives 198 * 0.6 = 118.8. The final 0 leaves the zoom unchanged.
    return "/XYZ 0 " + std::to_string(pageHeight * (1.0 - fraction)) + " 0";
}

TEST(Contents, FollowsDestinationsThroughTheStagesOfARealDocument)
{
    // Declared first, the directory is destroyed last, after the processor that reads the file in
    // it.
    const fixtures::TempDir dir;
    using fixtures::pdfGoToView;
    // Page 1 is ink from top to bottom; on pages 2-4 only the band 0.4 .. 0.5 holds ink.
    fixtures::PdfDocument document;
    document.pages.resize(4, fixtures::PdfPage{pageWidth, pageHeight, "", ""});
    document.pages[0].content = fixtures::pdfBox(0, 0, pageWidth, pageHeight, 0.3);
    for (int page = 1; page < 4; ++page) {
        // The box starts at half the height, counted from the bottom, and is a tenth of the height
        // tall. Seen from the top it covers 0.4 .. 0.5.
        document.pages[page].content =
            fixtures::pdfBox(0, 0.5 * pageHeight, pageWidth, 0.1 * pageHeight, 0.3);
    }
    // Nested entries come out depth first: Page one, Mid, Deeper, Low. This gives the levels 0, 1,
    // 2, 1 in the check at the end.
    document.outline = {
        {"One", pdfGoToView(1, below(0.0)), {}},
        {"Page one",
         fixtures::pdfDest(1),
         {{"Mid", pdfGoToView(1, below(0.4)), {{"Deeper", pdfGoToView(1, below(0.6)), {}}}},
          {"Low", pdfGoToView(1, below(0.9)), {}}}},
        {"Above the band", pdfGoToView(2, below(0.2)), {}},
        {"In the band", pdfGoToView(2, below(0.45)), {}},
        {"Band top", pdfGoToView(3, below(0.41)), {}},
        {"Band bottom", pdfGoToView(3, below(0.49)), {}},
        {"Last", pdfGoToView(4, below(0.45)), {}},
    };
    const auto path = dir.file("outline.pdf");
    fixtures::writePdf(path, document);

    ConversionSettings settings = fixtures::plainSettings();
    settings.pageHeight = 200;
    settings.lastPage = 4;
    // Page 1 fills four pages of 199 rows (about 0.263 of it each); unjoined, each band of about
    // 75 rows makes a page. Joined and split, page 1's last 159 rows take the first 40 rows of
    // page 2's band (its middle among them) and the rest of the bands join on page 5.
    const std::tuple<const char*, int, std::vector<std::int32_t>> cases[] = {
        {"one page per piece", 0, {1, 1, 2, 3, 4, 5, 5, 6, 6, 7}},
        {"joined and split", 1, {1, 1, 2, 3, 4, 4, 4, 5, 5, 5}},
    };
    // In the unjoined case 0.4, 0.6 and 0.9 of page 1 are about rows 302, 454 and 680, which fall
    // on pages 2, 3 and 4 at 199 rows each. In the joined case the middle of page 2's band is
    // about 38 rows into it, within the 40 that still fit on page 4. The 35 rows left over and two
    // more bands of 75 make 185, so they share page 5.
    for (const auto& [what, join, expected] : cases) {
        SCOPED_TRACE(what);
        // Both switches are written on every round, so nothing carries over from the case before,
        // and this happens before the scope and the processor take the settings.
        settings.joinPages = join;
        settings.splitPages = join;
        fixtures::JobScope scope(settings);
        const auto processor = createDocProcessor(path.u16string(), settings);
        ASSERT_NE(processor, nullptr);
        convert(scope, *processor);
        ASSERT_EQ(scope.outputter->contentsCalls, 1);
        EXPECT_TRUE(scope.outputter->contentsBeforeFinish);
        EXPECT_EQ(scope.outputter->contentsAfterPages,
                  static_cast<std::int32_t>(scope.outputter->pages.size()));
        const std::vector<ContentsEntry>& contents = scope.outputter->contents;
        EXPECT_EQ(outputPages(contents), expected);
        std::vector<std::int32_t> levels;
        for (const ContentsEntry& entry : contents) {
            levels.push_back(entry.level);
        }
        EXPECT_EQ(levels, (std::vector<std::int32_t>{0, 0, 1, 2, 1, 0, 0, 0, 0, 0}));
    }
}

// The tallest run of ink rows of any column of image: a heading line is twice a body line.
int tallestInk(const fixtures::Image& image)
{
    int tallest = 0;
    for (int x = 0; x < image.width(); x += 3) {
        int run = 0;
        for (int y = 0; y < image.height(); ++y) {
            run = image(x, y, 0, 0) < 128 ? run + 1 : 0;
            tallest = std::max(tallest, run);
        }
    }
    return tallest;
}

TEST(Contents, AReflowedHeadingOpensTheScreenThatShowsIt)
{
    const fixtures::TempDir dir;
    // Three pages of body lines of three words each; page 2 has a heading twice their height in
    // the middle, and the outline points at it.
    fixtures::PdfDocument document;
    document.pages.resize(3, fixtures::PdfPage{pageWidth, pageHeight, "", ""});
    double headingTop = 0.0;
    for (int page = 0; page < 3; ++page) {
        std::string& content = document.pages[page].content;
        for (double y = 10; y < pageHeight - 12; y += 6) {
            if (page == 1 && headingTop == 0.0 && y > pageHeight / 2) {
                headingTop = y / pageHeight;
                content += fixtures::pdfBox(10, pageHeight - y - 6, 50, 6, 0);
                y += 6;
                continue;
            }
            // Words of uneven widths, so that no white gap runs down the page like a gutter.
            const int shift = static_cast<int>(y) % 4;
            for (double x = 10; x < 120; x += 32 + 3 * shift) {
                content += fixtures::pdfBox(x, pageHeight - y - 3, 28 + 3 * shift, 3, 0);
            }
        }
    }
    document.outline = {{"Heading", fixtures::pdfGoToView(2, below(headingTop - 0.005)), {}}};
    const auto path = dir.file("reflow.pdf");
    fixtures::writePdf(path, document);

    ConversionSettings settings = fixtures::plainSettings();
    settings.reflow = true;
    settings.grayscale = true;
    settings.lastPage = 3;
    settings.pageWidth = 300;
    settings.pageHeight = 420;
    settings.textSize = 6.0f; // about the body's own size: screens of some twenty lines
    for (const int height : {420, 437, 455}) {
        SCOPED_TRACE(height);
        settings.pageHeight = height; // the heading falls at other places of its screen
        fixtures::JobScope scope(settings);
        const auto processor = createDocProcessor(path.u16string(), settings);
        ASSERT_NE(processor, nullptr);
        convert(scope, *processor);
        ASSERT_EQ(scope.outputter->contents.size(), 1u);
        int headingScreen = 0;
        int body = std::numeric_limits<int>::max();
        for (const auto& seen : scope.seen) {
            body = std::min(body, tallestInk(seen.image));
        }
        for (const auto& seen : scope.seen) {
            if (headingScreen == 0 && tallestInk(seen.image) > body * 3 / 2) {
                headingScreen = seen.outputPage + 1; // the hook counts from 0
            }
        }
        ASSERT_GT(headingScreen, 1);
        EXPECT_EQ(scope.outputter->contents.front().outputPage, headingScreen);
    }
}

TEST(Contents, OpenTheScreenWhereTheHeadingIs)
{
    const fixtures::TempDir dir;
    using fixtures::pdfGoToView;
    // Lines of text between top and bottom, as the layout model reads columns of them.
    const auto box = [](double x0, double top, double x1, double bottom) {
        std::string lines;
        for (double y = top; y + 0.012 <= bottom + 1e-9; y += 0.024) {
            lines += fixtures::pdfBox(x0 * pageWidth,
                                      (1.0 - y - 0.012) * pageHeight,
                                      (x1 - x0) * pageWidth,
                                      0.012 * pageHeight,
                                      0.3);
        }
        return lines;
    };
    // Page 1: a heading and its text below a white band (0.45 .. 0.5) where the cut falls, the
    // destination in that band. Page 2: two columns; the left one's ink ends at 0.6, where the
    // destination of the heading that opens the right column stayed.
    fixtures::PdfDocument document;
    document.pages.resize(2, fixtures::PdfPage{pageWidth, pageHeight, "", ""});
    const auto solid = [](double top, double bottom) {
        return fixtures::pdfBox(
            0, (1.0 - bottom) * pageHeight, pageWidth, (bottom - top) * pageHeight, 0.3);
    };
    document.pages[0].content = solid(0, 0.45) + solid(0.5, 1);
    document.pages[1].content = box(0.05, 0.05, 0.45, 0.6) + box(0.55, 0.05, 0.95, 0.95);
    const auto at = [](int page, double left, double top) {
        return pdfGoToView(page,
                           "/XYZ " + std::to_string(left * pageWidth) + " " +
                               std::to_string((1.0 - top) * pageHeight) + " 0");
    };
    document.outline = {
        {"Before", at(1, 0, 0.2), {}},
        {"Below the cut", at(1, 0, 0.47), {}},
        {"Left column", at(2, 0.1, 0.2), {}},
        {"Foot of the left column", at(2, 0.1, 0.8), {}},
    };
    const auto path = dir.file("headings.pdf");
    fixtures::writePdf(path, document);

    ConversionSettings settings = fixtures::plainSettings();
    settings.pageHeight = 400;
    settings.lastPage = 2;
    settings.smartCut = 1;
    settings.columnMode = columnsAuto;
    fixtures::JobScope scope(settings);
    const auto processor = createDocProcessor(path.u16string(), settings);
    ASSERT_NE(processor, nullptr);
    convert(scope, *processor);
    // The first output page of each piece, in key order.
    std::vector<std::pair<std::int32_t, std::int32_t>> starts;
    for (const PlacedPiece& piece : scope.job->placements) {
        if (starts.empty() || starts.back().first != piece.key) {
            starts.emplace_back(piece.key, piece.outputPage);
        }
    }
    ASSERT_EQ(starts.size(), 3u); // page 1 whole, the two columns of page 2
    const std::int32_t leftColumn = starts[1].second;
    const std::int32_t rightColumn = starts[2].second;
    ASSERT_GT(rightColumn, leftColumn + 1); // the left column fills more than one screen
    EXPECT_EQ(outputPages(scope.outputter->contents),
              (std::vector<std::int32_t>{1, 2, leftColumn, rightColumn}));
}

} // namespace
