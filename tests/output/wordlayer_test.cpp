#include "output/wordlayer.h"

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
    EXPECT_EQ(pdfTextOperators({}, 400, 300, codes), "");
    // Text space is the picture's pixels, rows down. "ab", "cd" and "(" share a line: one
    // scaling (219 %, rounded down) fits their boxes' total length to their natural one, one word
    // spacing (4.9) their mean gap; "cd" starts further on than that takes it and is moved there,
    // and so is "(", which is also far shorter than its box and scaled on its own. The next line
    // moves from this one's start; the turned word runs down its box of 20 x 100; a word of no
    // area is left out.
    const std::vector<PlacedWord> words = {{100, 50, 200, 90, u"ab"},
                                           {260, 50, 360, 90, u"cd"},
                                           {370, 50, 390, 90, u"("},
                                           {0, 0, 0, 10, u"gone"},
                                           {100, 140, 200, 180, u"ab"},
                                           {10, 100, 30, 200, u"d", 90}};
    EXPECT_EQ(pdfTextOperators(words, 400, 300, codes),
              "q 0.24 0 0 -0.24 0 96 cm BT 3 Tr\n"s
              "/Tx 40 Tf 1 0 0 -1 100 90 Tm 4.9 Tw 219 Tz [(ab )-314(cd )201]TJ 150 Tz (\\( )Tj \n"
              "0 -90 Td 224 Tz (ab )Tj \n"
              "/Tx 20 Tf 0 1 1 0 10 100 Tm 899 Tz (d )Tj \n"
              "ET Q\n");
}

TEST(XhtmlTextSpans, PlaceEscapedWordsOverThePicture)
{
    EXPECT_EQ(xhtmlTextSpans({}, 100, 200), "");
    const std::vector<PlacedWord> words = {{10, 20, 60, 40, u"a<b&c>\u0001"}};
    EXPECT_EQ(xhtmlTextSpans(words, 100, 200),
              "<span class=\"w\" style=\"left:10.000%;top:10.000%;font-size:20px;width:50px;"
              "height:20px\">a&lt;b&amp;c&gt; </span> ");
}

} // namespace
