#include "engine/intake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "engine/assembly.h"
#include "engine/deskew.h"
#include "engine/layout.h"
#include "engine/levels.h"
#include "engine/ocr.h"
#include "engine/pagegeometry.h"
#include "engine/reflow.h"
#include "engine/scaling.h"
#include "engine/textlayer.h"
#include "output/docoutputter.h"
#include "pagemodel/pagemodel.h"
#include "platform/errorsink.h"

namespace {

// Truncates toward zero into lo .. hi; a value beyond either end (or not a number) takes that end,
// so hostile trims can never address samples outside the delivered raster.
std::int32_t truncateInto(double value, std::int32_t lo, std::int32_t hi)
{
    if (!(value >= lo)) {
        return lo;
    }
    if (value >= hi) {
        return hi;
    }
    return static_cast<std::int32_t>(value);
}

// The index of the first byte below limit, or count. Blocks of 32 are tested by their minimum,
// which the compiler vectorises: most of a page is white.
int firstInk(const unsigned char* bytes, int count, unsigned char limit)
{
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        unsigned char least = 255;
        for (int j = 0; j < 32; ++j) {
            least = std::min(least, bytes[i + j]);
        }
        if (least < limit) {
            break;
        }
    }
    for (; i < count; ++i) {
        if (bytes[i] < limit) {
            return i;
        }
    }
    return count;
}

// The index of the last byte below limit; the caller knows there is one.
int lastInk(const unsigned char* bytes, int count, unsigned char limit)
{
    int i = count;
    for (; i >= 32; i -= 32) {
        unsigned char least = 255;
        for (int j = i - 32; j < i; ++j) {
            least = std::min(least, bytes[j]);
        }
        if (least < limit) {
            break;
        }
    }
    while (bytes[i - 1] >= limit) {
        --i;
    }
    return i - 1;
}

// The bounding box of the ink, grown by scanInk; empty while minX > maxX.
struct InkBox
{
    int minX;
    int maxX;
    int minY;
    int maxY;
};

// Grows box by the ink in rows 0 .. rows-1 of one plane, each row count bytes long, byte i
// belonging to column i / step (step is the bytes a pixel has in an interleaved raster).
void scanInk(const unsigned char* plane,
             std::ptrdiff_t stride,
             int rows,
             int count,
             int step,
             int firstWhite,
             InkBox& box)
{
    const auto limit = static_cast<unsigned char>(std::clamp(firstWhite, 0, 255));
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = plane + y * stride;
        const int first = firstInk(row, count, limit);
        if (first == count) {
            continue;
        }
        box.minX = std::min(box.minX, first / step);
        box.maxX = std::max(box.maxX, lastInk(row, count, limit) / step);
        box.minY = std::min(box.minY, y);
        box.maxY = std::max(box.maxY, y);
    }
}

// The rectangle autoCrop keeps of a w x h image whose examined area holds the ink in box
// (columns 0 .. w-2, rows 0 .. h-2); false when there is no ink.
bool cropRectangle(InkBox box, int w, int h, int padding, bool keepSides, InkBox& rect)
{
    if (box.minX > box.maxX || box.minY > box.maxY) {
        return false;
    }
    // The padding rows below the lowest ink become the gap between joined images. A negative
    // padding could push the lower edge above the image; both edges stay inside it.
    const int lower = std::clamp(box.maxY + padding, 0, h - 1);
    rect.minY = std::min(box.minY, lower);
    rect.maxY = std::max(box.minY, lower);
    rect.minX = keepSides ? 0 : box.minX;
    rect.maxX = keepSides ? w - 1 : box.maxX;
    return true;
}

// Where the samples of a raster handed to cutPieces lie on the delivered page: its column x, row y
// is the page's column x + left, row y + top, or, for a spread turned to portrait, the page's
// pixel that the turn moved there. The page is pageWidth x pageHeight.
struct PageFrame
{
    double pageWidth;
    double pageHeight;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t turn = 0;        // 0, 90 (clockwise) or -90 (counter-clockwise)
    std::int32_t turnedWidth = 0; // before the turn: the page's width
    std::int32_t turnedHeight = 0;

