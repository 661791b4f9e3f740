#pragma once

#include <array>
#include <cstdint>

#include <CImg.h>

#include "settings/conversionsettings.h"

// What a page's samples become before the later stages see them: ink stretched to 0 and paper to
// 255, linearly between and then bent by the gamma. Monotonic, so a sample is ink after the
// mapping exactly when it is below inkLimit before it.
struct LevelMap
{
    std::array<unsigned char, 256> table{};
    bool identity = true;
    std::int32_t inkLimit = 0;
};

// True when the settings change a page's levels at all (auto or fixed levels, or a gamma other
// than 1); without them no sample is touched.
bool levelsActive(const ConversionSettings& settings);

// The map of one page from samples of its rows top .. bottom and columns left .. right of a raster
// of bytesPerPixel interleaved channels (colour: by brightness). firstWhite is the lowest sample
// that counts as white; it becomes inkLimit through the map.
LevelMap pageLevels(const ConversionSettings& settings,
                    const unsigned char* pixels,
                    std::int32_t rowStride,
                    std::int32_t bytesPerPixel,
                    std::int32_t left,
                    std::int32_t top,
                    std::int32_t right,
                    std::int32_t bottom,
                    std::int32_t firstWhite);

// Applies the map to a planar image: grey samples directly, colour ones by moving every channel
// by the change of the pixel's brightness, so that hues stay.
void applyLevels(const LevelMap& map, cimg_library::CImg<unsigned char>& image);
