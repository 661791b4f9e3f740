/*
 * Turns a picture's box into a window with inclusive corners, clips windows and keeps their sizes
 * matching the corners.
 */
#include "zoom/libpic/window.h"

#include <algorithm>

#include "zoom/libpic/pic.h"

PicWindow picWindow(const Pic& pic)
{
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    pic.procs->pic_get_box(pic.data, &x0, &y0, &nx, &ny);
    // Inclusive corners: x0 = 0 and nx = 640 give x1 = 639.
    PicWindow w{x0, y0, x0 + nx - 1, y0 + ny - 1, nx, ny};
    return w;
}

void windowSetSize(PicWindow& w)
{
    w.nx = w.x1 - w.x0 + 1;
    w.ny = w.y1 - w.y0 + 1;
}

void windowClip(PicWindow& w, const PicWindow& bound)
{
    w.x0 = std::max(w.x0, bound.x0);
    w.y0 = std::max(w.y0, bound.y0);
    w.x1 = std::min(w.x1, bound.x1);
    w.y1 = std::min(w.y1, bound.y1);
    windowSetSize(w);
}
