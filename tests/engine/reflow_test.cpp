#include "engine/reflow.h"

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

using Image = cimg_library::CImg<unsigned char>;

// A line of ink words drawn as a font would: a dense body of xHeight rows ending on the
// baseline, and a thin ascender above it, so that the body is what sets the size.
struct TextPage
{
    Image image;
    PageModel model;
};

constexpr int lineHeight = 20;
constexpr int xHeight = 10;

void drawWord(Image& image, int left, int top, int width)
{
    image.draw_rectangle(left, top + 5, 0, 0, left + width - 1, top + 14, 0, 0, 0);
    image.draw_rectangle(left, top, 0, 0, left + 1, top + 4, 0, 0, 0);
}

// One text block of lines, each given by its words' widths, at indent on its first line. Words
// are 8 columns apart, but those that joined names (line, word) follow the one before at 1 column,
// as the pieces of a word in two faces do.
TextPage textPage(const std::vector<std::vector<int>>& lines,
                  int firstIndent = 0,
                  const std::set<std::pair<std::size_t, std::size_t>>& joined = {})
{
    TextPage page;
    page.image.assign(400, 40 + static_cast<int>(lines.size()) * 30, 1, 1, 255);
    page.model.width = page.image.width();
    page.model.height = page.image.height();
    page.model.lineHeight = lineHeight;
    PageBlock block;
    block.kind = BlockKind::text;
    block.box = PageBox{20, 20, 380, 20};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int top = 20 + static_cast<int>(i) * 30;
        PageLine line;
        line.xHeight = xHeight;
        int x = 20 + (i == 0 ? firstIndent : 0);
        line.box = PageBox{x, top, x, top + lineHeight};
        for (std::size_t k = 0; k < lines[i].size(); ++k) {
            const int width = lines[i][k];
            if (joined.count({i, k}) != 0) {
                x -= 7;
            }
            drawWord(page.image, x, top, width);
            line.words.push_back(PageWord{PageBox{x, top, x + width, top + lineHeight}, {}});
            x += width + 8;
        }
        line.box.right = x - 8;
        block.box.right = std::max(block.box.right, line.box.right);
        block.box.bottom = top + lineHeight;
        block.lines.push_back(line);
    }
    page.model.blocks.push_back(block);
    return page;
}

ReflowLayout screenOf(int width, int height, double targetXHeight)
{
    ReflowLayout layout;
    layout.screenWidth = width;
    layout.screenHeight = height;
    layout.margin = 10;
    layout.targetXHeight = targetXHeight;
    return layout;
}

std::vector<ReflowScreen> reflow(const std::vector<TextPage>& pages, const ReflowLayout& layout)
{
    ScreenFiller filler(layout);
    std::vector<ReflowScreen> screens;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        FlowSource region;
        region.sourcePage = static_cast<std::int32_t>(i) + 1;
        for (auto& s : filler.add(makePageFlow(pages[i].image, pages[i].model, region, layout))) {
            screens.push_back(std::move(s));
        }
    }
    for (auto& s : filler.finish()) {
        screens.push_back(std::move(s));
    }
    return screens;
}

// The screen's words by row: top of the word box to its words.
std::map<int, std::vector<ShownWord>> rowsOf(const ReflowScreen& screen)
{
    std::map<int, std::vector<ShownWord>> rows;
    for (const ShownWord& word : screen.words) {
        rows[word.onScreen.top].push_back(word);
    }
    return rows;
}

const std::vector<std::vector<int>> paragraph = {
    {40, 60, 30, 50, 70, 40}, {50, 30, 60, 40, 40, 60}, {30, 70, 40, 50, 60, 40}, {60, 40, 50}};

TEST(Reflow, RewrapsEveryWordInOrderAtTheAskedSizeWithinTheScreen)
{
    const ReflowLayout layout = screenOf(300, 200, 2.0 * xHeight);
    const auto screens = reflow({textPage(paragraph)}, layout);
    ASSERT_GE(screens.size(), 2u);
    std::size_t words = 0;
    FlowSource previous{};
    for (const ReflowScreen& screen : screens) {
        EXPECT_EQ(screen.image.width(), 300);
        EXPECT_EQ(screen.image.height(), 200);
        for (const ShownWord& word : screen.words) {
            ++words;
            // Twice the x-height: twice the line's rows, and the words keep their order.
            EXPECT_NEAR(word.onScreen.height(), 2 * lineHeight, 1);
            EXPECT_GE(word.onScreen.left, layout.margin);
            EXPECT_LE(word.onScreen.right, 300 - layout.margin);
            EXPECT_GE(word.onScreen.top, layout.margin);
            EXPECT_LE(word.onScreen.bottom, 200 - layout.margin) << "a line is cut";
            EXPECT_TRUE(word.source.top > previous.top ||
                        (word.source.top == previous.top && word.source.left > previous.left));
            previous = word.source;
        }
    }
    EXPECT_EQ(words, 21u);
}

