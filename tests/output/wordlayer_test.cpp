#include "output/wordlayer.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

TEST(PdfTextCodes, GiveEveryCharacterACodeTheMapsTurnBack)
{
    PdfTextCodes codes;
    const std::tuple<const char*, std::u16string, std::string> cases[] = {
        {"printable ASCII is one byte, its own code", u"Ab~", "41627E"},
        {"others take two-byte codes in the order met", u"\u00E9\uFB01\u00E9", "800080018000"},
        {"beyond the plane too", u"\U0001D400", "8002"},
        {"a space inside a word is no word break", u"a b", "61800362"},
        {"a lone half of a pair is no character", std::u16string(1, char16_t(0xDC00)), "8004"},
    };
    for (const auto& [what, text, hex] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(hexOf(codes.encode(text)), hex);
    }
    const std::string map = codes.toUnicode();
    EXPECT_NE(map.find("<20> <7E> <0020>"), std::string::npos);
    EXPECT_NE(map.find("<8000> <00E9>"), std::string::npos);
    EXPECT_NE(map.find("<8001> <FB01>"), std::string::npos);
    EXPECT_NE(map.find("<8002> <D835DC00>"), std::string::npos);
    EXPECT_NE(map.find("<8003> <00A0>"), std::string::npos);
    EXPECT_NE(map.find("<8004> <FFFD>"), std::string::npos);
    const std::string encoding = codes.encoding();
    EXPECT_NE(encoding.find("<00> <7F>\n<8000> <FFFF>"), std::string::npos);
    EXPECT_NE(encoding.find("<8000> <8004> 32768"), std::string::npos);
}

TEST(PdfTextCodes, KeepTheLastCodeForTheReplacementCharacter)
{
    PdfTextCodes codes;
    std::u16string many;
    for (char16_t c = 0x4E00; c < 0x4E00 + 0x8000; ++c) {
        many += c;
    }
    const std::string bytes = codes.encode(many);
    ASSERT_EQ(bytes.size(), 2u * 0x8000);
    // Code 0xFFFF is the last: the character that would take it and any later one are U+FFFD.
    EXPECT_EQ(hexOf(bytes.substr(bytes.size() - 4)), "FFFEFFFF");
    EXPECT_EQ(hexOf(codes.encode(u"\u4E00\uE000")), "8000FFFF");
    EXPECT_NE(codes.toUnicode().find("<FFFF> <FFFD>"), std::string::npos);
}

TEST(PdfTextCodes, FitTheWidthsToTheWordsBoxes)
{
    // At a size of 100 pixels, "a" is 40 long and "b" 60 wherever they stand; "\u00E9" (no
    // ASCII) 70. A word of no length asks for nothing.
    std::vector<PlacedWord> page;
    for (int i = 0; i < 50; ++i) {
        page.push_back({0, 0, 40, 100, u"a"});
        page.push_back({0, 0, 100, 100, u"ab"});
        page.push_back({0, 0, 160, 100, u"abb"});
        page.push_back({0, 0, 70, 100, u"\u00E9"});
        page.push_back({0, 0, 0, 100, u"b"});
    }
    PdfTextCodes codes;
    EXPECT_EQ(codes.width('a'), 556);
    codes.fitWidths({&page});
    EXPECT_NEAR(codes.width('a'), 400, 5);
    EXPECT_NEAR(codes.width('b'), 600, 5);
    EXPECT_NEAR(codes.width(0x8000), 700, 5);
    EXPECT_EQ(codes.width('c'), 500); // no word has it: Helvetica's
    const std::string widths = codes.widthArray();
    EXPECT_EQ(widths.rfind("[32 [278 ", 0), 0u) << widths;
    EXPECT_NE(widths.find(" 32768 [" + std::to_string(codes.width(0x8000)) + "]]"),
              std::string::npos)
        << widths;
}

TEST(PdfTextOperators, SetALineOnceAndWordsThatStrayFromItOnTheirOwn)
{
    PdfTextCodes codes;
    EXPECT_EQ(pdfTextOperators({}, codes), "");
    EXPECT_EQ(pdfTextSpace(400, 300), "0.24 0 0 -0.24 0 96 cm 3 Tr\n");
    // Text space is the picture's pixels, rows down. "ab", "cd" and "(" share a line: one
    // scaling (210 %, in steps of 2) fits their boxes' total length to their natural one, one
    // word spacing (10, in halves) the white their starts leave; "cd" starts further on than that
    // takes it and is moved there (in tenths of the font size), and so is "(", which would also
    // end far beyond its box and takes a scaling of its own. The next line moves from this one's
    // start; the turned word runs down its box of 20 x 100; a word of no area is left out.
    const std::vector<PlacedWord> words = {{100, 50, 200, 90, u"ab"},
                                           {260, 50, 360, 90, u"cd"},
                                           {370, 50, 380, 90, u"("},
                                           {0, 0, 0, 10, u"gone"},
                                           {100, 140, 200, 180, u"ab"},
                                           {10, 100, 30, 200, u"d", 90}};
    EXPECT_EQ(pdfTextOperators(words, codes),
              "BT\n"
              "/Tx 40 Tf 1 0 0 -1 100 90 Tm 10 Tw 210 Tz [(ab )-300(cd )300]TJ 76 Tz (\\( )Tj \n"
              "0 -90 Td 224 Tz (ab )Tj \n"
              "/Tx 20 Tf 0 1 1 0 10 100 Tm 900 Tz (d )Tj \n"
              "ET\n");
}

