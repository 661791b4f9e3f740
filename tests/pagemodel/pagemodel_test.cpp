/*
 * Draws synthetic pages into grey pixel buffers, builds page models from them and compares the
 * blocks, lines and words found with the boxes that were drawn. The drawn pages go through
 * modelOf, which passes on the reading direction and an optional list of text-layer words; without
 * that list the model has the pixels alone. The boxes that paragraph and typewriterLine return
 * serve as the expected words and, in some tests, as the source of the layer words.
 * expectEveryInkInABlock adds the opposite check, that no dark pixel was left out. The tests of
 * repeated heads fill in models by hand instead.
 */
#include "pagemodel/pagemodel.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/layoutfixtures.h"

namespace {

using fixtures::DrawBox;
using fixtures::TextPage;

// A null word list stands for a page with no text layer, so words have to come from the ink.
PageModel modelOf(const TextPage& page,
                  bool rightToLeft = false,
                  const std::vector<LayerWord>* words = nullptr)
{
    // Rows lie packed at y * width + x, hence the width given a second time. The 201 belongs with
    // expectEveryInkInABlock, which takes pixels below 201 as ink; change both together.
    const GreyView view{page.pixels.data(), page.width, page.height, page.width, 1, 201};
    PageModelOptions options;
    options.rightToLeft = rightToLeft;
    return buildPageModel(view, options, words);
}

bool within(const PageBox& inner, const DrawBox& outer)
{
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// Every ink pixel of the page lies in a block: nothing the model is given is lost.
void expectEveryInkInABlock(const TextPage& page, const PageModel& model)
{
    // Losses are summed and checked once, so a wrong block gives one failure with a pixel count
    // and not one failure per pixel.
    std::int64_t lost = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (page.pixels[static_cast<std::size_t>(y) * page.width + x] >= 201) {
                continue;
            }
            bool found = false;
            for (const PageBlock& block : model.blocks) {
                const PageBox& b = block.box;
                // Right and bottom are exclusive: a block from 100 to 610 covers columns 100 to
                // 609. Blocks may overlap without harm, as one hit is enough.
                found = found || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
            }
            lost += found ? 0 : 1;
        }
    }
    EXPECT_EQ(lost, 0);
}

// A paper's title page: title, authors and abstract across the page, two columns, a wide
// figure, two more columns.
struct Paper
{
    // The page is declared before the boxes and filled in the constructor body, when all the boxes
    // have their values. The columns leave a gutter of 55 columns, 610 to 665, which the title,
    // abstract and figure cross.
    TextPage page{1275, 1650};
    DrawBox title{300, 100, 975, 132};
    DrawBox authors{400, 160, 875, 180};
    DrawBox abstract{100, 220, 1175, 400};
    DrawBox left1{100, 440, 610, 1000};
    DrawBox right1{665, 440, 1175, 1000};
    DrawBox figure{100, 1040, 1175, 1200};
    DrawBox left2{100, 1240, 610, 1560};
    DrawBox right2{665, 1240, 1175, 1560};
    Paper()
    {
        page.paragraph(title, 32, 40, 90, 16);
        page.paragraph(authors, 20, 28, 60, 10);
        for (const DrawBox& box : {abstract, left1, right1, left2, right2}) {
            page.paragraph(box, 20, 28, 40, 8);
        }
        // A flat grey of 90 is below the ink limit of 201, so the whole figure counts as ink but
        // has no lines of text in it.
        page.solid(figure, 90);
    }
};

} // namespace

