/*
 * Maps word boxes through the same geometry as the page pixels, one function for each way the
 * pixels move. Right and bottom lie one past a box's last pixel, so left and top are clamped to
 * size minus 1 but right and bottom to size. levelWords works on raster words, so it has to run
 * before placeWords copies them onto the items; the remaining functions work on those copies. No
 * state is kept here between calls: the marks that takeWords needs belong to its caller.
 */
#include "engine/textlayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void placeWords(std::vector<StageItem>& items,
                const std::vector<SourceWord>& words,
                std::int32_t width,
                std::int32_t height,
                bool turned)
{
    if (words.empty() || turned || width < 1 || height < 1) {
        return;
    }
    for (StageItem& item : items) {
        const std::int32_t w = item.image.width();
        const std::int32_t h = item.image.height();
        // An empty image shows no words, and the clamps below need w and h of at least 1 for a
        // valid range.
        if (w < 1 || h < 1) {
            continue;
        }
        // An item's image is a copy of its region's pixels, so the region's corner is its origin.
        const auto left =
            static_cast<std::int32_t>(std::lround(static_cast<double>(item.region.left) * width));
        const auto top =
            static_cast<std::int32_t>(std::lround(static_cast<double>(item.region.top) * height));
        for (const SourceWord& word : words) {
            const std::int32_t x = (word.left + word.right) / 2 - left;
            const std::int32_t y = (word.top + word.bottom) / 2 - top;
            // The far edges are excluded, so of two items whose images abut only one gets a word
            // centred on the seam.
            if (x < 0 || x >= w || y < 0 || y >= h) {
                continue;
            }
            // A word across the edge is cut to the image: with left 100, a word from 90 to 130
            // becomes 0 to 30.
            item.words.push_back(PlacedWord{std::clamp(word.left - left, 0, w - 1),
                                            std::clamp(word.top - top, 0, h - 1),
                                            std::clamp(word.right - left, 1, w),
                                            std::clamp(word.bottom - top, 1, h),
                                            word.text,
                                            word.turn});
        }
    }
}

void levelWords(std::vector<SourceWord>& words,
                std::int32_t width,
                std::int32_t height,
                double angle)
{
    // levelledRaster takes target (x, y) from source centre + (c dx + s dy, -s dx + c dy); the
    // inverse turn puts a source point on the target.
    const double radians = angle * std::numbers::pi / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const double centreX = (width - 1) / 2.0;
    const double centreY = (height - 1) / 2.0;
    for (SourceWord& word : words) {
        const double dx = (word.left + word.right) / 2.0 - centreX;
        const double dy = (word.top + word.bottom) / 2.0 - centreY;
        // The shift of the centre is rounded once and added to both edges, which keeps the width.
        // At 1 degree, a centre 1000 rows below the middle (dx 0) moves by -17.45, so 17 pixels
        // left.
        const auto moveX =
            static_cast<std::int32_t>(std::lround(centreX + c * dx - s * dy - (dx + centreX)));
        const auto moveY =
            static_cast<std::int32_t>(std::lround(centreY + s * dx + c * dy - (dy + centreY)));
        word.left = std::clamp(word.left + moveX, 0, std::max(width - 1, 0));
        // Uses the left edge just stored: that is at most width - 1, so the lower bound cannot
        // pass the upper one and a box pushed off the raster keeps one pixel.
        word.right = std::clamp(word.right + moveX, word.left + 1, std::max(width, 1));
        word.top = std::clamp(word.top + moveY, 0, std::max(height - 1, 0));
        word.bottom = std::clamp(word.bottom + moveY, word.top + 1, std::max(height, 1));
    }
}