TEST(PdfTextOperators, GiveEveryOperatorItsOperandsWhateverTheGaps)
{
    // Lines of words a little longer or shorter than their text, at gaps from none to wide, in
    // sizes a pixel apart: each Tj shows one string, each TJ one array, and every word's text is
    // shown once.
    std::vector<PlacedWord> words;
    int shown = 0;
    // Words so close that the white between them moves each next one by less than a step.
    for (int k = 0; k < 3; ++k) {
        words.push_back({5 + 31 * k, 1280, 34 + 31 * k, 1300, u"ww"});
        shown += 2;
    }
    for (int line = 0; line < 40; ++line) {
        int x = 5;
        for (int k = 0; k < 12; ++k) {
            const int length = 22 + (line * 7 + k * 13) % 13; // "ww" is 28.9 long at 20
            const int size = 20 + (k % 3 == 0 ? 1 : 0);
            words.push_back({x, 30 * line + 30 - size, x + length, 30 * line + 30, u"ww"});
            x += length + (line < 20 ? (line * 3 + k * 5) % 9 : (line + k) % (2 + line % 4));
            shown += 2;
        }
    }
    PdfTextCodes codes;
    const std::string operators = pdfTextOperators(words, codes);
    std::vector<std::string> operands;
    int strings = 0;
    int letters = 0;
    for (std::size_t at = 0; at < operators.size();) {
        const char c = operators[at];
        if (c == ' ' || c == '\n') {
            ++at;
        } else if (c == '(' || c == '[') {
            const std::size_t end = operators.find(c == '(' ? ')' : ']', at);
            ASSERT_NE(end, std::string::npos);
            const std::string token = operators.substr(at, end + 1 - at);
            strings += static_cast<int>(std::count(token.begin(), token.end(), '('));
            letters += static_cast<int>(std::count(token.begin(), token.end(), 'w'));
            operands.push_back(token);
            at = end + 1;
        } else {
            const std::size_t end = operators.find_first_of(" \n([", at);
            const std::string token = operators.substr(at, end - at);
            at = end;
            if (std::isalpha(static_cast<unsigned char>(token.back())) == 0) {
                operands.push_back(token);
                continue;
            }
            SCOPED_TRACE(token);
            if (token == "Tj") {
                ASSERT_EQ(operands.size(), 1u);
                EXPECT_EQ(operands.front().front(), '(');
            } else if (token == "TJ") {
                ASSERT_EQ(operands.size(), 1u);
                EXPECT_EQ(operands.front().front(), '[');
            }
            operands.clear();
        }
    }
    EXPECT_EQ(letters, shown);
    EXPECT_GE(strings, 40);
}

TEST(XhtmlTextSpans, StretchEachWordOverItsBox)
{
    EXPECT_EQ(xhtmlTextSpans({}, 4000, 5000), "");
    // 1117 pixels across make a font of 1000: "ab" is then 1112 long, and needs no scale in a
    // box of that length, twice in one twice as long. A turned word starts at the corner its
    // first letter's top touches; one of no area is left out.
    const std::vector<PlacedWord> words = {{100, 500, 1212, 1617, u"ab"},
                                           {100, 2000, 2324, 3117, u"ab"},
                                           {2883, 0, 4000, 1112, u"ab", 90},
                                           {0, 0, 0, 10, u"gone"},
                                           {0, 3883, 2391, 5000, u"<&>\u0001"}};
    EXPECT_EQ(xhtmlTextSpans(words, 4000, 5000),
              "<span class=\"w\" style=\"left:2.500%;top:10.000%;font-size:1000px\">ab</span> "
              "<span class=\"w\" style=\"left:2.500%;top:40.000%;font-size:1000px;"
              "transform:scaleX(2)\">ab</span> "
              "<span class=\"w\" style=\"left:100.000%;top:0.000%;font-size:1000px;"
              "transform:rotate(90deg)\">ab</span> "
              "<span class=\"w\" style=\"left:0.000%;top:77.660%;font-size:1000px\">"
              "&#60;&#38;&#62; </span> ");
}

} // namespace