TEST(Reflow, JustifiesEveryLineButAParagraphsLast)
{
    const ReflowLayout layout = screenOf(500, 800, 1.5 * xHeight);
    const auto screens = reflow({textPage(paragraph)}, layout);
    ASSERT_EQ(screens.size(), 1u);
    const auto rows = rowsOf(screens.front());
    ASSERT_GE(rows.size(), 2u);
    for (auto row = rows.begin(); row != std::prev(rows.end()); ++row) {
        EXPECT_EQ(row->second.back().onScreen.right, 500 - layout.margin);
    }
    EXPECT_LT(std::prev(rows.end())->second.back().onScreen.right, 500 - layout.margin - 30);

    ReflowLayout ragged = layout;
    ragged.justify = false;
    const auto raggedRows = rowsOf(reflow({textPage(paragraph)}, ragged).front());
    EXPECT_LT(raggedRows.begin()->second.back().onScreen.right, 500 - layout.margin);
}

TEST(Reflow, AHeadingStaysRagged)
{
    // Two large lines and then body text: the heading wraps on the screen, unstretched.
    TextPage page =
        textPage({{60, 60, 60}, {60, 60, 60}, {60, 60, 60}, {60, 60, 60}, {60, 60, 60}, {60}});
    PageBlock& block = page.model.blocks.front();
    PageBlock heading = block;
    heading.lines = {block.lines[0], block.lines[1]};
    heading.lines[0].xHeight = heading.lines[1].xHeight = 2 * xHeight;
    heading.box.bottom = heading.lines[1].box.bottom;
    block.lines.erase(block.lines.begin(), block.lines.begin() + 2);
    block.box.top = block.lines.front().box.top;
    page.model.blocks = {heading, block};
    const ReflowLayout layout = screenOf(260, 800, xHeight);
    const auto screens = reflow({page}, layout);
    ASSERT_EQ(screens.size(), 1u);
    const auto rows = rowsOf(screens.front());
    ASSERT_GE(rows.size(), 3u);
    const auto& first = rows.begin()->second;
    ASSERT_GE(first.size(), 2u);
    EXPECT_LT(first.back().onScreen.right, 260 - layout.margin - 20) << "a heading is justified";
    EXPECT_EQ(first[1].onScreen.left - first[0].onScreen.right, 8);
}

TEST(Reflow, PiecesOfOneWordStayTogetherAndUnstretched)
{
    // Each line holds a word of two pieces (1 column apart) among words 8 apart; at the screen's
    // width the second pair falls where a line would break.
    const std::vector<std::vector<int>> lines = {{60, 40, 30, 60}, {50, 30, 40, 60}};
    const std::set<std::pair<std::size_t, std::size_t>> joins = {{0, 2}, {1, 2}};
    const ReflowLayout layout = screenOf(330, 800, xHeight);
    const auto screens = reflow({textPage(lines, 0, joins)}, layout);
    ASSERT_EQ(screens.size(), 1u);
    const auto& words = screens.front().words;
    ASSERT_EQ(words.size(), 8u);
    for (const std::size_t second : {2u, 6u}) {
        SCOPED_TRACE(second);
        EXPECT_EQ(words[second].onScreen.top, words[second - 1].onScreen.top) << "broken";
        EXPECT_EQ(words[second].onScreen.left - words[second - 1].onScreen.right, 1);
    }
    // Lines but the last still end at the margin: the spaces took the stretch.
    const auto rows = rowsOf(screens.front());
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.begin()->second.back().onScreen.right, 330 - layout.margin);
}

