#pragma once

#include <cstdint>

#include <CImg.h>

#include "settings/jobcontext.h"

struct gdImageStruct;

// Turns a finished page into a GD image (grey and palette as the settings ask), makes the job's
// thumbnail from the first page, shows the page to the page hook, and hands its PNG to the
// outputter; a failure is recorded in the job's status (an outputter's 1 ends the job). label: a
// TOC title or null. Runs on the assembling thread.
void emitPage(JobContext& job,
              const cimg_library::CImg<unsigned char>& page,
              std::int32_t sourcePage,
              std::int32_t outputPageNumber,
              const char16_t* label);

// Hands the thumbnail and the book texts to the outputter and closes it while the job is still
// without error; the job status after that ("Error: No pages were generated!" and 1 when no page
// was written).
std::int32_t finishOutput(JobContext& job);

// The grey level of an RGB pixel: floor(0.587 G + 0.299 R + 0.114 B) in single precision.
int greyLevel(int red, int green, int blue);

// Snaps the entries of a palette image: grey levels below 15 (r^2 + g^2 + b^2 < 675) turn black,
// above 240 (> 172800) white.
void snapPalette(gdImageStruct* image);
