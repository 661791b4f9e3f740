#include "engine/intake.h"

#include <cmath>

#include "platform/errorsink.h"

// Placeholder intake until page reshaping lands: the whole raster, split into columns.
std::vector<StageItem> intake(const ConversionSettings& settings,
                              std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel)
{
    std::vector<StageItem> items;
    const std::int32_t columns = settings.twoColumn != 0 ? 2 : 1;
    const std::int32_t columnWidth = width / columns;
    if (columnWidth < 1 || height < 1) {
        return items;
    }
    for (std::int32_t c = 0; c < columns; ++c) {
        StageItem item;
        item.key = 2 * page + c;
        item.image.assign(columnWidth, height, 1, bytesPerPixel);
        for (std::int32_t k = 0; k < bytesPerPixel; ++k) {
            for (std::int32_t y = 0; y < height; ++y) {
                const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
                for (std::int32_t x = 0; x < columnWidth; ++x) {
                    item.image(x, y, 0, k) = row[(c * columnWidth + x) * bytesPerPixel + k];
                }
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool autoCrop(const ConversionSettings& /*settings*/,
              cimg_library::CImg<unsigned char>& /*image*/,
              bool /*keepSides*/)
{
    return true;
}

std::int32_t checkSettings(const ConversionSettings& settings)
{
    if (settings.pageWidth < 1 || settings.pageHeight < 1) {
        return reportError(u"The page size %dx%d cannot hold a page: width and height must be at "
                           u"least 1 pixel.\n",
                           settings.pageWidth,
                           settings.pageHeight);
    }
    return 0;
}
