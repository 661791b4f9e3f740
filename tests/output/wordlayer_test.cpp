#include "output/wordlayer.h"

#include <gtest/gtest.h>

namespace {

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
        EXPECT_EQ(codes.encode(text), hex);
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
    // 300 dpi: 0.24 points a pixel. The box is 100 x 40 pixels, two glyphs across it; the
    // baseline lies a fifth of the height above its bottom (the font's descent).
    const std::vector<PlacedWord> words = {{100, 50, 200, 90, u"ab"}, {0, 0, 0, 10, u"gone"}};
    EXPECT_EQ(pdfTextOperators(words, 400, 300, codes),
              "BT 3 Tr /Tx 1 Tf\n12 0 0 9.6 24 76.32 Tm <006100620020> Tj\nET\n");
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