    // The part of the page that columns x0 .. x1 - 1, rows y0 .. y1 - 1 of the raster show.
    SourceRegion region(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const
    {
        double left0 = x0 + left;
        double top0 = y0 + top;
        double right0 = x1 + left;
        double bottom0 = y1 + top;
        if (turn == 90) {
            // Turned clockwise: raster (x, y) shows page (y, height - 1 - x).
            left0 = y0;
            right0 = y1;
            top0 = turnedHeight - x1;
            bottom0 = turnedHeight - x0;
        } else if (turn == -90) {
            // Counter-clockwise: raster (x, y) shows page (width - 1 - y, x).
            left0 = turnedWidth - y1;
            right0 = turnedWidth - y0;
            top0 = x0;
            bottom0 = x1;
        }
        return SourceRegion{static_cast<float>(left0 / pageWidth),
                            static_cast<float>(top0 / pageHeight),
                            static_cast<float>(right0 / pageWidth),
                            static_cast<float>(bottom0 / pageHeight)};
    }
};

// A raster handed to cutPieces: a page, a half of a split spread or a spread turned to portrait.
struct Raster
{
    const unsigned char* pixels;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowStride;
    std::int32_t bytesPerPixel;
};

// The raster's rectangle that its page's trims keep, columns x0 .. x1 and rows y0 .. y1.
PixelRect trimmedRect(const ConversionSettings& settings, std::int32_t page, const Raster& raster)
{
    const std::array<float, 4>& trim = (page & 1) == 0 ? settings.trimEven : settings.trimOdd;
    const double w = raster.width;
    const double h = raster.height;
    // Each end is truncated on its own, so L = 10 on 999 columns drops 99 and R = 10 keeps up to
    // column 898 (999 x 0.9 - 1 = 898.1).
    return {truncateInto(w * trim[0] / 100.0, 0, raster.width - 1),
            truncateInto(h * trim[2] / 100.0, 0, raster.height - 1),
            truncateInto(w * (1.0 - trim[1] / 100.0) - 1.0, -1, raster.width - 1),
            truncateInto(h * (1.0 - trim[3] / 100.0) - 1.0, -1, raster.height - 1)};
}

// The content rectangles of today's settings within the trimmed rectangle: one or two columns,
// each cropped to its ink as the plain intake always has (the last row and column of a column
// unexamined), in reading order.
std::vector<PixelRect>
plainPieces(const ConversionSettings& settings, const Raster& raster, const PixelRect& trimmed)
{
    std::vector<PixelRect> pieces;
    const std::int32_t columns = settings.twoColumn != 0 ? 2 : 1;
    const std::int32_t trimmedWidth = trimmed.right - trimmed.left + 1;
    const std::int32_t trimmedHeight = trimmed.bottom - trimmed.top + 1;
    // With two columns and an odd width the last trimmed column belongs to neither.
    const std::int32_t columnWidth = trimmedWidth / columns;
    if (columnWidth < 1 || trimmedHeight < 1) {
        return pieces;
    }
    const bool keepSides = settings.cropSides == 0;
    const int firstWhite = 255 - whiteThreshold(settings);
    for (std::int32_t read = 0; read < columns; ++read) {
        // Right to left, the right column is read first.
        const std::int32_t c = settings.rightToLeft ? columns - 1 - read : read;
        // The content box is found on the delivered raster itself, so only the kept samples
        // are copied, once.
        const unsigned char* column =
            raster.pixels + static_cast<std::ptrdiff_t>(trimmed.top) * raster.rowStride +
            static_cast<std::ptrdiff_t>(trimmed.left + c * columnWidth) * raster.bytesPerPixel;
        InkBox box{columnWidth - 1, 0, trimmedHeight - 1, 0};
        scanInk(column,
                raster.rowStride,
                trimmedHeight - 1,
                (columnWidth - 1) * raster.bytesPerPixel,
                raster.bytesPerPixel,
                firstWhite,
                box);
        InkBox rect{0, columnWidth - 1, 0, trimmedHeight - 1};
        cropRectangle(box, columnWidth, trimmedHeight, settings.joinPadding, keepSides, rect);
        pieces.push_back(
            {c * columnWidth + rect.minX, rect.minY, c * columnWidth + rect.maxX, rect.maxY});
    }
    return pieces;
}

// What the intake knows of a raster before it is cut: its trimmed rectangle, its levels, and for
// layoutActive settings its model.
struct RasterPlan
{
    PixelRect trimmed{0, 0, -1, -1};
    LevelMap levels;
    bool layout = false;
    PageModel model;
    std::vector<LayerWord> words; // the page's own on the trimmed raster, for reflow's pictures
};

// words: the page's own, placed on the delivered page, whose column left is the raster's 0.
RasterPlan planRaster(const ConversionSettings& settings,
                      std::int32_t page,
                      const Raster& raster,
                      const std::vector<LayerWord>* words = nullptr,
                      std::int32_t left = 0)
{
    RasterPlan plan;
    plan.trimmed = trimmedRect(settings, page, raster);
    plan.layout = layoutActive(settings);
    const PixelRect& t = plan.trimmed;
    if (!plan.layout || t.right < t.left || t.bottom < t.top) {
        return plan;
    }
    plan.levels = pageLevels(settings,
                             raster.pixels,
                             raster.rowStride,
                             raster.bytesPerPixel,
                             t.left,
                             t.top,
                             t.right,
                             t.bottom,
                             255 - whiteThreshold(settings));
    if (settings.columnMode == columnsAuto || settings.stripHeaders || settings.reflow) {
        // The words on the trimmed raster, in its pixels.
        std::vector<LayerWord> placed;
        if (words != nullptr) {
            for (const LayerWord& word : *words) {
                LayerWord w = word;
                w.box = {std::max(word.box.left - left - t.left, 0),
                         std::max(word.box.top - t.top, 0),
                         std::min(word.box.right - left - t.left, t.right - t.left + 1),
                         std::min(word.box.bottom - t.top, t.bottom - t.top + 1)};
                if (!w.box.empty()) {
                    placed.push_back(std::move(w));
                }
            }
        }
        plan.model =
            intakeModel(settings,
                        raster.pixels + static_cast<std::ptrdiff_t>(t.top) * raster.rowStride +
                            static_cast<std::ptrdiff_t>(t.left) * raster.bytesPerPixel,
                        t.right - t.left + 1,
                        t.bottom - t.top + 1,
                        raster.rowStride,
                        raster.bytesPerPixel,
                        plan.levels.inkLimit,
                        words != nullptr ? &placed : nullptr);
        if (settings.reflow) {
            plan.words = std::move(placed);
        }
    }
    return plan;
}

// The trimmed raster as one item to reflow, its levels applied, with its model; the running
// heads and feet the neighbouring pages show are left out.
StageItem reflowPiece(const ConversionSettings& settings,
                      std::int32_t key,
                      const PageFrame& frame,
                      const Raster& raster,
                      const RasterPlan& plan,
                      RunningHeadCut cut)
{
    const PixelRect& t = plan.trimmed;
    const std::int32_t w = t.right - t.left + 1;
    const std::int32_t h = t.bottom - t.top + 1;
    cimg_library::CImg<unsigned char> image(w, h, 1, raster.bytesPerPixel);
    for (std::int32_t y = 0; y < h; ++y) {
        const unsigned char* source = raster.pixels +
                                      static_cast<std::ptrdiff_t>(t.top + y) * raster.rowStride +
                                      static_cast<std::ptrdiff_t>(t.left) * raster.bytesPerPixel;
        if (raster.bytesPerPixel == 1) {
            std::memcpy(image.data(0, y), source, static_cast<std::size_t>(w));
            continue;
        }
        for (std::int32_t k = 0; k < raster.bytesPerPixel; ++k) {
            unsigned char* target = image.data(0, y, 0, k);
            for (std::int32_t x = 0; x < w; ++x) {
                target[x] = source[static_cast<std::ptrdiff_t>(x) * raster.bytesPerPixel + k];
            }
        }
    }
    applyLevels(plan.levels, image);
    std::vector<PageBox> leaveOut;
    if (cut.head && plan.model.head.found) {
        leaveOut.push_back(plan.model.head.box);
    }
    if (cut.foot && plan.model.foot.found) {
        leaveOut.push_back(plan.model.foot.box);
    }
    return reflowItem(settings,
                      key,
                      frame.region(t.left, t.top, t.right + 1, t.bottom + 1),
                      image,
                      plan.model,
                      leaveOut,
                      plan.words);
}

// Cuts one planned raster into its pieces, in reading order, appending an item for each; the
// first gets piece number firstPiece. The one intake of every setting: today's settings take the
// plain crop, the reshaping ones the layout pieces and their levels.
void cutPieces(const ConversionSettings& settings,
               std::int32_t page,
               std::int32_t firstPiece,
               const PageFrame& frame,
               const Raster& raster,
               const RasterPlan& plan,
               RunningHeadCut cut,
               std::vector<StageItem>& items)
{
    const PixelRect& t = plan.trimmed;
    if (t.right < t.left || t.bottom < t.top) {
        return;
    }
    if (settings.reflow) {
        items.push_back(
            reflowPiece(settings, pieceKey(settings, page, firstPiece), frame, raster, plan, cut));
        return;
    }
    std::vector<PixelRect> pieces;
    if (plan.layout) {
        const InkMask mask =
            inkMaskOf(raster.pixels + static_cast<std::ptrdiff_t>(t.top) * raster.rowStride +
                          static_cast<std::ptrdiff_t>(t.left) * raster.bytesPerPixel,
                      t.right - t.left + 1,
                      t.bottom - t.top + 1,
                      raster.rowStride,
                      raster.bytesPerPixel,
                      plan.levels.inkLimit);
        pieces = layoutPieces(settings, mask, plan.model, cut, piecesPerRaster(settings));
    } else {
        pieces = plainPieces(settings, raster, t);
    }
    std::int32_t read = firstPiece;
    for (const PixelRect& rect : pieces) {
        const std::int32_t keptWidth = rect.right - rect.left + 1;
        const std::int32_t keptHeight = rect.bottom - rect.top + 1;
        if (keptWidth < 1 || keptHeight < 1) {
            continue;
        }
        const std::int32_t x0 = t.left + rect.left;
        const std::int32_t y0 = t.top + rect.top;
        StageItem item;
        item.key = pieceKey(settings, page, read++);
        item.region = frame.region(x0, y0, x0 + keptWidth, y0 + keptHeight);
        item.image.assign(keptWidth, keptHeight, 1, raster.bytesPerPixel);
        for (int y = 0; y < keptHeight; ++y) {
            const unsigned char* source = raster.pixels +
                                          static_cast<std::ptrdiff_t>(y0 + y) * raster.rowStride +
                                          static_cast<std::ptrdiff_t>(x0) * raster.bytesPerPixel;
            if (raster.bytesPerPixel == 1) {
                std::memcpy(item.image.data(0, y), source, static_cast<std::size_t>(keptWidth));
                continue;
            }
            for (std::int32_t k = 0; k < raster.bytesPerPixel; ++k) {
                unsigned char* target = item.image.data(0, y, 0, k);
                for (int x = 0; x < keptWidth; ++x) {
                    target[x] = source[x * raster.bytesPerPixel + k];
                }
            }
        }
        if (plan.layout) {
            applyLevels(plan.levels, item.image);
        }
        items.push_back(std::move(item));
    }
}

// The raster turned a quarter clockwise (turn 90) or counter-clockwise (-90), rows packed.
std::vector<unsigned char> turned(const unsigned char* pixels,
                                  std::int32_t width,
                                  std::int32_t height,
                                  std::int32_t rowStride,
                                  std::int32_t bytesPerPixel,
                                  std::int32_t turn)
{
    // The turned raster is height wide and width tall.
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * bytesPerPixel);
    for (std::int32_t y = 0; y < width; ++y) {
        unsigned char* row = out.data() + static_cast<std::ptrdiff_t>(y) * height * bytesPerPixel;
        for (std::int32_t x = 0; x < height; ++x) {
            const std::int32_t sourceX = turn == 90 ? y : width - 1 - y;
            const std::int32_t sourceY = turn == 90 ? height - 1 - x : x;
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * bytesPerPixel,
                        pixels + static_cast<std::ptrdiff_t>(sourceY) * rowStride +
                            static_cast<std::ptrdiff_t>(sourceX) * bytesPerPixel,
                        static_cast<std::size_t>(bytesPerPixel));
        }
    }
    return out;
}

