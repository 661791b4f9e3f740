#pragma once

#include <cstdint>

#include "engine/stagequeue.h"

// Stage 1: upscales to twice the page width and thickens lines. Runs on stage thread 1.
StageItem stage1(StageItem item);
// Stage 2: fits the image to the page by the scale mode; every result is exactly the page width.
StageItem stage2(StageItem item);
// Resamples image to newWidth x newHeight with the filter at filterIndex of the filter list.
void resizeImage(cimg_library::CImg<unsigned char>& image,
                 std::int32_t newWidth,
                 std::int32_t newHeight,
                 std::int32_t filterIndex);
