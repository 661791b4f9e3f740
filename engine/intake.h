#pragma once

#include <cstdint>
#include <vector>

#include "engine/stagequeue.h"
#include "input/pagetext.h"
#include "settings/conversionsettings.h"
#include "settings/jobcontext.h"

// Turns one delivered page into its work items: a spread (wider than tall) split into its halves or
// turned to portrait as settings.spreads asks, then trims by the page's parity, one or two
// columns, each cropped to its content; halves and columns keyed in reading order (right first
// for rightToLeft). Copies every sample it keeps; runs on the render thread. A trimmed
// rectangle or column that comes out empty yields no item.
std::vector<StageItem> intake(const ConversionSettings& settings,
                              std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel);

// intake for a running job, after deskew (deskewForJob) when the settings ask for it: an
// exception in it fails the job and gives no items. words, when given, are the page's own words
// on the raster: each item gets those it shows (see placeWords). Any thread.
std::vector<StageItem> intakeForJob(JobContext& job,
                                    std::int32_t page,
                                    const unsigned char* pixels,
                                    std::int32_t width,
                                    std::int32_t height,
                                    std::int32_t rowStride,
                                    std::int32_t bytesPerPixel,
                                    const std::vector<SourceWord>* words = nullptr);

// Crops image in place to its ink (and keeps the full width when keepSides), keeping
// settings.joinPadding rows below the lowest ink. The last row and column are not examined. True
// when no ink was found and the image was left alone.
bool autoCrop(const ConversionSettings& settings,
              cimg_library::CImg<unsigned char>& image,
              bool keepSides);
