#pragma once

#include <cstdint>

#include "engine/stagequeue.h"

// Stage 3: assembles output pages from the fitted images (each exactly the page width): joins,
// cuts, centres or stretches, rotates and emits them, then runs the finish step after the job's
// last item or a failure. Runs on stage thread 3 (or the preview's thread) only.
void stage3(StageItem item);
// The finish step: writes the open page top-aligned and finishes the outputter; the new job
// status.
std::int32_t finishJob();

// The white threshold of every job (whiteTolerance 0.21).
inline constexpr std::int32_t jobWhiteThreshold = 54;

// The highest white row r with limit <= r <= start (start clamped to the last row, limit to 0),
// testing columns 0 .. width-1 of every channel; start + 1 when there is none.
std::int32_t findWhiteRow(const cimg_library::CImg<unsigned char>& image,
                          std::int32_t start,
                          std::int32_t limit,
                          std::int32_t width,
                          std::int32_t threshold = jobWhiteThreshold);

// Cyclic vertical shift of every channel: a positive amount moves the rows up (the top rows
// reappear at the bottom), a negative one down.
void rollRows(cimg_library::CImg<unsigned char>& image, std::int32_t amount);

// Turns a finished page by rotation degrees as CImg's rotate does: 90 a quarter turn clockwise,
// -90 counter-clockwise, 180 a half turn, 0 nothing.
void rotatePage(cimg_library::CImg<unsigned char>& page, std::int32_t rotation);

// The title of the first entry of currentProcessor's table of contents that points at
// sourcePage, or null. The text lives as long as the processor.
const char16_t* tocLabel(std::int32_t sourcePage);

// Rows a page repeats from the end of the previous page of the same image: ceil(overlap x
// pageHeight), the product rounded to single precision first; kept within the int32 range.
std::int32_t overlapRows(float overlap, std::int32_t pageHeight);
