#pragma once

#include <cstdint>

struct Pic;

// A rectangle of a picture with inclusive corners; x0 = picUndefined marks an undefined window.
struct PicWindow
{
    std::int32_t x0, y0, x1, y1;
    std::int32_t nx, ny; // x1 - x0 + 1, y1 - y0 + 1
};

// The picture's whole box as a window (undefined when the box is).
PicWindow picWindow(const Pic& pic);

// Recomputes nx and ny from the corners.
void windowSetSize(PicWindow& w);

// Cuts w to the part inside bound; the result may be empty (nx or ny not positive).
void windowClip(PicWindow& w, const PicWindow& bound);
