#pragma once

#include <cstdint>
#include <vector>

#include "engine/stagequeue.h"
#include "settings/conversionsettings.h"

// The reshaping intake: levels, running heads, columns found by their gutter, and whole slides.
// Today's settings never take it (see layoutActive), so their pages stay as they always were.

// A rectangle of rows top .. bottom and columns left .. right, both ends included; empty while
// left > right or top > bottom.
struct PixelRect
{
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// Which samples of a trimmed page are ink: one byte per pixel of its rectangle, rows of
// width bytes, 1 for ink.
struct InkMask
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<unsigned char> ink;
    std::vector<std::int32_t> rowInk; // ink pixels of each row; empty: not counted yet
    bool at(std::int32_t x, std::int32_t y) const
    {
        return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] != 0;
    }
};

// True when a setting asks for the reshaping intake.
bool layoutActive(const ConversionSettings& settings);

// The rows of the mask that stay once a running head or foot is left out: an ink band that starts
// within the top (or ends within the bottom) 7 percent of the rows, at most 3 percent tall,
// parted from the rest by a white gap of at least 1.5 percent, with ink beyond the gap. Without
// such a band, every row.
void stripRunningHeads(const InkMask& mask, std::int32_t& top, std::int32_t& bottom);

// The pieces of the mask's rows top .. bottom in reading order, split at a white gutter: a band at
// least minGutter columns wide, within the middle half, white over at least 80 percent of the
// content's height. The full-width parts above and below the columns are pieces of their own;
// rightToLeft reads the right column first. Without a gutter, the one rectangle.
std::vector<PixelRect> findColumns(const InkMask& mask,
                                   std::int32_t top,
                                   std::int32_t bottom,
                                   std::int32_t minGutter,
                                   bool rightToLeft);

// The work items of one delivered page within its trimmed rectangle, for layoutActive settings.
std::vector<StageItem> layoutIntake(const ConversionSettings& settings,
                                    std::int32_t page,
                                    const unsigned char* pixels,
                                    std::int32_t width,
                                    std::int32_t height,
                                    std::int32_t rowStride,
                                    std::int32_t bytesPerPixel,
                                    PixelRect trimmed);
