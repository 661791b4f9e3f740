#include "engine/intake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/assembly.h"
#include "platform/errorsink.h"

namespace {

// Truncates toward zero into lo .. hi; a value beyond either end (or not a number) takes that end,
// so hostile trims can never address samples outside the delivered raster.
std::int32_t truncateInto(double value, std::int32_t lo, std::int32_t hi)
{
    if (!(value >= lo)) {
        return lo;
    }
    if (value >= hi) {
        return hi;
    }
    return static_cast<std::int32_t>(value);
}

// The ink extent of one examined row: first and last ink column, or false when it has none.
bool rowInk(const unsigned char* row, std::int32_t count, int firstWhite, int& first, int& last)
{
    int x = 0;
    while (x < count && row[x] >= firstWhite) {
        ++x;
    }
    if (x == count) {
        return false;
    }
    first = x;
    int y = count - 1;
    while (row[y] >= firstWhite) {
        --y;
    }
    last = y;
    return true;
}

} // namespace

std::int32_t whiteThreshold(const ConversionSettings& settings)
{
    // The product is rounded to single precision first: 0.21f x 255 is 53.55, so 54.
    return static_cast<std::int32_t>(
        std::ceil(static_cast<float>(static_cast<double>(settings.whiteTolerance) * 255.0)));
}

std::vector<StageItem> intake(const ConversionSettings& settings,
                              std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel)
{
    std::vector<StageItem> items;
    if (pixels == nullptr || width < 1 || height < 1 || bytesPerPixel < 1) {
        return items;
    }
    const std::array<float, 4>& trim = (page & 1) == 0 ? settings.trimEven : settings.trimOdd;
    const double w = width;
    const double h = height;
    // Each end is truncated on its own, so L = 10 on 999 columns drops 99 and R = 10 keeps up to
    // column 898 (999 x 0.9 - 1 = 898.1).
    const std::int32_t x0 = truncateInto(w * trim[0] / 100.0, 0, width - 1);
    const std::int32_t x1 = truncateInto(w * (1.0 - trim[1] / 100.0) - 1.0, -1, width - 1);
    const std::int32_t y0 = truncateInto(h * trim[2] / 100.0, 0, height - 1);
    const std::int32_t y1 = truncateInto(h * (1.0 - trim[3] / 100.0) - 1.0, -1, height - 1);
    const std::int32_t trimmedWidth = x1 - x0 + 1;
    const std::int32_t trimmedHeight = y1 - y0 + 1;
    const std::int32_t columns = settings.twoColumn != 0 ? 2 : 1;
    // With two columns and an odd width the last trimmed column belongs to neither.
    const std::int32_t columnWidth = trimmedWidth / columns;
    if (columnWidth < 1 || trimmedHeight < 1) {
        return items;
    }
    const bool keepSides = settings.cropSides == 0;
    for (std::int32_t c = 0; c < columns; ++c) {
        StageItem item;
        item.key = 2 * page + c;
        item.image.assign(columnWidth, trimmedHeight, 1, bytesPerPixel);
        const std::ptrdiff_t left =
            static_cast<std::ptrdiff_t>(x0 + c * columnWidth) * bytesPerPixel;
        for (std::int32_t y = 0; y < trimmedHeight; ++y) {
            const unsigned char* source =
                pixels + static_cast<std::ptrdiff_t>(y0 + y) * rowStride + left;
            if (bytesPerPixel == 1) {
                std::memcpy(item.image.data(0, y), source, static_cast<std::size_t>(columnWidth));
                continue;
            }
            for (std::int32_t k = 0; k < bytesPerPixel; ++k) {
                unsigned char* target = item.image.data(0, y, 0, k);
                for (std::int32_t x = 0; x < columnWidth; ++x) {
                    target[x] = source[x * bytesPerPixel + k];
                }
            }
        }
        autoCrop(settings, item.image, keepSides);
        items.push_back(std::move(item));
    }
    return items;
}

