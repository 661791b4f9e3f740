#include "engine/textlayer.h"

#include <gtest/gtest.h>

#include "engine/deskew.h"
#include "engine/scaling.h"

namespace {

using Image = cimg_library::CImg<unsigned char>;

TEST(TakeWords, ACutWordGoesWithThePageShowingMostOfIt)
{
    // Rows 10 .. 19 (middle row 14) and 15 .. 24 (middle 19); the first page shows rows 0 .. 14,
    // the next, overlapping, rows 12 .. 30.
    const std::vector<PlacedWord> image = {{0, 10, 5, 20, u"upper"}, {0, 15, 5, 25, u"lower"}};
    std::vector<bool> taken;
    std::vector<PlacedWord> first;
    takeWords(first, image, taken, 0, 14, 100);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, u"upper");
    EXPECT_EQ(first[0].top, 110);
    EXPECT_EQ(first[0].bottom, 115); // cut at the page's end
    std::vector<PlacedWord> second;
    takeWords(second, image, taken, 12, 30, -12);
    ASSERT_EQ(second.size(), 1u); // the overlap shows "upper" again, but it went already
    EXPECT_EQ(second[0].text, u"lower");
    EXPECT_EQ(second[0].top, 3);
    EXPECT_EQ(second[0].bottom, 13);
}

TEST(RotateWords, TurnWithThePixels)
{
    // A 9 x 5 page with a dark box at the word's box: after rotatePage the ink's box is the
    // turned word's.
    for (const std::int32_t rotation : {90, -90, 180}) {
        SCOPED_TRACE(rotation);
        Image page(9, 5, 1, 1, 255);
        std::vector<PlacedWord> words = {{2, 1, 5, 3, u"w"}};
        for (int y = 1; y < 3; ++y) {
            for (int x = 2; x < 5; ++x) {
                page(x, y) = 0;
            }
        }
        rotateWords(words, page.width(), page.height(), rotation);
        rotatePage(page, rotation);
        int left = page.width();
        int top = page.height();
        int right = 0;
        int bottom = 0;
        cimg_forXY(page, x, y)
        {
            if (page(x, y) == 0) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
        }
        EXPECT_EQ(words[0].left, left);
        EXPECT_EQ(words[0].top, top);
        EXPECT_EQ(words[0].right, right);
        EXPECT_EQ(words[0].bottom, bottom);
    }
}

TEST(PlaceWords, EachPieceGetsTheWordsItShows)
{
    // Two columns of a 200 x 100 page, each its half cropped to rows 10 .. 89; a word across
    // the gutter goes by its middle, one in the cut-off margin nowhere.
    std::vector<StageItem> items(2);
    items[0].image.assign(100, 80, 1, 1, 255);
    items[0].region = {0.0f, 0.1f, 0.5f, 0.9f};
    items[1].image.assign(100, 80, 1, 1, 255);
    items[1].region = {0.5f, 0.1f, 1.0f, 0.9f};
    const std::vector<SourceWord> words = {{10, 20, 40, 30, u"left", true},
                                           {120, 20, 160, 30, u"right", false},
                                           {90, 40, 130, 50, u"across", false},
                                           {10, 92, 40, 99, u"margin", false}};
    placeWords(items, words, 200, 100, false);
    ASSERT_EQ(items[0].words.size(), 1u);
    EXPECT_EQ(items[0].words[0].text, u"left");
    EXPECT_EQ(items[0].words[0].top, 10);
    ASSERT_EQ(items[1].words.size(), 2u);
    EXPECT_EQ(items[1].words[0].text, u"right");
    EXPECT_EQ(items[1].words[0].left, 20);
    EXPECT_EQ(items[1].words[1].text, u"across");
    EXPECT_EQ(items[1].words[1].left, 0); // kept within the piece
}

} // namespace

namespace {

TEST(LevelWords, MoveWithTheLevelledPixels)
{
    // A dark box near a corner of a 400 x 300 raster, turned by 3 degrees either way: the
    // word's centre lands where the box's ink does, within a pixel.
    for (const double angle : {3.0, -3.0}) {
        SCOPED_TRACE(angle);
        std::vector<unsigned char> raster(400 * 300, 255);
        for (int y = 40; y < 60; ++y) {
            for (int x = 300; x < 360; ++x) {
                raster[y * 400 + x] = 0;
            }
        }
        const std::vector<unsigned char> level =
            levelledRaster(raster.data(), 400, 300, 400, 1, angle);
        double sumX = 0;
        double sumY = 0;
        double count = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                const double ink = 255 - level[y * 400 + x];
                sumX += ink * x;
                sumY += ink * y;
                count += ink;
            }
        }
        std::vector<SourceWord> words = {{300, 40, 360, 60, u"box", true}};
        levelWords(words, 400, 300, angle);
        EXPECT_NEAR((words[0].left + words[0].right - 1) / 2.0, sumX / count, 1.0);
        EXPECT_NEAR((words[0].top + words[0].bottom - 1) / 2.0, sumY / count, 1.0);
        EXPECT_EQ(words[0].right - words[0].left, 60);
    }
}

} // namespace
