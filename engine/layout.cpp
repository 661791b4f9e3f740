#include "engine/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/levels.h"
#include "engine/pagegeometry.h"

namespace {

std::vector<std::int32_t> rowInkCounts(const InkMask& mask, std::int32_t top, std::int32_t bottom)
{
    if (top <= 0 && bottom >= mask.height - 1 &&
        mask.rowInk.size() == static_cast<std::size_t>(mask.height)) {
        return mask.rowInk; // counted as the mask was made
    }
    std::vector<std::int32_t> counts(static_cast<std::size_t>(std::max(mask.height, 0)), 0);
    for (std::int32_t y = std::max(top, 0); y <= std::min(bottom, mask.height - 1); ++y) {
        const unsigned char* row = &mask.ink[static_cast<std::size_t>(y) * mask.width];
        counts[static_cast<std::size_t>(y)] =
            static_cast<std::int32_t>(std::count(row, row + mask.width, 1));
    }
    return counts;
}

// The first row of a white run from y (or y itself when it is ink) and the run's length.
std::int32_t whiteRun(const std::vector<std::int32_t>& rows, std::int32_t y, std::int32_t end)
{
    std::int32_t run = 0;
    while (y + run < end && rows[static_cast<std::size_t>(y + run)] == 0) {
        ++run;
    }
    return run;
}

// The ink box of rect in the mask; false when it holds none.
bool inkBox(const InkMask& mask, const PixelRect& rect, PixelRect& box)
{
    box = PixelRect{rect.right, rect.bottom, rect.left, rect.top};
    const bool counted = mask.rowInk.size() == static_cast<std::size_t>(mask.height);
    const auto span = static_cast<std::size_t>(rect.right - rect.left + 1);
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        if (counted && mask.rowInk[static_cast<std::size_t>(y)] == 0) {
            continue;
        }
        const unsigned char* row = &mask.ink[static_cast<std::size_t>(y) * mask.width];
        const void* first = std::memchr(row + rect.left, 1, span);
        if (first == nullptr) {
            continue;
        }
        const auto* lastByte = static_cast<const unsigned char*>(memrchr(row + rect.left, 1, span));
        const auto last = static_cast<std::int32_t>(lastByte - row);
        box.left = std::min(
            box.left, static_cast<std::int32_t>(static_cast<const unsigned char*>(first) - row));
        box.right = std::max(box.right, last);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
    }
    return box.left <= box.right;
}

// A band of candidate gutter columns and the white rows it gives.
struct Gutter
{
    std::int32_t left = 0; // the narrow window of the band that is tested
    std::int32_t right = -1;
    std::int32_t firstRow = 0;
    std::int32_t lastRow = -1;
};

// The longest run of rows in first .. last where the columns left .. right hold no ink.
void longestWhiteRows(const InkMask& mask, std::int32_t first, std::int32_t last, Gutter& gutter)
{
    std::int32_t runStart = first;
    gutter.firstRow = 0;
    gutter.lastRow = -1;
    for (std::int32_t y = first; y <= last + 1; ++y) {
        bool white = y <= last;
        if (white) {
            const unsigned char* row = &mask.ink[static_cast<std::size_t>(y) * mask.width];
            white =
                std::find(row + gutter.left, row + gutter.right + 1, 1) == row + gutter.right + 1;
        }
        if (white) {
            continue;
        }
        if (y - runStart > gutter.lastRow - gutter.firstRow + 1) {
            gutter.firstRow = runStart;
            gutter.lastRow = y - 1;
        }
        runStart = y + 1;
    }
}