// Calls visit for each raster the page is cut as, in reading order: the page itself, its halves
// when a spread is split (right first for rightToLeft), or the spread turned to portrait; with
// the piece number the raster's first piece takes.
void forEachRaster(
    const ConversionSettings& settings,
    const Raster& page,
    const std::function<void(std::size_t, std::int32_t, const PageFrame&, const Raster&)>& visit)
{
    const PageFrame whole{static_cast<double>(page.width), static_cast<double>(page.height)};
    const bool spread = page.width > page.height;
    if (spread && settings.spreads == SpreadMode::split) {
        // The middle column of an odd width goes to the right half; each half is a page of its
        // own for the trims, the columns and the crop.
        const std::int32_t leftWidth = page.width / 2;
        const std::int32_t halves[2][2] = {{0, leftWidth}, {leftWidth, page.width - leftWidth}};
        const std::int32_t columns = piecesPerRaster(settings);
        for (std::int32_t read = 0; read < 2; ++read) {
            const auto& [left, halfWidth] = halves[settings.rightToLeft ? 1 - read : read];
            PageFrame frame = whole;
            frame.left = left;
            visit(static_cast<std::size_t>(read),
                  read * columns,
                  frame,
                  Raster{page.pixels + static_cast<std::ptrdiff_t>(left) * page.bytesPerPixel,
                         halfWidth,
                         page.height,
                         page.rowStride,
                         page.bytesPerPixel});
        }
        return;
    }
    if (spread && settings.spreads == SpreadMode::rotate) {
        PageFrame frame = whole;
        frame.turn = settings.rotation == -90 ? -90 : 90;
        frame.turnedWidth = page.width;
        frame.turnedHeight = page.height;
        const std::vector<unsigned char> portrait = turned(
            page.pixels, page.width, page.height, page.rowStride, page.bytesPerPixel, frame.turn);
        visit(0,
              0,
              frame,
              Raster{portrait.data(),
                     page.height,
                     page.width,
                     page.height * page.bytesPerPixel,
                     page.bytesPerPixel});
        return;
    }
    visit(0, 0, whole, page);
}