void scaleWords(std::vector<PlacedWord>& words,
                std::int32_t fromWidth,
                std::int32_t fromHeight,
                std::int32_t toWidth,
                std::int32_t toHeight)
{
    if (fromWidth < 1 || fromHeight < 1 || toWidth < 1 || toHeight < 1) {
        return;
    }
    const double sx = static_cast<double>(toWidth) / fromWidth;
    const double sy = static_cast<double>(toHeight) / fromHeight;
    for (PlacedWord& word : words) {
        word.left =
            std::clamp(static_cast<std::int32_t>(std::floor(word.left * sx)), 0, toWidth - 1);
        word.top =
            std::clamp(static_cast<std::int32_t>(std::floor(word.top * sy)), 0, toHeight - 1);
        // At half size, a word from 3 to 5 becomes 1 to 3; an empty box grows to one pixel.
        word.right = std::clamp(
            static_cast<std::int32_t>(std::ceil(word.right * sx)), word.left + 1, toWidth);
        word.bottom = std::clamp(
            static_cast<std::int32_t>(std::ceil(word.bottom * sy)), word.top + 1, toHeight);
    }
}

void rotateWords(std::vector<PlacedWord>& words,
                 std::int32_t width,
                 std::int32_t height,
                 std::int32_t rotation)
{
    for (PlacedWord& word : words) {
        // Each edge comes from a different old edge, so the old box must outlive the assignments.
        const PlacedWord was = word;
        if (rotation == 90) {
            // Page (x, y) goes to (height - 1 - y, x).
            word.left = height - was.bottom;
            // The exclusive edge absorbs the minus 1 of the pixel mapping: at height 100, rows 20
            // to 40 become columns 60 to 80.
            word.right = height - was.top;
            word.top = was.left;
            word.bottom = was.right;
        } else if (rotation == -90) {
            // Page (x, y) goes to (y, width - 1 - x).
            word.left = was.top;
            word.right = was.bottom;
            word.top = width - was.right;
            word.bottom = width - was.left;
        } else if (rotation == 180) {
            word.left = width - was.right;
            word.right = width - was.left;
            word.top = height - was.bottom;
            word.bottom = height - was.top;
        } else {
            continue;
        }
        // The remainder of a negative sum is negative, hence the second one. 90 turned by 180
        // gives 270, stored as -90.
        const std::int32_t turn = (((was.turn + rotation) % 360) + 360) % 360;
        word.turn = turn == 270 ? -90 : turn;
    }
}

void takeWords(std::vector<PlacedWord>& page,
               const std::vector<PlacedWord>& image,
               std::vector<bool>& taken,
               std::int32_t first,
               std::int32_t last,
               std::int32_t offset)
{
    // Existing marks survive the resize, so pages cut from one image must share the vector, and
    // another image needs a cleared one.
    taken.resize(image.size(), false);
    for (std::size_t i = 0; i < image.size(); ++i) {
        const PlacedWord& word = image[i];
        if (taken[i]) {
            continue;
        }
        // Most of it: its middle row is among the rows shown.
        const std::int32_t middle = word.top + (word.bottom - word.top - 1) / 2;
        // A word split evenly goes to the upper page: top 95 and bottom 105 give middle 99, taken
        // when last is 99.
        if (middle < first || middle > last) {
            continue;
        }
        taken[i] = true;
        PlacedWord placed = word;
        placed.top = std::max(word.top, first) + offset;
        // last is inclusive and bottom is not: with last 99 and offset 20, that word ends at 120.
        placed.bottom = std::min(word.bottom, last + 1) + offset;
        page.push_back(std::move(placed));
    }
}

void rollWords(std::vector<PlacedWord>& words, std::int32_t height, std::int32_t amount)
{
    if (height < 1) {
        return;
    }
    // Brings any amount, negative too, into 0 to height - 1, so adding height once below is
    // enough.
    const std::int32_t up = ((amount % height) + height) % height;
    for (PlacedWord& word : words) {
        // Words below the rows that wrap round move up; the wrapped rows are white.
        std::int32_t top = word.top - up;
        if (top < 0) {
            top += height;
        }
        // Must precede the change of top, since the word's height is read from the old edges. A
        // word reaching past the last row is cut there, not split.
        word.bottom = std::min(height, top + (word.bottom - word.top));
        word.top = top;
    }
}
