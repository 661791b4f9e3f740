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

TEST(PdfTextCodes, GiveEveryCharacterACodeTheMapTurnsBack)
{
    PdfTextCodes codes;
    const std::tuple<const char*, std::u16string, std::string> cases[] = {
        {"the plane's own characters are their codes", u"A\u00E9\uFB01", "004100E9FB01"},
        {"one beyond it takes the first free code", u"\U0001D400", "D800"},
        {"the same one again keeps it", u"x\U0001D400\U0001F600", "0078D800D801"},
        {"a lone half of a pair is no character", std::u16string(1, char16_t(0xDC00)), "FFFD"},
    };
    for (const auto& [what, text, hex] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(hexOf(codes.encode(text)), hex);
    }
    const std::string map = codes.toUnicode();
    EXPECT_NE(map.find("<D800> <D835DC00>"), std::string::npos);
    EXPECT_NE(map.find("<D801> <D83DDE00>"), std::string::npos);
    EXPECT_NE(map.find("<FB00> <FBFF> <FB00>"), std::string::npos);
    // The surrogate range maps nothing but the codes given out.
    EXPECT_EQ(map.find("<D800> <D8FF>"), std::string::npos);
    EXPECT_NE(map.find("100 beginbfrange"), std::string::npos); // blocks of at most 100
}

TEST(PdfTextOperators, StretchEachWordOverItsBox)
{
    PdfTextCodes codes;
    EXPECT_EQ(pdfTextOperators({}, 400, 300, codes), "");
    // Text space is the picture's pixels, rows down. "ab" is 1112 thousandths of the font size
    // long: 40 pixels across and 100 along scale it by 224 % (rounded down, so that it stays within
    // its box); "c(" on the same line moves by 160 pixels and needs 120 %; the turned word runs
    // down its box of 20 x 100; a word of no area is left out.
    const std::vector<PlacedWord> words = {{100, 50, 200, 90, u"ab"},
                                           {260, 50, 300, 90, u"c("},
                                           {0, 0, 0, 10, u"gone"},
                                           {10, 100, 30, 200, u"d", 90}};
    EXPECT_EQ(pdfTextOperators(words, 400, 300, codes),
              "q 0.24 0 0 -0.24 0 96 cm BT 3 Tr\n"s
              "/Tx 40 Tf 1 0 0 -1 100 90 Tm 224 Tz (\0a\0b\0 )Tj\n"
              "160 0 Td 120 Tz (\0c\0\\(\0 )Tj\n"
              "/Tx 20 Tf 0 1 1 0 10 100 Tm 899 Tz (\0d\0 )Tj\n"
              "ET Q\n");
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