// Whether the ink beside a gutter is that of two columns: on at least a third of the rows with
// ink on a side, that side's ink comes within reach of the gutter, as the lines of a column end
// (or start) at its edge; the side with fewer lines has at least a quarter of the other's, and the
// narrower side is at least 40 percent as wide as the other. The gap beside short lines of code
// is white too, but few lines reach it or lie beyond it; the one between the leaders and the page
// numbers of a table of contents parts a column from a sliver.
bool columnsMeetGutter(const InkMask& mask, Gutter gutter, std::int32_t reach)
{
    const std::int32_t w = mask.width;
    // The whole white band, of which the gutter's window may be a part.
    const auto whiteColumn = [&](std::int32_t x) {
        for (std::int32_t y = gutter.firstRow; y <= gutter.lastRow; ++y) {
            if (mask.at(x, y)) {
                return false;
            }
        }
        return true;
    };
    while (gutter.left > 0 && whiteColumn(gutter.left - 1)) {
        --gutter.left;
    }
    while (gutter.right < w - 1 && whiteColumn(gutter.right + 1)) {
        ++gutter.right;
    }
    const std::int32_t nearLeft = std::max(gutter.left - reach, 0);
    const std::int32_t nearRight = std::min(gutter.right + reach, w - 1);
    std::int32_t leftRows = 0;
    std::int32_t leftNear = 0;
    std::int32_t rightRows = 0;
    std::int32_t rightNear = 0;
    std::int32_t leftmost = gutter.left;
    std::int32_t rightmost = gutter.right;
    for (std::int32_t y = gutter.firstRow; y <= gutter.lastRow; ++y) {
        const unsigned char* row = &mask.ink[static_cast<std::size_t>(y) * w];
        const auto has = [row](std::int32_t from, std::int32_t to) {
            return from < to && std::find(row + from, row + to, 1) != row + to;
        };
        if (has(0, gutter.left)) {
            ++leftRows;
            leftNear += has(nearLeft, gutter.left) ? 1 : 0;
            leftmost =
                std::min(leftmost, static_cast<std::int32_t>(std::find(row, row + w, 1) - row));
        }
        if (has(gutter.right + 1, w)) {
            ++rightRows;
            rightNear += has(gutter.right + 1, nearRight + 1) ? 1 : 0;
            std::int32_t last = w - 1;
            while (row[last] == 0) {
                --last;
            }
            rightmost = std::max(rightmost, last);
        }
    }
    const std::int32_t leftWidth = gutter.left - leftmost;
    const std::int32_t rightWidth = rightmost - gutter.right;
    return leftRows > 0 && rightRows > 0 &&
           4 * std::min(leftRows, rightRows) >= std::max(leftRows, rightRows) &&
           3 * leftNear >= leftRows && 3 * rightNear >= rightRows &&
           5 * std::min(leftWidth, rightWidth) >= 2 * std::max(leftWidth, rightWidth);
}

} // namespace

bool layoutActive(const ConversionSettings& settings)
{
    return settings.columnMode == columnsAuto || settings.stripHeaders || settings.fitWhole ||
           levelsActive(settings);
}

void stripRunningHeads(const InkMask& mask, std::int32_t& top, std::int32_t& bottom)
{
    const std::int32_t h = mask.height;
    top = 0;
    bottom = h - 1;
    if (h < 3) {
        return;
    }
    const std::vector<std::int32_t> rows = rowInkCounts(mask, 0, h - 1);
    const auto inkAt = [&rows](std::int32_t y) { return rows[static_cast<std::size_t>(y)] != 0; };
    const std::int32_t zone = std::max(h * 7 / 100, 1);
    const auto gap = std::max(static_cast<std::int32_t>(std::ceil(h * 0.015)), 1);
    // A running head is a line or two: a taller band is text.
    const std::int32_t tallest = std::max(h * 3 / 100, 1);
    // The head starts within the zone, and a wide enough gap parts it from ink below.
    std::int32_t first = 0;
    while (first < h && !inkAt(first)) {
        ++first;
    }
    if (first >= h || first >= zone) {
        first = h;
    }
    for (std::int32_t y = first, end = first; y < h && y - first <= tallest + gap;) {
        if (inkAt(y)) {
            end = y++;
            continue;
        }
        const std::int32_t run = whiteRun(rows, y, h);
        if (run >= gap) {
            if (end - first < tallest && y + run < h) {
                top = y;
            }
            break;
        }
        y += run;
    }
    // The foot, the same from below, with ink above its gap that is not the head.
    std::int32_t last = h - 1;
    while (last > top && !inkAt(last)) {
        --last;
    }
    if (last <= h - 1 - zone) {
        return;
    }
    for (std::int32_t y = last, end = last; y > top && last - y <= tallest + gap;) {
        if (inkAt(y)) {
            end = y--;
            continue;
        }
        std::int32_t run = 0;
        while (y - run > top && !inkAt(y - run)) {
            ++run;
        }
        if (run >= gap) {
            if (last - end < tallest && y - run > top) {
                bottom = y;
            }
            break;
        }
        y -= run;
    }
}