TEST(PageModel, ReadsATitlePageAcrossThenDownEachColumn)
{
    const Paper paper;
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        const PageModel model = modelOf(paper.page, rightToLeft);
        // Only the two columns of a pair change places with the reading direction; the full-width
        // parts keep their order from top to bottom.
        const DrawBox& first1 = rightToLeft ? paper.right1 : paper.left1;
        const DrawBox& second1 = rightToLeft ? paper.left1 : paper.right1;
        const DrawBox& first2 = rightToLeft ? paper.right2 : paper.left2;
        const DrawBox& second2 = rightToLeft ? paper.left2 : paper.right2;
        const std::vector<DrawBox> order = {paper.title,
                                            paper.authors,
                                            paper.abstract,
                                            first1,
                                            second1,
                                            paper.figure,
                                            first2,
                                            second2};
        // Fatal on a wrong count, because the loop below indexes both lists with the same i.
        ASSERT_EQ(model.blocks.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(within(model.blocks[i].box, order[i]));
            // Index 5 is the figure in both directions, as two columns come before it and two
            // after it.
            EXPECT_EQ(model.blocks[i].kind, i == 5 ? BlockKind::other : BlockKind::text);
        }
        // Full-width sections, then columns in reading order.
        ASSERT_EQ(model.sections.size(), 6U);
        // Title, authors and abstract are sections 0 to 2, the first pair of columns is 3, the
        // figure 4 and the second pair 5.
        EXPECT_EQ(model.sections[3].columns.size(), 2U);
        EXPECT_EQ(model.sections[5].columns.size(), 2U);
        EXPECT_EQ(model.sections[4].columns.size(), 1U);
        // The column number follows reading order and not position: right to left, block 3 is the
        // right-hand column and still has number 0.
        EXPECT_EQ(model.blocks[3].column, 0);
        EXPECT_EQ(model.blocks[4].column, 1);
        // The list of columns is in reading order too, so its first entry lies to the left only
        // when reading left to right.
        EXPECT_EQ(model.sections[3].columns[0].left < model.sections[3].columns[1].left,
                  !rightToLeft);
        expectEveryInkInABlock(paper.page, model);
    }
}

// The white between a table's cells runs down the page much as a gutter between text columns does.
// The table must still come out as one block in a section of one column, between the paragraphs
// above and below it.
TEST(PageModel, KeepsATableOfAOneColumnPageWhole)
{
    TextPage page(1275, 1650);
    page.paragraph({100, 100, 1175, 500}, 20, 28, 40, 8);
    for (const int columns : {2, 3}) {
        SCOPED_TRACE(columns);
        // Each pass draws on a fresh copy; otherwise the table of three columns would lie on top
        // of the one of two.
        TextPage withTable = page;
        const DrawBox table{100, 540, 1175, 860};
        withTable.table(table, 10, columns, 20);
        withTable.paragraph({100, 900, 1175, 1500}, 20, 28, 40, 8);
        const PageModel model = modelOf(withTable);
        ASSERT_EQ(model.sections.size(), 3U);
        for (const PageSection& section : model.sections) {
            EXPECT_EQ(section.columns.size(), 1U);
        }
        ASSERT_EQ(model.blocks.size(), 3U);
        // The block's place is checked but not its kind, so a change in how tables are classed
        // does not fail here.
        EXPECT_TRUE(within(model.blocks[1].box, table));
        EXPECT_EQ(model.blocks[0].kind, BlockKind::text);
        expectEveryInkInABlock(withTable, model);
    }
}

TEST(PageModel, SplitsLinesIntoWordsAtAThirdOfTheXHeight)
{
    // x-height 10: a gap of 4 columns parts words, 2 (3 after a word's last letter) does not;
    // letters are 1 apart.
    const std::tuple<int, bool> cases[] = {{8, true}, {4, true}, {2, false}};
    for (const auto& [gap, parts] : cases) {
        SCOPED_TRACE(gap);
        TextPage page(800, 200);
        const std::vector<DrawBox> drawn = page.paragraph({50, 50, 750, 130}, 20, 28, 40, gap);
        const PageModel model = modelOf(page);
        ASSERT_EQ(model.blocks.size(), 1U);
        const PageBlock& block = model.blocks[0];
        ASSERT_EQ(block.kind, BlockKind::text);
        ASSERT_EQ(block.lines.size(), 3U);
        std::size_t words = 0;
        for (const PageLine& line : block.lines) {
            EXPECT_EQ(line.xHeight, 10);
            words += line.words.size();
        }
        // When the gaps part words, each drawn box is a word. When they do not, each of the three
        // lines runs together into a single word.
        EXPECT_EQ(words, parts ? drawn.size() : 3U);
    }
}

