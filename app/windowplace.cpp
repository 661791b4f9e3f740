/*
 * Places windows by rectangle arithmetic alone, with no shared state and no call to the window
 * system. The preview's place starts from the spot found beside the owner and is cut down only
 * when that spot overlaps the owner. Bringing a saved frame back is independent of both: it picks
 * a screen, then limits the size, then the position.
 */
#include "app/windowplace.h"

#include <algorithm>

QPoint besidePlace(const QRect& owner, const QSize& window, const QRect& screen)
{
    constexpr int gap = 8;
    const int screenEnd = screen.x() + screen.width();
    const int ownerEnd = owner.x() + owner.width();
    int x = 0;
    // Ends are exclusive (x + width), so a window may touch the screen's edge. Owner 100 to 600,
    // window 300 wide, screen 0 to 1000: 600 + 8 + 300 = 908 fits, giving x = 608.
    if (ownerEnd + gap + window.width() <= screenEnd) {
        x = ownerEnd + gap;
    } else if (owner.x() - gap - window.width() >= screen.x()) {
        x = owner.x() - gap - window.width();
    } else if (screenEnd - ownerEnd >= owner.x() - screen.x()) {
        x = screenEnd - window.width();
    } else {
        x = screen.x();
    }
    // A window wider or taller than the screen keeps its title bar and left edge on it.
    x = std::max(x, screen.x());
    // The outer max comes last, so a window taller than the screen starts at the screen's top.
    const int y =
        std::max(std::min(owner.y(), screen.y() + screen.height() - window.height()), screen.y());
    return {x, y};
}

QRect previewPlace(const QRect& owner,
                   const QSize& window,
                   const QRect& screen,
                   const std::vector<QRect>& keepClear)
{
    constexpr int gap = 8;
    const QPoint beside = besidePlace(owner, window, screen);
    const QRect whole(beside, window);
    if (!whole.intersects(owner)) {
        return whole;
    }
    // The band between the clear rectangles above the owner's middle and those below it.
    const int middle = owner.center().y();
    int top = screen.top();
    int bottom = screen.bottom();
    for (const QRect& clear : keepClear) {
        if (clear.center().y() < middle) {
            // QRect::bottom() is the last row inside, hence the + 1: a rectangle at y 40, 20 high,
            // ends at row 59 and moves top to 68.
            top = std::max(top, clear.bottom() + 1 + gap);
        } else {
            bottom = std::min(bottom, clear.top() - 1 - gap);
        }
    }
    const int height = std::min(window.height(), bottom - top + 1);
    if (height < 1) {
        return whole;
    }
    return {beside.x(), top, window.width(), height};
}

QRect ontoScreen(const QRect& frame, const std::vector<QRect>& screens)
{
    if (screens.empty()) {
        return frame;
    }
    const QRect* best = &screens.front();
    // Starting below zero with a strict comparison keeps the earliest screen on ties, including
    // when the frame overlaps none.
    long long most = -1;
    for (const QRect& screen : screens) {
        if (screen.contains(frame)) {
            return frame;
        }
        const QRect common = screen.intersected(frame);
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        if (area > most) {
            most = area;
            best = &screen;
        }
    }
    // Bounding the size first keeps each clamp's upper limit at or above its lower one, which
    // std::clamp requires.
    const QSize size = frame.size().boundedTo(best->size());
    const int x = std::clamp(frame.x(), best->x(), best->x() + best->width() - size.width());
    const int y = std::clamp(frame.y(), best->y(), best->y() + best->height() - size.height());
    return {QPoint(x, y), size};
}