std::vector<PixelRect> findColumns(const InkMask& mask,
                                   std::int32_t top,
                                   std::int32_t bottom,
                                   std::int32_t minGutter,
                                   bool rightToLeft)
{
    const std::int32_t w = mask.width;
    const PixelRect whole{0, top, w - 1, bottom};
    const std::vector<std::int32_t> rows = rowInkCounts(mask, top, bottom);
    std::int32_t contentTop = top;
    while (contentTop <= bottom && rows[static_cast<std::size_t>(contentTop)] == 0) {
        ++contentTop;
    }
    std::int32_t contentBottom = bottom;
    while (contentBottom > contentTop && rows[static_cast<std::size_t>(contentBottom)] == 0) {
        --contentBottom;
    }
    const std::int32_t contentHeight = contentBottom - contentTop + 1;
    minGutter = std::max(minGutter, 1);
    if (contentTop > bottom || contentHeight < 8 || w < 4 * minGutter) {
        return {whole};
    }
    // Columns of the middle half with little ink are candidates: a gutter is white but where a
    // full-width part crosses it, at most a fifth of the content's height.
    const std::int32_t lo = w / 4;
    const std::int32_t hi = w * 3 / 4 - 1;
    std::vector<std::int32_t> counts(static_cast<std::size_t>(w), 0);
    for (std::int32_t y = contentTop; y <= contentBottom; ++y) {
        const unsigned char* row = &mask.ink[static_cast<std::size_t>(y) * w];
        for (std::int32_t x = lo; x <= hi; ++x) {
            counts[static_cast<std::size_t>(x)] += row[x];
        }
    }
    const std::int32_t mostInk = contentHeight / 5;
    const auto leastRows = static_cast<std::int32_t>(std::ceil(contentHeight * 0.8));
    Gutter best;
    std::int32_t bestLength = 0;
    for (std::int32_t a = lo; a <= hi;) {
        if (counts[static_cast<std::size_t>(a)] > mostInk) {
            ++a;
            continue;
        }
        std::int32_t b = a;
        while (b + 1 <= hi && counts[static_cast<std::size_t>(b + 1)] <= mostInk) {
            ++b;
        }
        if (b - a + 1 >= minGutter) {
            // The window of the band with the least ink is the gutter itself: a wide band is a
            // gutter beside the white of a short column.
            Gutter gutter;
            std::int32_t sum = 0;
            std::int32_t leastSum = 0;
            for (std::int32_t x = a; x <= b; ++x) {
                sum += counts[static_cast<std::size_t>(x)];
                if (x - a >= minGutter) {
                    sum -= counts[static_cast<std::size_t>(x - minGutter)];
                }
                if (x - a + 1 >= minGutter && (gutter.right < 0 || sum < leastSum)) {
                    leastSum = sum;
                    gutter.left = x - minGutter + 1;
                    gutter.right = x;
                }
            }
            longestWhiteRows(mask, contentTop, contentBottom, gutter);
            const std::int32_t length = gutter.lastRow - gutter.firstRow + 1;
            const auto offCentre = [w](const Gutter& g) {
                return std::abs(g.left + g.right - (w - 1));
            };
            if (length >= leastRows && columnsMeetGutter(mask, gutter, 2 * minGutter) &&
                (length > bestLength ||
                 (length == bestLength && offCentre(gutter) < offCentre(best)))) {
                best = gutter;
                bestLength = length;
            }
        }
        a = b + 1;
    }
    if (bestLength == 0) {
        return {whole};
    }
    const std::int32_t split = (best.left + best.right + 1) / 2;
    // The columns begin and end at rows white across the page, so that no line of a full-width
    // part (its descenders beside the gutter) is cut.
    // The search goes no further than a line's descent: the gutter's white already parts the
    // columns from what is above and below them.
    const std::int32_t descent = std::max(mask.height / 50, 1);
    std::int32_t first = best.firstRow == contentTop ? top : best.firstRow;
    while (first > top && first - best.firstRow < descent && first < best.lastRow &&
           rows[static_cast<std::size_t>(first)] != 0) {
        ++first;
    }
    if (first > top && rows[static_cast<std::size_t>(first)] != 0) {
        first = best.firstRow;
    }
    std::int32_t last = best.lastRow == contentBottom ? bottom : best.lastRow;
    while (last < bottom && best.lastRow - last < descent && last > first &&
           rows[static_cast<std::size_t>(last)] != 0) {
        --last;
    }
    if (last < bottom && rows[static_cast<std::size_t>(last)] != 0) {
        last = best.lastRow;
    }
    std::vector<PixelRect> pieces;
    if (first > top) {
        pieces.push_back({0, top, w - 1, first - 1});
    }
    PixelRect left{0, first, split - 1, last};
    PixelRect right{split, first, w - 1, last};
    if (rightToLeft) {
        std::swap(left, right);
    }
    pieces.push_back(left);
    pieces.push_back(right);
    if (last < bottom) {
        pieces.push_back({0, last + 1, w - 1, bottom});
    }
    return pieces;
}

