#pragma once

#include <cstdint>

#include "engine/stagequeue.h"
#include "settings/jobcontext.h"

// Stage 1: brings the image to at least twice the page width and thickens dark lines by erosion.
// An upscale beyond maxStageSamples is reported and leaves an empty image (no page). Any thread;
// a failure is recorded in the job's status.
StageItem stage1(JobContext& job, StageItem item);
// Stage 2: fits the image to the page by the scale mode, padding it with white on the right;
// every non-empty result is exactly the page width. Any thread, as stage1.
StageItem stage2(JobContext& job, StageItem item);
// Resamples image to newWidth x newHeight (both at least 1) with the filter at filterIndex of the
// filter list, through the zoom resampler; the channel count stays. 0, or 1 when the resampler
// failed (reported; the image is then white at the asked size).
[[nodiscard]] std::int32_t resizeImage(cimg_library::CImg<unsigned char>& image,
                                       std::int32_t newWidth,
                                       std::int32_t newHeight,
                                       std::int32_t filterIndex);
// Grey-level erosion with an n x n square of ones, sample for sample what CImg's erode(n) gives
// (every sample the minimum of its neighbourhood in its own channel, cut at the border; a line
// of a few samples takes its whole minimum, as the library does), in
// two separable passes that the compiler vectorises: stage 1 has to keep pace with rendering.
void erodeImage(cimg_library::CImg<unsigned char>& image, std::int32_t n);

// Turns a finished page by rotation degrees as CImg's rotate does: 90 a quarter turn clockwise,
// -90 counter-clockwise, 180 a half turn, 0 nothing.
void rotatePage(cimg_library::CImg<unsigned char>& page, std::int32_t rotation);