TEST(PageModel, TakesWordsAndTextsFromTheTextLayerWhereItLiesOnInk)
{
    TextPage page(800, 200);
    const std::vector<DrawBox> drawn = page.paragraph({50, 50, 750, 70}, 20, 28, 60, 12);
    // With this and the equal counts checked further down, words[1] is sure to exist.
    ASSERT_GE(drawn.size(), 3U);
    std::vector<LayerWord> layer;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const DrawBox& d = drawn[i];
        // Each layer word gets the box of its drawn word and a text from its index, w0, w1 and so
        // on, with the digit starting again after ten, so a text can be traced back to its box.
        layer.push_back(
            {{d.left, d.top, d.right, d.bottom}, u"w" + std::u16string(1, u'0' + i % 10), i == 0});
    }
    // Invisible text beside the ink (white paper) is not the page's.
    layer.push_back({{10, 150, 40, 170}, u"hidden", true});
    const PageModel model = modelOf(page, false, &layer);
    EXPECT_TRUE(model.fromText);
    ASSERT_EQ(model.blocks.size(), 1U);
    ASSERT_EQ(model.blocks[0].lines.size(), 1U);
    const std::vector<PageWord>& words = model.blocks[0].lines[0].words;
    // Equal counts also show that the hidden word was dropped and not added to the line.
    ASSERT_EQ(words.size(), drawn.size());
    EXPECT_EQ(words[1].text, u"w1");
}

// A line of a typewriter face from left: letters 7 columns wide in cells of 12, an empty cell
// between words, x-height 10 and an ascender on every third letter. Returns the words' boxes.
std::vector<DrawBox>
typewriterLine(TextPage& page, int left, int top, const std::vector<int>& words)
{
    std::vector<DrawBox> boxes;
    int x = left;
    for (const int letters : words) {
        // The last letter's cell has 5 white columns that are not part of the word. Six letters
        // from column 50 end at 50 + 72 - 5 = 117, and the next word starts at 50 + 72 + 12 = 134.
        boxes.push_back({x, top, x + letters * 12 - 5, top + 20});
        for (int i = 0; i < letters; ++i, x += 12) {
            page.solid({x, top + 6, x + 7, top + 16});
            // The count starts at 0, so every word has an ascender on its first letter and its ink
            // reaches the top of its box.
            if (i % 3 == 0) {
                page.solid({x, top, x + 2, top + 6});
            }
        }
        x += 12;
    }
    return boxes;
}