bool usable(const Raster& page)
{
    return page.pixels != nullptr && page.width >= 1 && page.height >= 1 && page.bytesPerPixel >= 1;
}

std::vector<RasterPlan> planPage(const ConversionSettings& settings,
                                 std::int32_t page,
                                 const Raster& raster,
                                 const std::vector<LayerWord>* words)
{
    std::vector<RasterPlan> plans;
    if (usable(raster)) {
        forEachRaster(settings,
                      raster,
                      [&](std::size_t, std::int32_t, const PageFrame& frame, const Raster& r) {
                          // A turned spread's words would need turning too: it is read from its
                          // picture.
                          plans.push_back(planRaster(
                              settings, page, r, frame.turn == 0 ? words : nullptr, frame.left));
                      });
    }
    return plans;
}

// The items of a page; plans, when given, are planPage's for it, and cuts name the running heads
// and feet of each raster.
std::vector<StageItem> cutPage(const ConversionSettings& settings,
                               std::int32_t page,
                               const Raster& raster,
                               const std::vector<RasterPlan>* plans,
                               const std::vector<RunningHeadCut>& cuts)
{
    std::vector<StageItem> items;
    if (!usable(raster)) {
        return items;
    }
    forEachRaster(
        settings,
        raster,
        [&](std::size_t index, std::int32_t first, const PageFrame& frame, const Raster& r) {
            const RunningHeadCut cut = index < cuts.size() ? cuts[index] : RunningHeadCut{};
            if (plans != nullptr && index < plans->size()) {
                cutPieces(settings, page, first, frame, r, (*plans)[index], cut, items);
                return;
            }
            cutPieces(settings, page, first, frame, r, planRaster(settings, page, r), cut, items);
        });
    return items;
}

