/*
 * Chooses the row at which an output page ends, tests whether rows are blank and marks where
 * repeated rows stop. The cut search looks for a white row first and, in the cutLeastInk mode,
 * falls back to the row with the least ink in the same window. Both searches run upward from the
 * page end, and a result one past the clamped start means nothing was found. The functions keep no
 * state, and only the marker changes its image.
 */
#include "engine/cutting.h"

#include <algorithm>
#include <vector>

std::int32_t findWhiteRow(const cimg_library::CImg<unsigned char>& image,
                          std::int32_t start,
                          std::int32_t limit,
                          std::int32_t width,
                          std::int32_t threshold)
{
    // The clamped start also sets the failure value: with 100 rows and a start of 150, a failed
    // search returns 100, not 151.
    start = std::min(start, image.height() - 1);
    limit = std::max(limit, 0);
    const int columns = std::clamp(width, 0, image.width());
    // A threshold of 10 makes samples of 245 and more white.
    const int firstWhite = 255 - threshold;
    for (std::int32_t r = start; r >= limit; --r) {
        bool white = true;
        for (int c = 0; c < image.spectrum() && white; ++c) {
            const unsigned char* row = image.data(0, r, 0, c);
            white =
                std::all_of(row, row + columns, [&](unsigned char s) { return s >= firstWhite; });
        }
        if (white) {
            return r;
        }
    }
    return start + 1;
}

std::int32_t leastInkRow(const cimg_library::CImg<unsigned char>& image,
                         std::int32_t start,
                         std::int32_t limit,
                         std::int32_t width,
                         std::int32_t threshold)
{
    start = std::min(start, image.height() - 1);
    limit = std::max(limit, 0);
    if (start < limit) {
        return start + 1;
    }
    const int columns = std::clamp(width, 0, image.width());
    const int firstWhite = 255 - threshold;
    // Counts are kept because the tie limit is known only once the whole window has been scanned.
    std::vector<std::int32_t> counts(static_cast<std::size_t>(start - limit + 1), 0);
    std::int32_t fewest = INT32_MAX;
    for (std::int32_t r = start; r >= limit; --r) {
        std::int32_t count = 0;
        for (int c = 0; c < image.spectrum(); ++c) {
            const unsigned char* row = image.data(0, r, 0, c);
            // Ink is counted per channel, so a pixel dark in three channels counts three times.
            count += static_cast<std::int32_t>(
                std::count_if(row, row + columns, [&](unsigned char s) { return s < firstWhite; }));
        }
        counts[static_cast<std::size_t>(r - limit)] = count;
        fewest = std::min(fewest, count);
    }
    // Near-ties go to the row nearest the page end: the page is filled best there.
    const std::int32_t tie = fewest + std::max(fewest / 20, 1);
    for (std::int32_t r = start; r >= limit; --r) {
        if (counts[static_cast<std::size_t>(r - limit)] < tie) {
            return r;
        }
    }
    return start + 1;
}

std::int32_t smartCutRow(const ConversionSettings& settings,
                         const cimg_library::CImg<unsigned char>& image,
                         std::int32_t start,
                         std::int32_t limit,
                         std::int32_t width,
                         std::int32_t threshold)
{
    const std::int32_t white = findWhiteRow(image, start, limit, width, threshold);
    // The bound repeats findWhiteRow's clamp; against the raw start, a failure value of 100 for a
    // start of 150 would pass as a white row.
    if (settings.cutMode != cutLeastInk || white <= std::min(start, image.height() - 1)) {
        return white;
    }
    return leastInkRow(image, start, limit, width, threshold);
}

bool rowsAreWhite(const cimg_library::CImg<unsigned char>& image,
                  std::int32_t first,
                  std::int32_t last,
                  std::int32_t threshold)
{
    first = std::max(first, 0);
    last = std::min(last, image.height() - 1);
    const int firstWhite = 255 - threshold;
    for (int c = 0; c < image.spectrum(); ++c) {
        for (std::int32_t r = first; r <= last; ++r) {
            const unsigned char* row = image.data(0, r, 0, c);
            // The full image width is tested here, with no column limit as in the cut searches.
            if (std::any_of(
                    row, row + image.width(), [&](unsigned char s) { return s < firstWhite; })) {
                return false;
            }
        }
    }
    return true;
}

void drawOverlapMarker(cimg_library::CImg<unsigned char>& page, std::int32_t row)
{
    // Row 0 counts as no overlap, which is what stage3 passes for a page that repeats nothing.
    if (row <= 0 || row >= page.height()) {
        return;
    }
    constexpr unsigned char grey = 128;
    for (int c = 0; c < page.spectrum(); ++c) {
        unsigned char* samples = page.data(0, row, 0, c);
        // Dots of two pixels two apart: visibly not a line of the document.
        for (int x = 0; x < page.width(); x += 4) {
            // The inner bound clips the last dot: a width of 5 marks columns 0, 1 and 4.
            for (int k = x; k < std::min(x + 2, page.width()); ++k) {
                samples[k] = std::min(samples[k], grey);
            }
        }
    }
}
