#include "engine/intake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/assembly.h"
#include "engine/deskew.h"
#include "engine/layout.h"
#include "engine/ocr.h"
#include "engine/pagegeometry.h"
#include "engine/scaling.h"
#include "engine/textlayer.h"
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

// Trims the raster by the page's parity, cuts it into one or two columns and crops each to its
// content, appending an item for each in reading order; the first gets piece number firstPiece.
void cutPieces(const ConversionSettings& settings,
               std::int32_t page,
               std::int32_t firstPiece,
               const PageFrame& frame,
               const unsigned char* pixels,
               std::int32_t width,
               std::int32_t height,
               std::int32_t rowStride,
               std::int32_t bytesPerPixel,
               std::vector<StageItem>& items)
{
    const std::array<float, 4>& trim = (page & 1) == 0 ? settings.trimEven : settings.trimOdd;
    const double w = width;
    const double h = height;
    // Each end is truncated on its own, so L = 10 on 999 columns drops 99 and R = 10 keeps up to
    // column 898 (999 x 0.9 - 1 = 898.1).
    const std::int32_t x0 = truncateInto(w * trim[0] / 100.0, 0, width - 1);
    const std::int32_t x1 = truncateInto(w * (1.0 - trim[1] / 100.0) - 1.0, -1, width - 1);
    const std::int32_t y0 = truncateInto(h * trim[2] / 100.0, 0, height - 1);
    const std::int32_t y1 = truncateInto(h * (1.0 - trim[3] / 100.0) - 1.0, -1, height - 1);
    const std::int32_t trimmedWidth = x1 - x0 + 1;
    const std::int32_t trimmedHeight = y1 - y0 + 1;
    if (layoutActive(settings) && trimmedWidth > 0 && trimmedHeight > 0) {
        // The reshaping intake numbers its pieces from 0 and places them on this raster: they
        // follow firstPiece, and their regions are turned into the page's.
        const std::int32_t pageFirst = pieceKey(settings, page, 0);
        for (StageItem& item : layoutIntake(settings,
                                            page,
                                            pixels,
                                            width,
                                            height,
                                            rowStride,
                                            bytesPerPixel,
                                            {x0, y0, x1, y1})) {
            item.key = pieceKey(settings, page, firstPiece + item.key - pageFirst);
            const auto at = [](float fraction, std::int32_t size) {
                return static_cast<std::int32_t>(std::lround(static_cast<double>(fraction) * size));
            };
            item.region = frame.region(at(item.region.left, width),
                                       at(item.region.top, height),
                                       at(item.region.right, width),
                                       at(item.region.bottom, height));
            items.push_back(std::move(item));
        }
        return;
    }
    const std::int32_t columns = settings.twoColumn != 0 ? 2 : 1;
    // With two columns and an odd width the last trimmed column belongs to neither.
    const std::int32_t columnWidth = trimmedWidth / columns;
    if (columnWidth < 1 || trimmedHeight < 1) {
        return;
    }
    const bool keepSides = settings.cropSides == 0;
    const int firstWhite = 255 - whiteThreshold(settings);
    for (std::int32_t read = 0; read < columns; ++read) {
        // Right to left, the right column is read first.
        const std::int32_t c = settings.rightToLeft ? columns - 1 - read : read;
        // The content box is found on the delivered raster itself, so only the kept samples
        // are copied, once.
        const unsigned char* column =
            pixels + static_cast<std::ptrdiff_t>(y0) * rowStride +
            static_cast<std::ptrdiff_t>(x0 + c * columnWidth) * bytesPerPixel;
        InkBox box{columnWidth - 1, 0, trimmedHeight - 1, 0};
        scanInk(column,
                rowStride,
                trimmedHeight - 1,
                (columnWidth - 1) * bytesPerPixel,
                bytesPerPixel,
                firstWhite,
                box);
        InkBox rect{0, columnWidth - 1, 0, trimmedHeight - 1};
        cropRectangle(box, columnWidth, trimmedHeight, settings.joinPadding, keepSides, rect);
        const int keptWidth = rect.maxX - rect.minX + 1;
        const int keptHeight = rect.maxY - rect.minY + 1;
        StageItem item;
        item.key = pieceKey(settings, page, firstPiece + read);
        item.region = frame.region(x0 + c * columnWidth + rect.minX,
                                   y0 + rect.minY,
                                   x0 + c * columnWidth + rect.maxX + 1,
                                   y0 + rect.maxY + 1);
        item.image.assign(keptWidth, keptHeight, 1, bytesPerPixel);
        for (int y = 0; y < keptHeight; ++y) {
            const unsigned char* source = column +
                                          static_cast<std::ptrdiff_t>(rect.minY + y) * rowStride +
                                          static_cast<std::ptrdiff_t>(rect.minX) * bytesPerPixel;
            if (bytesPerPixel == 1) {
                std::memcpy(item.image.data(0, y), source, static_cast<std::size_t>(keptWidth));
                continue;
            }
            for (std::int32_t k = 0; k < bytesPerPixel; ++k) {
                unsigned char* target = item.image.data(0, y, 0, k);
                for (int x = 0; x < keptWidth; ++x) {
                    target[x] = source[x * bytesPerPixel + k];
                }
            }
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

} // namespace

std::vector<StageItem> intake(const ConversionSettings& settings,
                              std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel)
{
    std::vector<StageItem> items;
    if (pixels == nullptr || width < 1 || height < 1 || bytesPerPixel < 1) {
        return items;
    }
    const PageFrame whole{static_cast<double>(width), static_cast<double>(height)};
    const bool spread = width > height;
    if (spread && settings.spreads == SpreadMode::split) {
        // The middle column of an odd width goes to the right half; each half is a page of its
        // own for the trims, the columns and the crop.
        const std::int32_t leftWidth = width / 2;
        const std::int32_t halves[2][2] = {{0, leftWidth}, {leftWidth, width - leftWidth}};
        const std::int32_t columns = piecesPerRaster(settings);
        for (std::int32_t read = 0; read < 2; ++read) {
            const auto& [left, halfWidth] = halves[settings.rightToLeft ? 1 - read : read];
            PageFrame frame = whole;
            frame.left = left;
            cutPieces(settings,
                      page,
                      read * columns,
                      frame,
                      pixels + static_cast<std::ptrdiff_t>(left) * bytesPerPixel,
                      halfWidth,
                      height,
                      rowStride,
                      bytesPerPixel,
                      items);
        }
        return items;
    }
    if (spread && settings.spreads == SpreadMode::rotate) {
        PageFrame frame = whole;
        frame.turn = settings.rotation == -90 ? -90 : 90;
        frame.turnedWidth = width;
        frame.turnedHeight = height;
        const std::vector<unsigned char> portrait =
            turned(pixels, width, height, rowStride, bytesPerPixel, frame.turn);
        cutPieces(settings,
                  page,
                  0,
                  frame,
                  portrait.data(),
                  height,
                  width,
                  height * bytesPerPixel,
                  bytesPerPixel,
                  items);
        return items;
    }
    cutPieces(settings, page, 0, whole, pixels, width, height, rowStride, bytesPerPixel, items);
    return items;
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
        items = intake(job.settings, page, pixels, width, height, rowStride, bytesPerPixel);
        std::vector<SourceWord> recognised;
        if (job.settings.ocr && job.writeOutput && (words == nullptr || words->empty()) &&
            !items.empty()) {
            // After deskew: the recogniser reads level lines best, and its boxes are then on
            // the raster the items were cut from.
            if (recogniseWords(pixels,
                               width,
                               height,
                               rowStride,
                               bytesPerPixel,
                               job.settings.ocrLanguage,
                               page,
                               &job.status,
                               recognised) == 0) {
                placeWords(items,
                           recognised,
                           width,
                           height,
                           width > height && job.settings.spreads == SpreadMode::rotate);
            }
            return;
        }
        if (words != nullptr) {
            std::vector<SourceWord> level; // the words moved with a levelled page
            if (turn != 0) {
                level = *words;
                levelWords(level, width, height, turn);
            }
            placeWords(items,
                       turn != 0 ? level : *words,
                       width,
                       height,
                       width > height && job.settings.spreads == SpreadMode::rotate);
        }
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