TEST(Reflow, AParagraphGoesOnAcrossPagesUnlessTheNextPageIndentsIt)
{
    const ReflowLayout layout = screenOf(600, 800, xHeight);
    const std::vector<std::vector<int>> full = {{70, 70, 70, 70, 40}, {70, 70, 70, 70, 40}};
    const std::tuple<const char*, int, bool> cases[] = {
        {"unindented: the same paragraph", 0, true},
        {"indented: a new paragraph", 30, false},
    };
    for (const auto& [what, indent, joined] : cases) {
        SCOPED_TRACE(what);
        const auto screens = reflow({textPage(full), textPage({{40, 40}}, indent)}, layout);
        ASSERT_EQ(screens.size(), 1u);
        const auto& words = screens.front().words;
        ASSERT_EQ(words.size(), 12u);
        EXPECT_EQ(words[9].source.sourcePage, 1);
        EXPECT_EQ(words[10].source.sourcePage, 2);
        EXPECT_EQ(words[10].onScreen.top == words[9].onScreen.top, joined);
    }
}

TEST(Reflow, AHeadingNeverEndsAScreen)
{
    // Body lines fill the first screen but one line; a larger heading follows, then body text.
    TextPage page = textPage({{60, 60, 60}, {60, 60, 60}, {60, 60}, {60}, {60, 60, 60}});
    PageBlock& block = page.model.blocks.front();
    PageBlock heading;
    heading.kind = BlockKind::text;
    heading.lines = {block.lines[3]};
    heading.lines.front().xHeight = 2 * xHeight;
    heading.box = heading.lines.front().box;
    PageBlock after = block;
    after.lines = {block.lines[4]};
    after.box = after.lines.front().box;
    block.lines.resize(3);
    block.box.bottom = block.lines.back().box.bottom;
    page.model.blocks = {block, heading, after};
    // Three body lines end on row 90; the heading, a line's pitch below them, would end on row
    // 158 and the next line on 203: a screen of 180 rows has room for the heading alone.
    const auto screens = reflow({page}, screenOf(220, 180, xHeight));
    ASSERT_GE(screens.size(), 2u);
    const float headingTop =
        static_cast<float>(page.model.blocks[1].lines[0].box.top) / page.image.height();
    for (const ReflowScreen& screen : screens) {
        ASSERT_FALSE(screen.words.empty());
        EXPECT_NE(screen.words.back().source.top, headingTop) << "the heading ends a screen";
    }
    EXPECT_EQ(screens[1].words.front().source.top, headingTop);
}

TEST(Reflow, KeepsOtherBlocksAsPicturesCutToTheScreen)
{
    Image image(200, 600, 1, 1, 255);
    // A tall figure: bars with white rows between them every 50 rows.
    for (int y = 0; y < 600; y += 50) {
        image.draw_rectangle(10, y, 0, 0, 189, y + 39, 0, 0, 0);
    }
    PageModel model;
    model.width = 200;
    model.height = 600;
    PageBlock figure;
    figure.kind = BlockKind::other;
    figure.box = PageBox{10, 0, 190, 590};
    // A "text" block of dust is not readable text: it is kept as a picture too.
    PageBlock dust;
    dust.kind = BlockKind::text;
    dust.box = PageBox{10, 590, 190, 600};
    PageLine speck;
    speck.box = dust.box;
    speck.xHeight = 1;
    dust.lines = {speck};
    model.blocks = {figure, dust};
    image.draw_rectangle(20, 592, 0, 0, 22, 593, 0, 0, 0);

    ReflowLayout layout = screenOf(300, 230, 0.0);
    ScreenFiller filler(layout);
    FlowSource region;
    region.sourcePage = 1;
    auto screens = filler.add(makePageFlow(image, model, region, layout));
    for (auto& s : filler.finish()) {
        screens.push_back(std::move(s));
    }
    ASSERT_GE(screens.size(), 3u);
    long inkRows = 0;
    for (const ReflowScreen& screen : screens) {
        for (int y = 0; y < screen.image.height(); ++y) {
            inkRows += screen.image.get_row(y).min() < 128 ? 1 : 0;
        }
        // No bar is cut: a screen's rows of ink come in whole bars of 40.
    }
    EXPECT_EQ(inkRows, 12 * 40 + 2);
}