// The layout model's words of a page's own words: the same fields, the letters' turn aside.
std::vector<LayerWord> layerWordsOf(const std::vector<SourceWord>& words)
{
    std::vector<LayerWord> layer;
    layer.reserve(words.size());
    for (const SourceWord& word : words) {
        layer.push_back(LayerWord{PageBox{word.left, word.top, word.right, word.bottom},
                                  word.text,
                                  word.startsLine,
                                  word.fixedPitch});
    }
    return layer;
}

// Whether the recogniser reads a page that brings the given words (null: none) for its items:
// only for a book with a text layer, as nothing else shows what it reads, seconds a page.
bool recognises(const JobContext& job,
                const ConversionSettings& settings,
                const std::vector<SourceWord>* words)
{
    if (!settings.ocr || !settings.textLayer || !job.writeOutput ||
        (words != nullptr && !words->empty())) {
        return false;
    }
    const OutputFormat format = outputFormatOf(settings.outputPath);
    return format == OutputFormat::pdf || format == OutputFormat::epub;
}

// Gives the items cut from raster (the delivered page, turned level by turn degrees) the words they
// show: the page's own, or with settings.ocr those the recogniser reads on a page without any
// (read, when given, holds what it read on this raster already).
void giveWords(JobContext& job,
               const ConversionSettings& settings,
               std::int32_t page,
               const Raster& raster,
               const std::vector<SourceWord>* words,
               double turn,
               std::vector<StageItem>& items,
               const std::vector<SourceWord>* read = nullptr)
{
    const bool turned = raster.width > raster.height && settings.spreads == SpreadMode::rotate;
    if (recognises(job, settings, words) && !items.empty()) {
        if (read != nullptr) {
            placeWords(items, *read, raster.width, raster.height, turned);
            return;
        }
        // After deskew: the recogniser reads level lines best, and its boxes are then on the
        // raster the items were cut from.
        std::vector<SourceWord> recognised;
        if (recogniseWords(raster.pixels,
                           raster.width,
                           raster.height,
                           raster.rowStride,
                           raster.bytesPerPixel,
                           settings.ocrLanguage,
                           page,
                           &job.status,
                           recognised) == 0) {
            placeWords(items, recognised, raster.width, raster.height, turned);
        }
        return;
    }
    if (words == nullptr) {
        return;
    }
    if (turn == 0) {
        placeWords(items, *words, raster.width, raster.height, turned);
        return;
    }
    std::vector<SourceWord> level = *words; // the words moved with the levelled page
    levelWords(level, raster.width, raster.height, turn);
    placeWords(items, level, raster.width, raster.height, turned);
}

} // namespace

