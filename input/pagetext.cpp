/*
 * Turns a word's box and code points into a clipped UTF-16 SourceWord and appends it to the page's
 * list. The box is settled before the text, so a word off the raster costs no conversion.
 */
#include "input/pagetext.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds outward and into 0 .. limit; not-a-number takes lo.
std::int32_t clampEdge(double value, std::int32_t limit, bool up)
{
    // Negated so that not-a-number, which fails the comparison, also ends here and never reaches
    // the integer cast.
    if (!(value >= 0)) {
        return 0;
    }
    if (value >= limit) {
        return limit;
    }
    return static_cast<std::int32_t>(up ? std::ceil(value) : std::floor(value));
}

void appendUtf16(std::u16string& text, char32_t c)
{
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        c = 0xFFFD;
    }
    if (c < 0x10000) {
        text.push_back(static_cast<char16_t>(c));
        return;
    }
    // For U+1F600 the remainder 0xF600 gives the pair 0xD83D, 0xDE00.
    c -= 0x10000;
    text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

} // namespace

bool addSourceWord(std::vector<SourceWord>& words,
                   double left,
                   double top,
                   double right,
                   double bottom,
                   const std::u32string_view codePoints,
                   bool startsLine,
                   std::int32_t width,
                   std::int32_t height,
                   std::int32_t turn,
                   bool fixedPitch)
{
    if (words.size() >= maxPageWords) {
        return false;
    }
    SourceWord word;
    word.left = clampEdge(std::min(left, right), width, false);
    word.right = clampEdge(std::max(left, right), width, true);
    word.top = clampEdge(std::min(top, bottom), height, false);
    word.bottom = clampEdge(std::max(top, bottom), height, true);
    // A box past the right edge of a 600 wide raster has both sides clamped to 600; true lets the
    // caller go on.
    if (word.right <= word.left || word.bottom <= word.top) {
        return true;
    }
    for (const char32_t c : codePoints) {
        appendUtf16(word.text, c);
    }
    if (word.text.empty()) {
        word.text = u"\uFFFD";
    }
    word.startsLine = startsLine;
    word.turn = turn == 90 || turn == 180 || turn == -90 ? turn : 0;
    word.fixedPitch = fixedPitch;
    words.push_back(std::move(word));
    // False here still means this word was stored: it took the last place.
    return words.size() < maxPageWords;
}
