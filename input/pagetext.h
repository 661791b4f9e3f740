#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The document's own words on a delivered page raster: what a text layer puts under the pictures.
// Field for field the layout model's LayerWord (a box of raster pixels, the text, whether it
// starts a line, whether its face is fixed-pitch), kept here without it so that input/ needs
// nothing above it.

// One word: columns left .. right - 1, rows top .. bottom - 1 of the raster the processor
// delivered with it; text in UTF-16, U+FFFD for a character the document gives no Unicode for.
struct SourceWord
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::u16string text;
    bool startsLine = false;
    std::int32_t turn = 0;   // the letters' turn on the raster, as PlacedWord's: 0, 90, 180 or -90
    bool fixedPitch = false; // every letter in a face of one advance (typewriter, code)
};

// A page holds at most this many words: a hostile page of millions of tiny words costs bounded
// memory and time, and its words past the bound are left out.
inline constexpr std::size_t maxPageWords = 100'000;

// Adds one word of Unicode code points, in reading order, to words, clipped to a width x height
// raster: a box that lies wholly outside the raster or has no area is left out (text set outside
// the page shows nowhere); code points that are no character (0, surrogates, beyond U+10FFFF)
// become U+FFFD, and a word without any code point is U+FFFD alone, so its box is kept. False
// once words holds maxPageWords, when the caller may stop.
bool addSourceWord(std::vector<SourceWord>& words,
                   double left,
                   double top,
                   double right,
                   double bottom,
                   const std::u32string_view codePoints,
                   bool startsLine,
                   std::int32_t width,
                   std::int32_t height,
                   std::int32_t turn = 0,
                   bool fixedPitch = false);