std::vector<StageItem> intake(const ConversionSettings& settings,
                              std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel)
{
    return cutPage(
        settings, page, Raster{pixels, width, height, rowStride, bytesPerPixel}, nullptr, {});
}

std::vector<StageItem> intakeForJob(JobContext& job,
                                    std::int32_t page,
                                    const unsigned char* pixels,
                                    std::int32_t width,
                                    std::int32_t height,
                                    std::int32_t rowStride,
                                    std::int32_t bytesPerPixel,
                                    const std::vector<SourceWord>* words)
{
    std::vector<StageItem> items;
    job.guard("page intake", [&] {
        std::vector<unsigned char> levelled; // the page turned level by deskew, if it was
        double turn = 0;
        deskewForJob(job, page, pixels, width, height, rowStride, bytesPerPixel, levelled, &turn);
        const Raster raster{pixels, width, height, rowStride, bytesPerPixel};
        if (!coversFirstScreen(job.settings, pieceKey(job.settings, page, 0))) {
            std::vector<SourceWord> level; // the words moved with a levelled page
            const std::vector<SourceWord>* shown = words;
            if (words != nullptr && turn != 0) {
                level = *words;
                levelWords(level, width, height, turn);
                shown = &level;
            }
            if (shown != nullptr && job.settings.reflow && usable(raster)) {
                // Reflow sets the page's lines by their words, as on a page held for its heads.
                const std::vector<LayerWord> layer = layerWordsOf(*shown);
                const std::vector<RasterPlan> plans = planPage(job.settings, page, raster, &layer);
                items = cutPage(job.settings, page, raster, &plans, {});
            } else {
                items = intake(job.settings, page, pixels, width, height, rowStride, bytesPerPixel);
            }
            giveWords(job, job.settings, page, raster, shown, 0, items);
            return;
        }
        // The cover is the whole page, a spread too, with none of the reading cuts.
        ConversionSettings cover = job.settings;
        cover.fitWhole = true;
        cover.reflow = false;
        cover.spreads = cover.spreads == SpreadMode::split ? SpreadMode::keep : cover.spreads;
        items = intake(cover, page, pixels, width, height, rowStride, bytesPerPixel);
        giveWords(job, cover, page, raster, words, turn, items);
    });
    return items;
}

bool autoCrop(const ConversionSettings& settings,
              cimg_library::CImg<unsigned char>& image,
              bool keepSides)
{
    const int w = image.width();
    const int h = image.height();
    InkBox box{w - 1, 0, h - 1, 0};
    // The last column and the last row are left out of the search.
    for (int c = 0; c < image.spectrum(); ++c) {
        scanInk(image.data(0, 0, 0, c), w, h - 1, w - 1, 1, 255 - whiteThreshold(settings), box);
    }
    InkBox rect{};
    if (!cropRectangle(box, w, h, settings.joinPadding, keepSides, rect)) {
        return true;
    }
    image.crop(rect.minX, rect.minY, rect.maxX, rect.maxY);
    return false;
}