// A contents page: each line an entry of words, a leader of 2-column dots on the baseline every 6
// columns, and a page number ending at column 380.
TextPage contentsPage(const std::vector<std::vector<int>>& entries)
{
    TextPage page = textPage(entries);
    PageBlock& block = page.model.blocks.front();
    for (PageLine& line : block.lines) {
        const int top = line.box.top;
        PageWord leader{PageBox{line.box.right + 8, top, 0, top + lineHeight}, {}, true};
        int x = leader.box.left;
        for (; x + 2 <= 340; x += 6) {
            page.image.draw_rectangle(x, top + 13, 0, 0, x + 1, top + 14, 0, 0, 0);
        }
        leader.box.right = x - 4;
        drawWord(page.image, 350, top, 30);
        line.words.push_back(leader);
        line.words.push_back(PageWord{PageBox{350, top, 380, top + lineHeight}, u"12"});
        line.box.right = 380;
    }
    block.box.right = 380;
    return page;
}

TEST(Reflow, AContentsEntryKeepsItsPageNumberOnItsLineAtTheRightMargin)
{
    // The third entry is too long for the screen's line: its words wrap, its number does not.
    const TextPage page = contentsPage({{40, 30}, {60}, {50, 40, 60, 50, 40}});
    const ReflowLayout layout = screenOf(240, 800, xHeight);
    const auto screens = reflow({page}, layout);
    ASSERT_EQ(screens.size(), 1u);
    const ReflowScreen& screen = screens.front();
    const auto rows = rowsOf(screen);
    ASSERT_EQ(rows.size(), 4u);
    std::size_t numbers = 0;
    for (const auto& [top, words] : rows) {
        SCOPED_TRACE(top);
        // Every row starts at the margin: no entry goes on from the one before.
        EXPECT_EQ(words.front().onScreen.left, layout.margin);
        if (words.back().text != u"12") {
            continue; // the long entry's first line
        }
        ++numbers;
        EXPECT_EQ(words.back().onScreen.right, 240 - layout.margin);
        ASSERT_GE(words.size(), 3u);
        const ShownWord& leader = words[words.size() - 2];
        EXPECT_TRUE(leader.text.empty());
        EXPECT_GT(leader.onScreen.left, words[words.size() - 3].onScreen.right);
        EXPECT_LT(leader.onScreen.right, words.back().onScreen.left);
        // Its dots stand every 6 columns from the margin, so that the rows' dots align.
        int dots = 0;
        const int baseline = leader.onScreen.top + 13;
        for (int x = leader.onScreen.left; x < leader.onScreen.right; ++x) {
            if (screen.image(x, baseline) < 128) {
                ++dots;
                EXPECT_LT((x - layout.margin) % 6, 2) << x;
            }
        }
        EXPECT_GE(dots, 2 * 3);
    }
    EXPECT_EQ(numbers, 3u);

    // Page numbers that go on below an entry's line end the entry too: the next one is its own.
    TextPage more = contentsPage({{40, 30}, {30}, {60}});
    PageLine& going = more.model.blocks.front().lines[1];
    going.words = {PageWord{PageBox{350, going.box.top, 380, going.box.bottom}, u"40,"}};
    going.box.left = 350;
    const auto moreRows = rowsOf(reflow({more}, layout).front());
    ASSERT_EQ(moreRows.size(), 3u);
    EXPECT_EQ(std::next(moreRows.begin())->second.back().text, u"40,");
    EXPECT_EQ(std::prev(moreRows.end())->second.front().onScreen.left, layout.margin);

    // On screens of a few rows the long entry is never parted from its number.
    for (const int height : {90, 100, 110, 120}) {
        SCOPED_TRACE(height);
        for (const ReflowScreen& small : reflow({page}, screenOf(240, height, xHeight))) {
            ASSERT_FALSE(small.words.empty());
            EXPECT_EQ(small.words.back().text, u"12") << "an entry ends a screen unfinished";
        }
    }
}

TEST(Reflow, KeepsCodeAtItsIndentAndCentresOtherPictures)
{
    Image image(400, 200, 1, 1, 255);
    drawWord(image, 20, 20, 300);
    image.draw_rectangle(60, 60, 0, 0, 199, 99, 0, 0, 0);
    PageModel model;
    model.width = 400;
    model.height = 200;
    model.sections = {PageSection{PageBox{20, 20, 360, 100}, {PageBox{20, 20, 360, 100}}}};
    PageBlock text;
    text.kind = BlockKind::text;
    text.box = PageBox{20, 20, 320, 40};
    PageLine line;
    line.box = text.box;
    line.xHeight = xHeight;
    line.words = {PageWord{text.box, {}}};
    text.lines = {line};
    PageBlock code;
    code.box = PageBox{60, 60, 200, 100};
    for (const bool preformatted : {true, false}) {
        SCOPED_TRACE(preformatted);
        code.preformatted = preformatted;
        model.blocks = {text, code};
        TextPage page{image, model};
        const auto screens = reflow({page}, screenOf(400, 300, xHeight));
        ASSERT_EQ(screens.size(), 1u);
        const Image& screen = screens.front().image;
        int left = screen.width();
        for (int y = 60; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                if (screen(x, y) < 128) {
                    left = std::min(left, x);
                }
            }
        }
        EXPECT_EQ(left, preformatted ? 10 + 40 : (400 - 140) / 2);
    }
}