TEST(PageModel, JoinsALeadersDotsIntoOneWordBeforeItsPageNumbers)
{
    // An entry, dots on its baseline every 12 columns, a page number.
    struct Case
    {
        const char* what;
        bool fromText;
        // The same ink is drawn whether or not the layer is passed on, so with fromText false the
        // text in after plays no part.
        int dots;
        std::u16string after;
        bool leader;
    };
    const Case cases[] = {
        {"dots of ink", false, 20, u"12", true},
        {"dots of the text layer", true, 20, u"12", true},
        {"two dots of the text layer before a number", true, 2, u"xiv", true},
        {"three dots of ink are an ellipsis", false, 3, u"12", false},
        {"three dots of the text layer before a word", true, 3, u"and", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextPage page(800, 200);
        std::vector<LayerWord> layer;
        page.word({50, 50, 150, 70});
        layer.push_back({{50, 50, 150, 70}, u"entry", true});
        int x = 160;
        for (int i = 0; i < c.dots; ++i, x += 12) {
            page.solid({x, 63, x + 3, 66}); // the baseline is row 66
            // A layer dot has a box much larger than its ink, 11 columns by 20 rows around a mark
            // of 3 by 3, and leaves 1 column before the next. Judged by its box it would look like
            // a letter.
            layer.push_back({{x - 4, 50, x + 7, 70}, u".", false});
        }
        // The loop leaves x one step past the last dot. With 20 dots x is 400, the last dot covers
        // 388 to 390 and the number starts at 409.
        page.word({x + 9, 50, x + 49, 70});
        layer.push_back({{x + 9, 50, x + 49, 70}, c.after, false});
        const PageModel model = modelOf(page, false, c.fromText ? &layer : nullptr);
        ASSERT_EQ(model.blocks.size(), 1U);
        ASSERT_EQ(model.blocks[0].lines.size(), 1U);
        const PageLine& line = model.blocks[0].lines[0];
        EXPECT_EQ(line.xHeight, 10); // the letters', the dots left out
        const auto leader = std::find_if(
            line.words.begin(), line.words.end(), [](const PageWord& w) { return w.leader; });
        // Fatal, because the checks below dereference the iterator, which is the end of the list
        // when no leader was found.
        ASSERT_EQ(leader != line.words.end(), c.leader);
        if (c.leader) {
            EXPECT_EQ(line.words.size(), 3U);
            EXPECT_EQ(leader - line.words.begin(), 1);
            // Bounds and not exact edges: a leader built from ink starts at 160, one built from
            // layer boxes may start at 156.
            EXPECT_LE(leader->box.left, 160);
            EXPECT_GE(leader->box.right, x - 12 + 3);
            // The dots' own texts are not handed on, even when the layer supplied them.
            EXPECT_TRUE(leader->text.empty());
        }
    }
}

TEST(PageModel, PartsLinesOfCodeFromTheProseAroundThem)
{
    // A paragraph ending short, two indented lines of code, a paragraph of two lines.
    TextPage page(800, 300);
    // The three parts follow each other at one even pitch of 28 rows, with 8 white rows between
    // lines throughout. Spacing therefore cannot part them; the indent and the typewriter flag
    // must.
    std::vector<DrawBox> prose = page.paragraph({50, 50, 750, 98}, 20, 28, 60, 12);
    const std::vector<DrawBox> code = page.paragraph({100, 106, 500, 154}, 20, 28, 50, 12);
    const std::vector<DrawBox> after = page.paragraph({50, 162, 750, 210}, 20, 28, 60, 12);
    prose.insert(prose.end(), after.begin(), after.end());
    for (const bool lastLineFixed : {false, true}) {
        SCOPED_TRACE(lastLineFixed);
        std::vector<LayerWord> layer;
        for (const DrawBox& d : prose) {
            // The last line, after a full line of prose, is a paragraph's end in typewriter type.
            const bool fixed = lastLineFixed && d.top >= 190;
            layer.push_back({{d.left, d.top, d.right, d.bottom}, u"prose", false, fixed});
        }
        for (const DrawBox& d : code) {
            layer.push_back({{d.left, d.top, d.right, d.bottom}, u"code", false, true});
        }
        const PageModel model = modelOf(page, false, &layer);
        ASSERT_EQ(model.blocks.size(), 3U);
        EXPECT_EQ(model.blocks[0].kind, BlockKind::text);
        EXPECT_EQ(model.blocks[0].lines.size(), 2U);
        EXPECT_EQ(model.blocks[1].kind, BlockKind::other);
        EXPECT_TRUE(model.blocks[1].preformatted);
        // Exact edges show that the code block took no line from the prose on either side.
        EXPECT_EQ(model.blocks[1].box.top, 106);
        EXPECT_EQ(model.blocks[1].box.bottom, 154);
        EXPECT_EQ(model.blocks[2].kind, BlockKind::text);
        EXPECT_EQ(model.blocks[2].lines.size(), 2U);
        expectEveryInkInABlock(page, model);
    }

    // From the picture: lines of a typewriter face are code, and one that goes on from a full
    // line of prose is read as words at its empty cells, not at the white between its letters.
    TextPage scan(800, 300);
    // Words of 60 columns every 72 give nine words, the last from 626 to 686; a tenth would end at
    // 758, past the limit of 750.
    for (int x = 50; x + 60 <= 750; x += 72) {
        scan.word({x, 50, x + 60, 70}); // a full line of prose
    }
    const std::vector<DrawBox> words = typewriterLine(scan, 50, 78, {6, 3, 9, 4, 5});
    // These lines stand well below the first two, and the second is indented by 36 columns, three
    // whole cells, so its letters keep to the same grid.
    typewriterLine(scan, 50, 150, {4, 2, 8});
    typewriterLine(scan, 86, 178, {7, 3, 5, 6});
    const PageModel model = modelOf(scan);
    ASSERT_EQ(model.blocks.size(), 2U);
    ASSERT_EQ(model.blocks[0].kind, BlockKind::text);
    ASSERT_EQ(model.blocks[0].lines.size(), 2U);
    const PageLine& line = model.blocks[0].lines[1];
    EXPECT_TRUE(line.fixedPitch);
    ASSERT_EQ(line.words.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Exact edges prove that the line was cut at its empty cells: a cut between letters, or a
        // missed one, would move a box.
        EXPECT_EQ(line.words[i].box.left, words[i].left);
        EXPECT_EQ(line.words[i].box.right, words[i].right);
    }
    EXPECT_FALSE(model.blocks[0].lines[0].fixedPitch);
    EXPECT_EQ(model.blocks[1].kind, BlockKind::other);
    EXPECT_TRUE(model.blocks[1].preformatted);
}

TEST(PageModel, BadPagesGiveBlocksInBoundedTime)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Case
    {
        const char* what;
        TextPage page;
    };
    std::vector<Case> cases;
    cases.push_back({"white", TextPage(600, 800)});
    cases.push_back({"all black", TextPage(600, 800)});
    // The page is fetched through back() each time, since a reference kept from before would
    // dangle once push_back moves the cases.
    cases.back().page.solid({0, 0, 600, 800});
    cases.push_back({"one huge word", TextPage(600, 800)});
    cases.back().page.word({20, 200, 580, 600});
    cases.push_back({"noise", TextPage(600, 800)});
    for (unsigned char& p : cases.back().page.pixels) {
        // About one pixel in 16 is black, some 30000 scattered specks on this page.
        p = random() % 16 == 0 ? 0 : 255;
    }
    cases.push_back({"tiny words", TextPage(1275, 1650)});
    cases.back().page.paragraph({20, 20, 1255, 1630}, 8, 11, 6, 3);
    cases.push_back({"vertical text", TextPage(600, 800)});
    for (int x = 40; x < 560; x += 28) {
        for (int y = 40; y < 760; y += 48) {
            cases.back().page.word({x, y, x + 20, y + 40}); // a column of one word per line
        }
    }
    cases.push_back({"one row", TextPage(900, 1)});
    cases.back().page.solid({0, 0, 400, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const PageModel model = modelOf(c.page);
        // The limit is far from tight: it is there to catch run times that explode with the input,
        // not to measure speed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        std::size_t words = 0;
        for (const PageBlock& block : model.blocks) {
            for (const PageLine& line : block.lines) {
                words += line.words.size();
            }
        }
        // The cap holds for the words only. The ink check that follows must pass all the same, so
        // a page with too many words still has to keep its ink in blocks.
        EXPECT_LE(words, maxModelWords);
        expectEveryInkInABlock(c.page, model);
        // The names are made into strings because == on two char pointers compares addresses and
        // not text.
        if (std::string(c.what) == "one huge word" || std::string(c.what) == "all black") {
            ASSERT_EQ(model.blocks.size(), 1U);
            EXPECT_EQ(model.blocks[0].kind, BlockKind::other);
        }
        if (std::string(c.what) == "white") {
            EXPECT_TRUE(model.blocks.empty());
        }
    }
}

TEST(RunningHeads, RepeatOnMostPagesAtTheSamePlace)
{
    // Pages of a run: a head on top, a body below; the head's text, place and height vary.
    const auto pageWith = [](int headTop, int headHeight, std::u16string text, int pieceLeft) {
        // The head's box always spans columns 100 to 900; what varies across is its one piece of
        // ink, 300 wide. Tests can thus change the shape and leave the box alone.
        PageModel model;
        model.width = 1000;
        model.height = 1400;
        model.head.found = true;
        model.head.box = {100, headTop, 900, headTop + headHeight};
        model.head.pieces = {{pieceLeft, headTop, pieceLeft + 300, headTop + headHeight}};
        model.head.text = std::move(text);
        return model;
    };
    const PageModel chapter = pageWith(110, 20, u"Chapter 2: Objects 12", 100);
    // One row lower than chapter, and still expected to count as the same place; shifted, 50 rows
    // lower, is not.
    const PageModel next = pageWith(111, 20, u"Chapter 2: Objects 14", 100);
    const PageModel shifted = pageWith(160, 20, u"Chapter 2: Objects 16", 100);
    const PageModel otherText = pageWith(110, 20, u"An Introduction to R xiv", 100);
    const PageModel roman = pageWith(110, 20, u"An Introduction to R xii", 100);
    const PageModel inkOnly = pageWith(110, 20, u"", 100);
    const PageModel shiftedInk = pageWith(110, 20, u"Chapter 2: Objects", 500);
    const PageModel nextChapter = pageWith(110, 20, u"Chapter 3: Lists 20", 400);
    const PageModel inkElsewhere = pageWith(110, 20, u"", 500);
    const PageModel taller = pageWith(110, 45, u"", 100);
    PageModel none = chapter;
    none.head.found = false;
    PageModel numbered = chapter; // the page number set apart at the head's end
    // The number is a second piece, 40 wide, with 460 white columns between it and the first
    // piece.
    numbered.head.pieces.push_back({860, 110, 900, 130});
    PageModel numberAlone = pageWith(110, 20, u"12", 480);
    // This replaces the piece of 300 columns from pageWith by one of 40, the width that tells
    // inkAlone from wideInkAlone below.
    numberAlone.head.pieces = {{480, 110, 520, 130}};
    PageModel inkAlone = numberAlone;
    inkAlone.head.text.clear();
    const PageModel wideInkAlone = pageWith(110, 20, u"", 100);
    struct Case
    {
        const char* what;
        const PageModel& page;
        std::vector<const PageModel*> others;
        // Runs parallel to others: entry i belongs to others[i], so both lists need the same
        // length.
        std::vector<bool> sameParity;
        bool repeats;
    };
    // Texts match once their numbers are folded, so heads ending in 12 and 14, or xii and xiv,
    // agree. In the alternating run only two of four pages match, but they are the two of the same
    // parity, which is enough. With too few pages to compare, a small piece such as a page number
    // decides alone; with enough pages that do not match, it no longer does.
    const Case cases[] = {
        {"same text but the page number", chapter, {&next, &next}, {true, true}, true},
        {"a line lower down", shifted, {&chapter, &next}, {true, true}, false},
        {"roman page numbers", roman, {&otherText, &otherText}, {true, false}, true},
        {"other text of another shape",
         shiftedInk,
         {&otherText, &otherText, &otherText},
         {true, true, true},
         false},
        {"another chapter's head, its number at the same end",
         chapter,
         {&nextChapter, &nextChapter},
         {true, true},
         true},
        {"ink of the same shape", inkOnly, {&inkOnly, &next}, {true, false}, true},
        {"ink elsewhere", inkOnly, {&inkElsewhere, &inkElsewhere}, {true, true}, false},
        {"a taller line", inkOnly, {&taller, &taller}, {true, true}, false},
        {"heads alternate by parity",
         chapter,
         {&otherText, &next, &otherText, &next},
         {false, true, false, true},
         true},
        {"one other page of the other parity", chapter, {&next}, {false}, false},
        {"too short a run: a number set apart", numbered, {&next}, {false}, true},
        {"too short a run: a number alone", numberAlone, {}, {}, true},
        {"too short a run: a small piece of ink alone", inkAlone, {}, {}, true},
        {"too short a run: a line of ink", wideInkAlone, {}, {}, false},
        {"a number set apart that the run does not repeat",
         numbered,
         {&shifted, &shifted},
         {true, true},
         false},
        {"no band", none, {&chapter, &next}, {true, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bandRepeats(c.page, true, c.others, c.sameParity), c.repeats);
    }
}

TEST(RunningHeads, FoldNumbersKeepsWordsAndFoldsDigitsAndRomanNumerals)
{
    // A run of digits becomes a single #, even inside a word, so 3a gives #a. Runs of spaces
    // shrink to one and those at the ends go.
    EXPECT_EQ(foldNumbers(u"  Chapter 12:  page 3a  "), u"Chapter #: page #a");
    // Mix is made of Roman digits but mixes upper and lower case, so it stays a word; xiv and IV
    // keep to one case and fold.
    EXPECT_EQ(foldNumbers(u"xiv  CONTENTS IV Mix"), u"# CONTENTS # Mix");
    EXPECT_EQ(foldNumbers(u""), u"");
}

TEST(RunningHeads, ThePagesFirstAndLastLinesSetApartAreItsBands)
{
    // The head ends 70 rows above the body and the number starts 100 below it, against 8 white
    // rows between the body's own lines.
    TextPage page(1000, 1400);
    page.paragraph({100, 110, 600, 130}, 20, 28, 60, 10); // a head
    page.paragraph({100, 200, 900, 1200}, 20, 28, 40, 8); // the body
    page.word({480, 1300, 520, 1320});                    // a page number
    const PageModel model = modelOf(page);
    ASSERT_TRUE(model.head.found);
    EXPECT_EQ(model.head.box.top, 110);
    ASSERT_TRUE(model.foot.found);
    EXPECT_EQ(model.foot.box.top, 1300);
    // The body's first line is not a band: it is too close to the next.
    TextPage body(1000, 1400);
    body.paragraph({100, 200, 900, 1200}, 20, 28, 40, 8);
    EXPECT_FALSE(modelOf(body).head.found);
}