// A page the intake holds until the pages around it have come.
struct PageIntake::Held
{
    std::int32_t page = 0;
    bool delivered = false; // false: the sequence gives no page
    bool done = false;
    std::vector<unsigned char> pixels; // rows packed; released once the page is cut
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerPixel = 1;
    std::vector<RasterPlan> plans;
    bool hasWords = false;
    std::vector<SourceWord> words; // the page's own, for its items
    bool recognised = false;       // the recogniser read the page into read
    std::vector<SourceWord> read;
};

PageIntake::PageIntake(JobContext& jobContext, std::int64_t sequences)
    : job(jobContext), holds(jobContext.settings.stripHeaders && !jobContext.settings.fitWhole),
      end(sequences)
{
}

PageIntake::~PageIntake() = default;

std::vector<PageIntake::Ready> PageIntake::deliver(std::int64_t sequence,
                                                   std::int32_t page,
                                                   const unsigned char* pixels,
                                                   std::int32_t width,
                                                   std::int32_t height,
                                                   std::int32_t rowStride,
                                                   std::int32_t bytesPerPixel,
                                                   const std::vector<SourceWord>* words)
{
    return hold(sequence, page, pixels, width, height, rowStride, bytesPerPixel, words, nullptr);
}

std::vector<PageIntake::Ready> PageIntake::deliver(std::int64_t sequence,
                                                   std::int32_t page,
                                                   std::vector<unsigned char> pixels,
                                                   std::int32_t width,
                                                   std::int32_t height,
                                                   std::int32_t bytesPerPixel,
                                                   const std::vector<SourceWord>* words)
{
    const unsigned char* samples = pixels.empty() ? nullptr : pixels.data();
    return hold(sequence,
                page,
                samples,
                width,
                height,
                width * bytesPerPixel,
                bytesPerPixel,
                words,
                &pixels);
}

std::vector<PageIntake::Ready> PageIntake::hold(std::int64_t sequence,
                                                std::int32_t page,
                                                const unsigned char* pixels,
                                                std::int32_t width,
                                                std::int32_t height,
                                                std::int32_t rowStride,
                                                std::int32_t bytesPerPixel,
                                                const std::vector<SourceWord>* words,
                                                std::vector<unsigned char>* owned)
{
    if (!holds) {
        // Moved into the list: a braced list would copy every item's image.
        std::vector<Ready> ready(1);
        ready.front().sequence = sequence;
        ready.front().items =
            intakeForJob(job, page, pixels, width, height, rowStride, bytesPerPixel, words);
        return ready;
    }
    auto held = std::make_unique<Held>();
    held->page = page;
    held->delivered = true;
    job.guard("page intake", [&] {
        const Raster raster{pixels, width, height, rowStride, bytesPerPixel};
        if (!usable(raster)) {
            return;
        }
        if (words != nullptr) {
            const std::vector<LayerWord> layer = layerWordsOf(*words);
            held->plans = planPage(job.settings, page, raster, &layer);
            held->hasWords = true;
            held->words = *words;
        } else {
            held->plans = planPage(job.settings, page, raster, nullptr);
        }
        // Read here, on the thread that delivered the page: the pages held for their heads are
        // cut together by whichever delivery completes them, and their recognition, seconds a
        // page, ran one after another there (twelve scans on 15 workers: 9.5 s at 2.1 cores).
        if (recognises(job, job.settings, words) && !held->plans.empty()) {
            held->recognised = true;
            if (recogniseWords(pixels,
                               width,
                               height,
                               rowStride,
                               bytesPerPixel,
                               job.settings.ocrLanguage,
                               page,
                               &job.status,
                               held->read) != 0) {
                held->read.clear();
            }
        }
        held->width = width;
        held->height = height;
        held->bytesPerPixel = bytesPerPixel;
        const auto rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
        if (owned != nullptr && owned->size() == rowBytes * static_cast<std::size_t>(height)) {
            held->pixels = std::move(*owned); // rows packed already
            return;
        }
        held->pixels.resize(rowBytes * static_cast<std::size_t>(height));
        for (std::int32_t y = 0; y < height; ++y) {
            std::memcpy(held->pixels.data() + rowBytes * static_cast<std::size_t>(y),
                        pixels + static_cast<std::ptrdiff_t>(y) * rowStride,
                        rowBytes);
        }
    });
    return store(sequence, std::move(held));
}

std::vector<PageIntake::Ready> PageIntake::skip(std::int64_t sequence)
{
    if (!holds) {
        return {{sequence, {}}};
    }
    return store(sequence, std::make_unique<Held>());
}

