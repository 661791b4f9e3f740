#pragma once

#include <cstdint>

#include "settings/conversionsettings.h"
#include "settings/jobcontext.h"

// The most samples (width x height x channels) an image may reach in the stages: a sliver of a
// page magnified to twice the page width must not exhaust memory.
inline constexpr std::int64_t maxStageSamples = std::int64_t{1} << 28;

// The largest distance below 255 that still counts as white: ceil(tolerance x 255), the product
// rounded to single precision first, so 54 for 0.21 (53.55). A sample s is white when 255 - s <=
// the threshold.
constexpr std::int32_t whiteThresholdOf(float tolerance)
{
    const auto product = static_cast<float>(static_cast<double>(tolerance) * 255.0);
    const auto whole = static_cast<std::int32_t>(product);
    return product > static_cast<float>(whole) ? whole + 1 : whole;
}
inline constexpr std::int32_t jobWhiteThreshold = whiteThresholdOf(jobWhiteTolerance);
std::int32_t whiteThreshold(const ConversionSettings& settings);

// Rows a page repeats from the end of the previous page of the same image: ceil(overlap x
// pageHeight), the product rounded to single precision first; kept within the int32 range.
std::int32_t overlapRows(float overlap, std::int32_t pageHeight);

// Work-item keys order the pieces of the job's pages: key = keyStride x source page + piece, the
// pieces of a page numbered in reading order from 0. Today's settings give at most two pieces
// (the columns), so keyStride is 2 for them and their keys stay as they always were; options that
// cut a page into more pieces raise the stride for the whole job.
std::int32_t keyStride(const ConversionSettings& settings);
inline std::int32_t
pieceKey(const ConversionSettings& settings, std::int32_t page, std::int32_t piece)
{
    return keyStride(settings) * page + piece;
}
// The source page of a key.
inline std::int32_t keyPage(const ConversionSettings& settings, std::int32_t key)
{
    return key / keyStride(settings);
}
// Whether the first output page of the piece with that key takes its page's contents label: found
// columns label only the page's first piece, so that the entry points at the page's top; the
// fixed halves label both, as they always have.
inline bool labelsPiece(const ConversionSettings& settings, std::int32_t key)
{
    return settings.columnMode != columnsAuto || key % keyStride(settings) == 0;
}
// Whether the piece with that key is the book's cover: EPUB and PDF books, and CBZ books made for
// a device, show the range's first page alone and whole on their first screen, upright, and go
// on with the second page on the next screen. LRF books and other CBZ books have no such screen.
bool coversFirstScreen(const ConversionSettings& settings, std::int32_t key);
// The most pieces one raster (a page, or a half of a split spread) can give: 1 for a slide fitted
// whole, up to 4 for found columns (above, left, right, below), else the fixed columns.
std::int32_t piecesPerRaster(const ConversionSettings& settings);
// The key of the last piece the range's last page can yield when every piece has content; an
// item with it finishes the job early (otherwise the end-of-render marker does).
std::int32_t lastKey(const ConversionSettings& settings);

// The page width and height as the user gave them: a job's settings hold them exchanged for a
// rotation of 90 or -90.
struct PageSize
{
    std::int32_t width;
    std::int32_t height;
};
PageSize userPageSize(const ConversionSettings& settings);

// Refuses, with a message and 1, job settings (page sizes already exchanged for rotation) that
// cannot make a page: a page width or height below 1 or a page too large to allocate, a rotation
// or filter off the lists, trims that are negative or whose opposite sides reach 100 percent, an
// overlap that is negative or leaves no progress. 0 when the job can run.
std::int32_t checkSettings(const ConversionSettings& settings);
