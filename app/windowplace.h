#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

// Where the dialog's windows go on the screens: pure geometry, so that every screen size can be
// tried without one.

// Where a window of the given frame size goes beside owner (a frame too) on a screen's
// available area: right of it, else left of it, else as far to the side with more room as the
// screen allows; its top level with the owner's, kept on the screen.
QPoint besidePlace(const QRect& owner, const QSize& window, const QRect& screen);
// The preview's place and size: beside the owner where besidePlace finds room; else over the
// owner's options at the side with more room, shortened to the band between the keepClear
// rectangles (the trims above, Convert below) so that it covers none of them.
QRect previewPlace(const QRect& owner,
                   const QSize& window,
                   const QRect& screen,
                   const std::vector<QRect>& keepClear);
// A saved frame brought back onto the available area of the screen it overlaps most (else the
// first), moved, and shrunk where larger, so that all of it shows. Unchanged where it fits.
QRect ontoScreen(const QRect& frame, const std::vector<QRect>& screens);