std::vector<PageIntake::Ready> PageIntake::finish()
{
    if (!holds) {
        return {};
    }
    std::unique_lock lock(mutex);
    if (end < 0) {
        end = pages.empty() ? erasedBelow : pages.rbegin()->first + 1;
    }
    return collect(lock);
}

std::vector<PageIntake::Ready> PageIntake::store(std::int64_t sequence, std::unique_ptr<Held> held)
{
    std::unique_lock lock(mutex);
    if (sequence >= erasedBelow && pages.find(sequence) == pages.end()) {
        pages.emplace(sequence, std::move(held));
    }
    return collect(lock);
}

std::vector<PageIntake::Ready> PageIntake::collect(std::unique_lock<std::mutex>& lock)
{
    // Whether the pages around s are all known: delivered, given up, or cut and let go.
    const auto known = [this](std::int64_t s) {
        for (std::int64_t t = std::max<std::int64_t>(s - reach, 0); t <= s + reach; ++t) {
            if (end >= 0 && t >= end) {
                break;
            }
            if (t >= erasedBelow && pages.find(t) == pages.end()) {
                return false;
            }
        }
        return true;
    };
    struct Work
    {
        std::int64_t sequence;
        std::int32_t page;
        std::vector<unsigned char> pixels;
        std::int32_t width;
        std::int32_t height;
        std::int32_t bytesPerPixel;
        std::vector<RasterPlan> plans;
        std::vector<RunningHeadCut> cuts;
        bool hasWords;
        std::vector<SourceWord> words;
        bool recognised;
        std::vector<SourceWord> read;
    };
    std::vector<Work> work;
    for (auto& [sequence, held] : pages) {
        if (held->done || !known(sequence)) {
            continue;
        }
        held->done = true;
        if (!held->delivered) {
            work.push_back({sequence, 0, {}, 0, 0, 1, {}, {}, false, {}, false, {}});
            continue;
        }
        std::vector<RunningHeadCut> cuts(held->plans.size());
        for (std::size_t r = 0; r < held->plans.size(); ++r) {
            std::vector<const PageModel*> others;
            std::vector<bool> sameParity;
            for (std::int64_t t = sequence - reach; t <= sequence + reach; ++t) {
                const auto other = pages.find(t);
                if (t == sequence || other == pages.end() || !other->second->delivered ||
                    other->second->plans.size() <= r) {
                    continue;
                }
                others.push_back(&other->second->plans[r].model);
                sameParity.push_back(((other->second->page ^ held->page) & 1) == 0);
            }
            const PageModel& model = held->plans[r].model;
            cuts[r].head = bandRepeats(model, true, others, sameParity);
            cuts[r].foot = bandRepeats(model, false, others, sameParity);
        }
        work.push_back({sequence,
                        held->page,
                        std::move(held->pixels),
                        held->width,
                        held->height,
                        held->bytesPerPixel,
                        held->plans,
                        std::move(cuts),
                        held->hasWords,
                        std::move(held->words),
                        held->recognised,
                        std::move(held->read)});
    }
    // Pages no undecided page can need any more are let go: the known run from erasedBelow up
    // to the first page missing or not yet cut, less the reach.
    std::int64_t lowest = erasedBelow;
    for (const auto& [sequence, held] : pages) {
        if (sequence != lowest || !held->done) {
            break;
        }
        ++lowest;
    }
    while (!pages.empty() && pages.begin()->first == erasedBelow &&
           pages.begin()->first < lowest - reach) {
        pages.erase(pages.begin());
        ++erasedBelow;
    }
    lock.unlock();
    std::vector<Ready> ready;
    for (Work& w : work) {
        Ready r{w.sequence, {}};
        if (!w.pixels.empty() && !job.stopped()) {
            job.guard("page intake", [&] {
                const Raster raster{
                    w.pixels.data(), w.width, w.height, w.width * w.bytesPerPixel, w.bytesPerPixel};
                r.items = cutPage(job.settings, w.page, raster, &w.plans, w.cuts);
                giveWords(job,
                          job.settings,
                          w.page,
                          raster,
                          w.hasWords ? &w.words : nullptr,
                          0,
                          r.items,
                          w.recognised ? &w.read : nullptr);
            });
        }
        w.pixels = {}; // each raster goes as soon as its page is cut, not with the batch
        ready.push_back(std::move(r));
    }
    lock.lock();
    return ready;
}
