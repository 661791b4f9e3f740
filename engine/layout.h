#pragma once

#include <cstdint>
#include <vector>

#include "pagemodel/pagemodel.h"
#include "settings/conversionsettings.h"

// The reshaping intake's pieces: running heads found by repetition, columns found by the page's
// layout model, and whole slides. Today's settings never take it (see layoutActive), so their
// pages stay as they always were.

// A rectangle of rows top .. bottom and columns left .. right, both ends included; empty while
// left > right or top > bottom.
struct PixelRect
{
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// Which samples of a trimmed page are ink: one byte per pixel of its rectangle, rows of
// width bytes, 1 for ink.
struct InkMask
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<unsigned char> ink;
    std::vector<std::int32_t> rowInk; // ink pixels of each row; empty: not counted yet
    bool at(std::int32_t x, std::int32_t y) const
    {
        return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] != 0;
    }
};

// True when a setting asks for the reshaping intake.
bool layoutActive(const ConversionSettings& settings);

// Which of a raster's bands the neighbouring pages show to be a running head or foot.
struct RunningHeadCut
{
    bool head = false;
    bool foot = false;
};

// The model the intake reads of a trimmed raster: blocks, columns and head bands (with the text
// of words, the page's own on the same raster, when given), without splitting lines into words.
PageModel intakeModel(const ConversionSettings& settings,
                      const unsigned char* pixels,
                      std::int32_t width,
                      std::int32_t height,
                      std::int32_t rowStride,
                      std::int32_t bytesPerPixel,
                      std::int32_t inkLimit,
                      const std::vector<LayerWord>* words = nullptr);

// The pieces of a trimmed raster (mask and model made from it) in reading order, for
// layoutActive settings, each cropped to its ink: the rows between the running head and foot
// that cut names; then the whole raster for fitWhole, the model's columns for columnsAuto (the
// full-width stretches between them as pieces of their own, at most maxPieces, a one-column page
// one piece), else the fixed halves, right first for rightToLeft.
std::vector<PixelRect> layoutPieces(const ConversionSettings& settings,
                                    const InkMask& mask,
                                    const PageModel& model,
                                    RunningHeadCut cut,
                                    std::int32_t maxPieces);

// The ink mask of a trimmed raster: samples below inkLimit are ink.
InkMask inkMaskOf(const unsigned char* pixels,
                  std::int32_t width,
                  std::int32_t height,
                  std::int32_t rowStride,
                  std::int32_t bytesPerPixel,
                  std::int32_t inkLimit);