TEST(Reflow, APictureCarriesTheWordsOnItsInkToTheirScreenPlace)
{
    // Bars of 40 rows every 50 rows; a screen holds 210 rows, so the first cut falls in the white
    // after the fourth bar (row 200).
    Image image(200, 600, 1, 1, 255);
    for (int y = 0; y < 600; y += 50) {
        image.draw_rectangle(10, y, 0, 0, 189, y + 39, 0, 0, 0);
    }
    PageModel model;
    model.width = 200;
    model.height = 600;
    PageBlock figure;
    figure.kind = BlockKind::other;
    figure.box = PageBox{10, 0, 190, 590};
    model.blocks = {figure};
    const std::vector<LayerWord> words = {
        {PageBox{20, 0, 60, 40}, u"alpha"},
        {PageBox{20, 40, 60, 50}, u"ghost"}, // on white: no ink shows it
        {PageBox{20, 185, 60, 230}, u"cut"}, // most of its rows are below the cut
        {PageBox{20, 550, 60, 590}, u""},    // no text: nothing to search for
        {PageBox{150, 550, 180, 590}, u"omega"},
        {PageBox{20, 595, 60, 600}, u"outside"}, // below the figure's block
    };
    const ReflowLayout layout = screenOf(300, 230, 0.0);
    ScreenFiller filler(layout);
    FlowSource region;
    region.sourcePage = 1;
    auto screens = filler.add(makePageFlow(image, model, region, layout, {}, words));
    for (auto& s : filler.finish()) {
        screens.push_back(std::move(s));
    }
    ASSERT_GE(screens.size(), 3u);
    std::vector<std::pair<std::size_t, ShownWord>> shown;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        for (const ShownWord& word : screens[i].words) {
            shown.emplace_back(i, word);
        }
    }
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].second.text, u"alpha");
    EXPECT_EQ(shown[1].second.text, u"cut");
    EXPECT_EQ(shown[2].second.text, u"omega");
    // The picture is centred (60 columns in) below the margin of 10, unscaled.
    EXPECT_EQ(shown[0].first, 0u);
    const PageBox alpha{70, 10, 110, 50};
    EXPECT_EQ(shown[0].second.onScreen.left, alpha.left);
    EXPECT_EQ(shown[0].second.onScreen.top, alpha.top);
    EXPECT_EQ(shown[0].second.onScreen.right, alpha.right);
    EXPECT_EQ(shown[0].second.onScreen.bottom, alpha.bottom);
    // The cut word starts the second screen with the rows that piece shows of it.
    EXPECT_EQ(shown[1].first, 1u);
    EXPECT_EQ(shown[1].second.onScreen.top, 10);
    EXPECT_EQ(shown[1].second.onScreen.bottom, 40);
    EXPECT_FLOAT_EQ(shown[1].second.source.top, 185.0f / 600.0f);
    for (const auto& [at, word] : shown) {
        SCOPED_TRACE(platform::toUtf8(word.text));
        const PageBox& box = word.onScreen;
        const Image under =
            screens[at].image.get_crop(box.left, box.top, box.right - 1, box.bottom - 1);
        EXPECT_LT(under.max(), 128) << "the box lies on the word's ink";
    }
}

TEST(Reflow, AWordWiderThanTheScreenIsMadeToFit)
{
    const ReflowLayout layout = screenOf(100, 300, 2.0 * xHeight);
    const auto screens = reflow({textPage({{30, 300, 30}})}, layout);
    ASSERT_EQ(screens.size(), 1u);
    ASSERT_EQ(screens.front().words.size(), 3u);
    for (const ShownWord& word : screens.front().words) {
        EXPECT_LE(word.onScreen.right, 100 - layout.margin);
    }
}

} // namespace
