/*
 * Feeds GsTextParser small hand-written streams of page, span and char elements and checks the
 * words it hands to its callback, one vector per page. The helpers build the input, collect the
 * pages and flatten each word to one string, so a failed comparison shows text, box and turn
 * together. A box runs along the baseline from where the text starts to where it ends, which is
 * also how turned text gives its direction.
 */
#include "input/gstext.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

// At 72 dpi a span's size in points is its em in pixels: size 10 reaches 8 above the baseline
// and 2 below it.
std::vector<std::vector<SourceWord>> parse(const std::string& text, std::size_t piece = 0)
{
    std::vector<std::vector<SourceWord>> pages;
    // The callback runs once per page, so a page without words still adds an empty vector, which
    // the page counts below rely on.
    GsTextParser parser(72, [&](std::vector<SourceWord> words) { pages.push_back(words); });
    if (piece == 0) {
        parser.feed(text);
    } else {
        // The cuts ignore line and tag ends, so the parser has to keep an unfinished line between
        // calls. At 7 bytes a piece the first is just the page tag with its newline; substr
        // shortens the last one.
        for (std::size_t at = 0; at < text.size(); at += piece) {
            parser.feed(std::string_view(text).substr(at, piece));
        }
    }
    return pages;
}

std::string span(const std::string& box, const std::string& chars, const std::string& size = "10")
{
    return "<span bbox=\"" + box + "\" font=\"F\" size=\"" + size + "\">\n" + chars + "</span>\n";
}

std::string character(const std::string& box, const std::string& c)
{
    return "<char bbox=\"" + box + "\" c=\"" + c + "\"/>\n";
}

// Each word as "text left,top,right,bottom turn", a line's first word marked with '|'.
std::vector<std::string> described(const std::vector<SourceWord>& words)
{
    std::vector<std::string> out;
    for (const SourceWord& word : words) {
        out.push_back((word.startsLine ? "|" : "") + platform::toUtf8(word.text) + " " +
                      std::to_string(word.left) + "," + std::to_string(word.top) + "," +
                      std::to_string(word.right) + "," + std::to_string(word.bottom) + " " +
                      std::to_string(word.turn));
    }
    return out;
}

} // namespace

TEST(GsTextParser, GroupsCharactersIntoWordsAndLinesAsAReaderSeesThem)
{
    // Size 10 at baseline 50 gives rows 42 to 52. First case: c starts 1 past b and joins, e
    // starts 3 past d and does not. Second: c lies 10 past b on one baseline, a new word but no
    // new line. Third: the last U+6600 has no zero-width character after it and comes back
    // unchanged. Fourth: text running up at x 100 gets columns 92 to 102, text running down at x
    // 200 gets 198 to 208.
    const std::tuple<const char*, std::string, std::vector<std::string>> cases[] = {
        {"kerned pieces of a word join; a space and a wide gap end one",
         span("10 50 30 50", character("10 50 20 50", "a") + character("20 50 30 50", "b")) +
             span("31 50 40 50", character("31 50 40 50", "c")) +
             span("40 50 60 50", character("40 50 45 50", " ") + character("45 50 50 50", "d")) +
             span("53 50 58 50", character("53 50 58 50", "e")),
         {"|abc 10,42,40,52 0", "d 45,42,50,52 0", "e 53,42,58,52 0"}},
        {"another baseline or a step back starts a line",
         span("10 50 20 50", character("10 50 20 50", "a")) +
             span("10 70 20 70", character("10 70 20 70", "b")) +
             span("30 70 40 70", character("30 70 40 70", "c")) +
             span("5 70 9 70", character("5 70 9 70", "d")),
         {"|a 10,42,20,52 0", "|b 10,62,20,72 0", "c 30,62,40,72 0", "|d 5,62,9,72 0"}},
        {"entities, a character beyond the BMP, a ligature Ghostscript 10.00 byte-swaps",
         span("0 50 60 50",
              character("0 50 10 50", "&lt;") + character("10 50 20 50", "&#x1D400;") +
                  character("20 50 30 50", "&#x6600;") + character("30 50 30 50", "&#xcf00;") +
                  character("30 50 40 50", "&#x6600;") + character("40 50 40 50", "&#x6900;") +
                  character("40 50 50 50", "&#x6600;")),
         {"|<\U0001D400ffifi\u6600 0,42,50,52 0"}},
        {"turned text shares its span's length; its letters' tops point across",
         span("100 50 100 20", character("100 50 100 20", "u") + character("100 50 100 20", "p")) +
             span("200 20 200 40", character("200 20 200 40", "d")),
         {"|up 92,20,102,50 -90", "|d 198,20,208,40 90"}},
    };
    for (const auto& [what, body, expected] : cases) {
        SCOPED_TRACE(what);
        const std::string page = "<page>\n" + body + "</page>\n";
        const auto whole = parse(page);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(described(whole[0]), expected);
        // The device's output arrives in pieces of any size.
        const auto pieces = parse(page, 7);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(described(pieces[0]), expected);
    }
}

TEST(GsTextParser, IgnoresWhatTheDocumentPrintsAndLinesTooLongToBeTheDevices)
{
    const std::string word = span("0 50 10 50", character("0 50 10 50", "a"));
    // Three char elements must leave no word: x comes before a page opens, y ends a line already
    // 5000 characters long, and q has a box without numbers. The second page is empty but still
    // delivered.
    const std::string text = "stray <char bbox=\"0 0 9 9\" c=\"x\"/> before a page\n<page>\n" +
                             std::string(5000, 'z') + "<char bbox=\"0 50 10 50\" c=\"y\"/>\n" +
                             word + "<char bbox=\"broken\" c=\"q\"/>\n</page>\n<page>\n</page>\n";
    const auto pages = parse(text);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(described(pages[0]), std::vector<std::string>{"|a 0,42,10,52 0"});
    EXPECT_TRUE(pages[1].empty());
}

TEST(GsTextParser, APageWhoseGlyphsAdvanceTenEmsGetsNoWords)
{
    // Size 10 at 72 dpi: an em is 10 pixels. The first page's letters advance 100 each, as the
    // device reports the fonts of PostScript made from PDF; the second has one wide dash among
    // ordinary letters, and keeps its words.
    const std::string misread =
        span("0 50 300 50",
             character("0 50 100 50", "a") + character("100 50 200 50", "b") +
                 character("200 50 300 50", "c"));
    // The dash advances 30, three ems, and the letters 5 or 10, an average of 55 / 5 = 11 pixels.
    // One wide glyph, or an average just above an em, must not cost a page its words.
    const std::string dash = span(
        "0 50 55 50",
        character("0 50 5 50", "a") + character("5 50 35 50", "-") + character("35 50 40 50", "b") +
            character("40 50 45 50", "c") + character("45 50 55 50", "d"));
    const auto pages = parse("<page>\n" + misread + "</page>\n<page>\n" + dash + "</page>\n");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].empty());
    EXPECT_EQ(described(pages[1]), std::vector<std::string>{"|a-bcd 0,42,55,52 0"});
}