bool autoCrop(const ConversionSettings& settings,
              cimg_library::CImg<unsigned char>& image,
              bool keepSides)
{
    const int w = image.width();
    const int h = image.height();
    const int firstWhite = 255 - whiteThreshold(settings);
    int minX = w - 1;
    int maxX = 0;
    int minY = h - 1;
    int maxY = 0;
    // The last column and the last row are left out of the search.
    for (int c = 0; c < image.spectrum(); ++c) {
        for (int y = 0; y < h - 1; ++y) {
            int first = 0;
            int last = 0;
            if (rowInk(image.data(0, y, 0, c), w - 1, firstWhite, first, last)) {
                minX = std::min(minX, first);
                maxX = std::max(maxX, last);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (minX > maxX || minY > maxY) {
        return true;
    }
    // The padding rows below the lowest ink become the gap between joined images. A negative
    // padding could push the lower edge above the image; both edges stay inside it.
    maxY = std::clamp(maxY + settings.joinPadding, 0, h - 1);
    if (keepSides) {
        minX = 0;
        maxX = w - 1;
    }
    image.crop(minX, std::min(minY, maxY), maxX, std::max(minY, maxY));
    return false;
}

std::int32_t checkSettings(const ConversionSettings& settings)
{
    // The job context has exchanged the sizes for a quarter turn; the message shows them as the
    // user gave them.
    const bool quarterTurn = settings.rotation == 90 || settings.rotation == -90;
    const std::int32_t userWidth = quarterTurn ? settings.pageHeight : settings.pageWidth;
    const std::int32_t userHeight = quarterTurn ? settings.pageWidth : settings.pageHeight;
    if (userWidth < 1 || userHeight < 1) {
        return reportError(u"The page size %dx%d cannot hold a page: width and height must be at "
                           u"least 1 pixel.\n",
                           userWidth,
                           userHeight);
    }
    if (settings.rotation != 0 && !quarterTurn && settings.rotation != 180) {
        return reportError(u"The rotation %d is not possible: pages turn by -90, 0, 90 or 180 "
                           u"degrees.\n",
                           settings.rotation);
    }
    if (settings.filterIndex < 0 ||
        settings.filterIndex >= static_cast<std::int32_t>(filterChoices.size())) {
        return reportError(u"The filter number %d is not possible: the filters are numbered 0 "
                           u"to %d.\n",
                           settings.filterIndex,
                           static_cast<std::int32_t>(filterChoices.size()) - 1);
    }
    const struct
    {
        const char* parity;
        const std::array<float, 4>& trim;
    } sets[] = {{"even", settings.trimEven}, {"odd", settings.trimOdd}};
    for (const auto& [parity, trim] : sets) {
        for (const float value : trim) {
            if (!(value >= 0.0f)) {
                return reportError(u"The trim %g%% of the %hs pages is not possible: trims must "
                                   u"be 0 percent or more.\n",
                                   static_cast<double>(value),
                                   parity);
            }
        }
        if (static_cast<double>(trim[0]) + trim[1] >= 100.0) {
            return reportError(u"The trims of the %hs pages leave nothing: left (%g%%) and right "
                               u"(%g%%) must add up to less than 100 percent.\n",
                               parity,
                               static_cast<double>(trim[0]),
                               static_cast<double>(trim[1]));
        }
        if (static_cast<double>(trim[2]) + trim[3] >= 100.0) {
            return reportError(u"The trims of the %hs pages leave nothing: top (%g%%) and bottom "
                               u"(%g%%) must add up to less than 100 percent.\n",
                               parity,
                               static_cast<double>(trim[2]),
                               static_cast<double>(trim[3]));
        }
    }
    if (!(settings.overlap >= 0.0f)) {
        return reportError(u"The overlap %g is not possible: it must be 0 or more.\n",
                           static_cast<double>(settings.overlap));
    }
    const std::int32_t rows = settings.pageHeight;
    const std::int32_t repeated = overlapRows(settings.overlap, rows);
    if (repeated >= rows - 1) {
        if (rows < 2) {
            return reportError(u"The page size %dx%d is too small: a page cut from a taller "
                               u"image needs at least 2 rows.\n",
                               userWidth,
                               userHeight);
        }
        return reportError(u"The overlap %g repeats %d of the %d rows of a page, so the pages "
                           u"would never move on: it must repeat fewer than %d rows.\n",
                           static_cast<double>(settings.overlap),
                           repeated,
                           rows,
                           rows - 1);
    }
    return 0;
}
