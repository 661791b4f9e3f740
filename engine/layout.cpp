#include "engine/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/levels.h"

namespace {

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

} // namespace

bool layoutActive(const ConversionSettings& settings)
{
    return settings.columnMode == columnsAuto || settings.stripHeaders || settings.fitWhole ||
           settings.reflow || levelsActive(settings);
}

PageModel intakeModel(const ConversionSettings& settings,
                      const unsigned char* pixels,
                      std::int32_t width,
                      std::int32_t height,
                      std::int32_t rowStride,
                      std::int32_t bytesPerPixel,
                      std::int32_t inkLimit,
                      const std::vector<LayerWord>* words)
{
    PageModelOptions options;
    options.rightToLeft = settings.rightToLeft;
    options.words = settings.reflow; // reflow lays out words; the pieces need only lines
    return buildPageModel(
        GreyView{pixels, width, height, rowStride, bytesPerPixel, inkLimit}, options, words);
}

InkMask inkMaskOf(const unsigned char* pixels,
                  std::int32_t width,
                  std::int32_t height,
                  std::int32_t rowStride,
                  std::int32_t bytesPerPixel,
                  std::int32_t inkLimit)
{
    InkMask mask;
    mask.width = width;
    mask.height = height;
    mask.ink.assign(static_cast<std::size_t>(mask.width) * mask.height, 0);
    mask.rowInk.assign(static_cast<std::size_t>(mask.height), 0);
    for (std::int32_t y = 0; y < mask.height; ++y) {
        const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
        unsigned char* out = &mask.ink[static_cast<std::size_t>(y) * mask.width];
        if (bytesPerPixel == 1) {
            // Grey pages, the common case, in loops the compiler vectorises.
            std::int32_t count = 0;
            for (std::int32_t x = 0; x < mask.width; ++x) {
                out[x] = row[x] < inkLimit ? 1 : 0;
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
            out[x] = least < inkLimit ? 1 : 0;
            mask.rowInk[static_cast<std::size_t>(y)] += out[x];
        }
    }
    return mask;
}

std::vector<PixelRect> layoutPieces(const ConversionSettings& settings,
                                    const InkMask& mask,
                                    const PageModel& model,
                                    RunningHeadCut cut,
                                    std::int32_t maxPieces)
{
    if (settings.fitWhole) {
        return {{0, 0, mask.width - 1, mask.height - 1}};
    }
    // A running head or foot is its band of rows: white across the page parts it from the rest,
    // so no other line loses a row.
    std::int32_t top = 0;
    std::int32_t bottom = mask.height - 1;
    if (cut.head && model.head.found) {
        top = std::min(model.head.box.bottom, mask.height - 1);
    }
    if (cut.foot && model.foot.found) {
        bottom = std::max(model.foot.box.top - 1, top);
    }
    std::vector<PixelRect> pieces;
    if (settings.columnMode == columnsAuto) {
        // Stretches of rows, each full width or cut into columns; full-width stretches next to
        // each other are one, so a one-column page stays one piece.
        struct Stretch
        {
            std::int32_t first;
            std::int32_t last;
            std::vector<std::pair<std::int32_t, std::int32_t>> columns; // empty: full width
        };
        std::vector<Stretch> stretches;
        for (const PageSection& section : model.sections) {
            const std::int32_t first = std::max(section.box.top, top);
            const std::int32_t last = std::min(section.box.bottom - 1, bottom);
            if (first > last) {
                continue;
            }
            if (section.columns.size() < 2) {
                if (!stretches.empty() && stretches.back().columns.empty()) {
                    stretches.back().last = last;
                } else {
                    stretches.push_back({first, last, {}});
                }
                continue;
            }
            Stretch stretch{first, last, {}};
            for (const PageBox& column : section.columns) {
                stretch.columns.emplace_back(column.left, column.right - 1);
            }
            stretches.push_back(std::move(stretch));
        }
        // A page of more pieces than its keys allow ends in one full-width stretch.
        std::int32_t count = 0;
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            const auto own =
                static_cast<std::int32_t>(std::max<std::size_t>(stretches[i].columns.size(), 1));
            if (count + own >= maxPieces && i + 1 < stretches.size()) {
                stretches[i].columns.clear();
                stretches[i].last = stretches.back().last;
                stretches.resize(i + 1);
                break;
            }
            count += own;
        }
        // Each stretch reaches to the next, so that the padding below its ink has room.
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            const std::int32_t first = i == 0 ? top : stretches[i - 1].last + 1;
            const std::int32_t last =
                i + 1 < stretches.size() ? stretches[i + 1].first - 1 : bottom;
            stretches[i].first = first;
            stretches[i].last = std::max(last, first);
            if (stretches[i].columns.empty()) {
                pieces.push_back({0, first, mask.width - 1, stretches[i].last});
                continue;
            }
            for (const auto& [left, right] : stretches[i].columns) {
                pieces.push_back({left, first, right, stretches[i].last});
            }
        }
        if (pieces.empty()) {
            pieces.push_back({0, top, mask.width - 1, bottom});
        }
    } else {
        // The fixed halves as the plain intake makes them: an odd last column belongs to neither.
        const std::int32_t columns = settings.twoColumn != 0 ? 2 : 1;
        const std::int32_t columnWidth = mask.width / columns;
        for (std::int32_t read = 0; read < columns && columnWidth > 0; ++read) {
            // Right to left, the right column is read first.
            const std::int32_t c = settings.rightToLeft ? columns - 1 - read : read;
            pieces.push_back({c * columnWidth, top, (c + 1) * columnWidth - 1, bottom});
        }
    }
    const bool keepSides = settings.cropSides == 0;
    std::vector<PixelRect> kept;
    for (const PixelRect& piece : pieces) {
        PixelRect box{};
        if (inkBox(mask, piece, box)) {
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
    return kept;
}
