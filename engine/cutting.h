#pragma once

#include <cstdint>

#include <CImg.h>

#include "engine/pagegeometry.h"
#include "settings/conversionsettings.h"

// The reshaping steps of page assembly: where a page is cut, which pages are left out, and the
// mark where a page's repeated part ends.

// The highest white row r with limit <= r <= start (start clamped to the last row, limit to 0),
// testing columns 0 .. width-1 of every channel; start + 1 when there is none.
std::int32_t findWhiteRow(const cimg_library::CImg<unsigned char>& image,
                          std::int32_t start,
                          std::int32_t limit,
                          std::int32_t width,
                          std::int32_t threshold = jobWhiteThreshold);

// The row smart cut ends a page at: the highest white row in limit .. start (see findWhiteRow);
// with no white row and cutLeastInk, the row of the window with the fewest ink samples, the
// lowest of those within a twentieth of the fewest; otherwise start + 1 (no white row).
std::int32_t smartCutRow(const ConversionSettings& settings,
                         const cimg_library::CImg<unsigned char>& image,
                         std::int32_t start,
                         std::int32_t limit,
                         std::int32_t width,
                         std::int32_t threshold);

// The row of limit .. start (clamped to the image) with the fewest samples darker than the
// threshold, as smartCutRow picks it; start + 1 for an empty window.
std::int32_t leastInkRow(const cimg_library::CImg<unsigned char>& image,
                         std::int32_t start,
                         std::int32_t limit,
                         std::int32_t width,
                         std::int32_t threshold);

// True when rows first .. last of the image (clamped; none: true) hold no sample darker than
// the threshold.
bool rowsAreWhite(const cimg_library::CImg<unsigned char>& image,
                  std::int32_t first,
                  std::int32_t last,
                  std::int32_t threshold);

// Draws the overlap marker across the page at row, before rotation: a dotted grey rule one pixel
// high that darkens only what is lighter. Nothing for a row outside the page (no overlap).
void drawOverlapMarker(cimg_library::CImg<unsigned char>& page, std::int32_t row);