std::vector<StageItem> layoutIntake(const ConversionSettings& settings,
                                    std::int32_t page,
                                    const unsigned char* pixels,
                                    std::int32_t width,
                                    std::int32_t height,
                                    std::int32_t rowStride,
                                    std::int32_t bytesPerPixel,
                                    PixelRect trimmed)
{
    std::vector<StageItem> items;
    const LevelMap levels = pageLevels(settings,
                                       pixels,
                                       rowStride,
                                       bytesPerPixel,
                                       trimmed.left,
                                       trimmed.top,
                                       trimmed.right,
                                       trimmed.bottom,
                                       255 - whiteThreshold(settings));
    InkMask mask;
    mask.width = trimmed.right - trimmed.left + 1;
    mask.height = trimmed.bottom - trimmed.top + 1;
    mask.ink.assign(static_cast<std::size_t>(mask.width) * mask.height, 0);
    mask.rowInk.assign(static_cast<std::size_t>(mask.height), 0);
    const std::int32_t limit = levels.inkLimit; // a local: the mask's bytes may alias the map
    for (std::int32_t y = 0; y < mask.height; ++y) {
        const unsigned char* row = pixels +
                                   static_cast<std::ptrdiff_t>(trimmed.top + y) * rowStride +
                                   static_cast<std::ptrdiff_t>(trimmed.left) * bytesPerPixel;
        unsigned char* out = &mask.ink[static_cast<std::size_t>(y) * mask.width];
        if (bytesPerPixel == 1) {
            // Grey pages, the common case, in loops the compiler vectorises.
            std::int32_t count = 0;
            for (std::int32_t x = 0; x < mask.width; ++x) {
                out[x] = row[x] < limit ? 1 : 0;
            }
            for (std::int32_t x = 0; x < mask.width; ++x) {
                count += out[x];
            }
            mask.rowInk[static_cast<std::size_t>(y)] = count;
            continue;
        }
        for (std::int32_t x = 0; x < mask.width; ++x) {
            // Ink in any channel, as the content crop counts it.
            unsigned char least = 255;
            for (std::int32_t k = 0; k < bytesPerPixel; ++k) {
                least = std::min(least, row[x * bytesPerPixel + k]);
            }
            out[x] = least < limit ? 1 : 0;
            mask.rowInk[static_cast<std::size_t>(y)] += out[x];
        }
    }
    std::int32_t top = 0;
    std::int32_t bottom = mask.height - 1;
    if (settings.stripHeaders && !settings.fitWhole) {
        stripRunningHeads(mask, top, bottom);
    }
    std::vector<PixelRect> pieces;
    if (settings.fitWhole) {
        pieces.push_back({0, 0, mask.width - 1, mask.height - 1});
    } else if (settings.columnMode == columnsAuto) {
        const auto minGutter = static_cast<std::int32_t>(std::ceil(width * 0.01));
        pieces = findColumns(mask, top, bottom, minGutter, settings.rightToLeft);
    } else {
        // The fixed halves as the plain intake makes them: an odd last column belongs to neither.
        const std::int32_t columns = settings.twoColumn != 0 ? 2 : 1;
        const std::int32_t columnWidth = mask.width / columns;
        for (std::int32_t c = 0; c < columns && columnWidth > 0; ++c) {
            pieces.push_back({c * columnWidth, top, (c + 1) * columnWidth - 1, bottom});
        }
    }
    const bool keepSides = settings.cropSides == 0;
    std::vector<PixelRect> kept;
    for (const PixelRect& piece : pieces) {
        PixelRect box{};
        if (settings.fitWhole) {
            kept.push_back(piece);
        } else if (inkBox(mask, piece, box)) {
            // Any padding the dialog accepts, however large, stays within the piece.
            const auto lower = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                std::int64_t{box.bottom} + settings.joinPadding, box.top, piece.bottom));
            kept.push_back({keepSides ? piece.left : box.left,
                            box.top,
                            keepSides ? piece.right : box.right,
                            lower});
        } else if (settings.columnMode != columnsAuto) {
            kept.push_back(piece); // a white column stays a white piece, as without the reshaping
        }
    }
    if (kept.empty() && !pieces.empty()) {
        kept.push_back(pieces.front()); // a page without ink still gives its white piece
    }
    for (const PixelRect& rect : kept) {
        const std::int32_t keptWidth = rect.right - rect.left + 1;
        const std::int32_t keptHeight = rect.bottom - rect.top + 1;
        if (keptWidth < 1 || keptHeight < 1) {
            continue;
        }
        StageItem item;
        item.key = pieceKey(settings, page, static_cast<std::int32_t>(items.size()));
        const std::int32_t x0 = trimmed.left + rect.left;
        const std::int32_t y0 = trimmed.top + rect.top;
        item.region =
            SourceRegion{static_cast<float>(static_cast<double>(x0) / width),
                         static_cast<float>(static_cast<double>(y0) / height),
                         static_cast<float>(static_cast<double>(x0 + keptWidth) / width),
                         static_cast<float>(static_cast<double>(y0 + keptHeight) / height)};
        item.image.assign(keptWidth, keptHeight, 1, bytesPerPixel);
        for (std::int32_t y = 0; y < keptHeight; ++y) {
            const unsigned char* source = pixels + static_cast<std::ptrdiff_t>(y0 + y) * rowStride +
                                          static_cast<std::ptrdiff_t>(x0) * bytesPerPixel;
            if (bytesPerPixel == 1) {
                std::memcpy(item.image.data(0, y), source, static_cast<std::size_t>(keptWidth));
                continue;
            }
            for (std::int32_t k = 0; k < bytesPerPixel; ++k) {
                unsigned char* target = item.image.data(0, y, 0, k);
                for (std::int32_t x = 0; x < keptWidth; ++x) {
                    target[x] = source[x * bytesPerPixel + k];
                }
            }
        }
        applyLevels(levels, item.image);
        items.push_back(std::move(item));
    }
    return items;
}
