#include "engine/contents.h"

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
    // Page 1: one column over output pages 1-3, its lowest band cropped away. Page 2: two
    // columns, the right one's ink starting lower. Page 3 made no page; page 4 is joined onto 5.
    const auto piece = [](int page, int key, int output, float l, float t, float r, float b) {
        return PlacedPiece{page, key, output, l, t, r, b};
    };
    const std::vector<PlacedPiece> placements = {
        piece(1, 2, 1, 0.0f, 0.0f, 1.0f, 0.4f),
        piece(1, 2, 2, 0.0f, 0.4f, 1.0f, 0.8f),
        piece(1, 2, 3, 0.0f, 0.8f, 1.0f, 0.95f),
        piece(2, 4, 3, 0.1f, 0.1f, 0.45f, 0.6f),
        piece(2, 4, 4, 0.1f, 0.6f, 0.45f, 0.9f),
        piece(2, 5, 4, 0.55f, 0.3f, 0.9f, 0.7f),
        piece(2, 5, 5, 0.55f, 0.7f, 0.9f, 0.9f),
        piece(4, 8, 5, 0.0f, 0.0f, 1.0f, 1.0f),
        piece(5, 10, 6, 0.0f, 0.0f, 1.0f, 0.5f), // the next page repeats 0.45 .. 0.5
        piece(5, 10, 7, 0.0f, 0.45f, 1.0f, 1.0f),
    };
    const std::tuple<const char16_t*, int, float, float, int> cases[] = {
        {u"top of the page unknown", 1, -1.0f, -1.0f, 1},
        {u"middle of the second piece", 1, 0.5f, 0.3f, 2},
        {u"a piece's first row", 1, 0.4f, -1.0f, 2},
        {u"cropped below the last piece", 1, 0.97f, -1.0f, 1},
        {u"above the first column's ink", 2, 0.05f, -1.0f, 3},
        {u"left column, lower half", 2, 0.75f, 0.2f, 4},
        {u"right column, lower half", 2, 0.75f, 0.7f, 5},
        {u"right column's cropped top", 2, 0.2f, 0.75f, 4},
        {u"left edge cropped away", 2, 0.65f, 0.95f, 4},
        {u"no left: the first piece at the height", 2, 0.2f, -1.0f, 3},
        {u"page without output", 3, 0.5f, -1.0f, 5},
        {u"joined page", 4, 0.5f, -1.0f, 5},
        {u"overlap: the first page that shows it", 5, 0.47f, -1.0f, 6},
        {u"no target: with the next entry", 0, -1.0f, -1.0f, 7},
        {u"after the range", 9, 0.1f, -1.0f, 7},
    };
    std::vector<TocEntry> toc;
    std::vector<std::int32_t> expected;
    for (const auto& [title, page, top, left, output] : cases) {
        toc.push_back(tocEntry(title, page, top, left, static_cast<int>(toc.size() % 3)));
        expected.push_back(output);
    }
    const std::vector<ContentsEntry> contents = resolveContents(toc, placements, 7);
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
        StageItem item{pieceKey(settings, 1, 0), fixtures::taggedRows(584, 1000, 1), false, {}, {}};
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
                         for (StageItem& item : intakeForJob(
                                  job, page, pixels, width, height, rowStride, bytesPerPixel)) {
                             stage3(job, stage2(job, stage1(job, std::move(item))));
                         }
                         return job.currentStatus();
                     });
    StageItem marker;
    marker.endOfRender = true;
    finishIfDone(job, marker);
}

// Small pages render quickly; at the page width of 584 each is about 756 rows high.
constexpr double pageWidth = 153;
constexpr double pageHeight = 198;

// A destination at a fraction of the page's height from its top.
std::string below(double fraction)
{
    return "/XYZ 0 " + std::to_string(pageHeight * (1.0 - fraction)) + " 0";
}

TEST(Contents, FollowsDestinationsThroughTheStagesOfARealDocument)
{
    const fixtures::TempDir dir;
    using fixtures::pdfGoToView;
    // Page 1 is ink from top to bottom; on pages 2-4 only the band 0.4 .. 0.5 holds ink.
    fixtures::PdfDocument document;
    document.pages.resize(4, fixtures::PdfPage{pageWidth, pageHeight, "", ""});
    document.pages[0].content = fixtures::pdfBox(0, 0, pageWidth, pageHeight, 0.3);
    for (int page = 1; page < 4; ++page) {
        document.pages[page].content =
            fixtures::pdfBox(0, 0.5 * pageHeight, pageWidth, 0.1 * pageHeight, 0.3);
    }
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
    for (const auto& [what, join, expected] : cases) {
        SCOPED_TRACE(what);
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

} // namespace
