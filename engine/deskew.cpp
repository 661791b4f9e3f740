#include "engine/deskew.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/errorsink.h"

namespace {

// The ink mask is measured on cells of this many pixels or fewer along the page's longer side:
// lines stay several cells thick, and a tenth of a degree still moves a line's end by a cell.
constexpr int maskCells = 1000;
constexpr float binsPerCell = 4.0f;
// The search over the whole range needs only the degree: it runs on cells merged 3 by 3.
constexpr int coarseMerge = 3;
// A page has ink when its darkest samples (this share of them) lie this far below its paper.
constexpr double darkShare = 0.0005;
constexpr int minContrast = 48;
// The widest angle searched, so that a page turned further is told from a level one.
constexpr double searchDegrees = 45.0;
// Text lines give a projection whose variance at their angle stands out from the mean over all
// angles by at least this factor; pictures and scattered marks give a flat curve.
constexpr double minPeakRatio = 1.25;
// Below this the turn would move no sample by a visible amount: the page stays byte for byte.
constexpr double minTurnDegrees = 0.05;

int greyAt(const unsigned char* pixel, std::int32_t bytesPerPixel)
{
    if (bytesPerPixel >= 3) {
        return (77 * pixel[0] + 150 * pixel[1] + 29 * pixel[2]) >> 8;
    }
    return pixel[0];
}

// One cell of the reduced ink mask: its centre and how many ink samples it holds.
struct InkCell
{
    float x;
    float y;
    float weight;
};

// The cells of the page that hold ink, or none when the page has no ink against paper.
std::vector<InkCell> inkCells(const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel,
                              int& span)
{
    const int step = std::max(1, (std::max(width, height) + maskCells - 1) / maskCells);
    std::array<std::uint64_t, 256> histogram{};
    for (std::int32_t y = 0; y < height; y += step) {
        const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
        for (std::int32_t x = 0; x < width; x += step) {
            ++histogram[greyAt(row + static_cast<std::ptrdiff_t>(x) * bytesPerPixel,
                               bytesPerPixel)];
        }
    }
    std::uint64_t total = 0;
    int paper = 0;
    for (int v = 0; v < 256; ++v) {
        total += histogram[v];
        paper = histogram[v] > histogram[paper] ? v : paper;
    }
    const auto darkCount = static_cast<std::uint64_t>(std::ceil(darkShare * total));
    int dark = 0;
    for (std::uint64_t seen = histogram[0]; seen < darkCount && dark < 255;) {
        seen += histogram[++dark];
    }
    std::vector<InkCell> cells;
    if (paper - dark < minContrast) {
        return cells;
    }
    const int threshold = (paper + dark) / 2;
    const int columns = (width + step - 1) / step;
    const int rows = (height + step - 1) / step;
    span = columns + rows;
    // Each cell is placed at the centroid of its ink, not at its centre: cells on a grid all sit
    // at one phase to the projection's bins when the angle is 0, which would favour it.
    struct Sums
    {
        float count;
        float x;
        float y;
    };
    std::vector<Sums> sums(static_cast<std::size_t>(columns));
    for (int cellY = 0; cellY < rows; ++cellY) {
        std::fill(sums.begin(), sums.end(), Sums{0.0f, 0.0f, 0.0f});
        const std::int32_t lastY = std::min<std::int32_t>(height, (cellY + 1) * step);
        for (std::int32_t y = cellY * step; y < lastY; ++y) {
            const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
            for (int cellX = 0; cellX < columns; ++cellX) {
                const std::int32_t firstX = cellX * step;
                const std::int32_t lastX = std::min<std::int32_t>(width, firstX + step);
                // Counted without branches: ink and paper alternate too often to predict.
                int count = 0;
                int sumX = 0;
                for (std::int32_t x = firstX; x < lastX; ++x) {
                    const int ink = greyAt(row + static_cast<std::ptrdiff_t>(x) * bytesPerPixel,
                                           bytesPerPixel) < threshold;
                    count += ink;
                    sumX += ink * x;
                }
                Sums& cell = sums[static_cast<std::size_t>(cellX)];
                cell.count += static_cast<float>(count);
                cell.x += static_cast<float>(sumX);
                cell.y += static_cast<float>(count * y);
            }
        }
        const auto scale = static_cast<float>(step);
        for (const Sums& cell : sums) {
            if (cell.count > 0.0f) {
                cells.push_back({(cell.x / cell.count + 0.5f) / scale,
                                 (cell.y / cell.count + 0.5f) / scale,
                                 cell.count});
            }
        }
    }
    return cells;
}

// The sum of squares of the ink's projection across lines rising at angle degrees: largest where
// the lines fall into the fewest bins. Each cell is shared between its two nearest bins, so that
// the score changes smoothly with the angle.
double projectionScore(const std::vector<InkCell>& cells, int span, double degrees)
{
    const double radians = degrees * std::numbers::pi / 180.0;
    const auto c = static_cast<float>(std::cos(radians));
    const auto s = static_cast<float>(std::sin(radians));
    std::vector<float> bins(static_cast<std::size_t>(binsPerCell * 2 * span + 2), 0.0f);
    const auto offset = static_cast<float>(span);
    for (const InkCell& cell : cells) {
        const float r = (cell.y * c + cell.x * s + offset) * binsPerCell;
        const auto low = static_cast<std::size_t>(r);
        const float upper = r - static_cast<float>(low);
        bins[low] += cell.weight * (1.0f - upper);
        bins[low + 1] += cell.weight * upper;
    }
    // Smoothed by a tent a cell wide each way: the sum of squares of a line's mass then no longer
    // depends on where between two bins it falls, which would favour some angles.
    double sum = 0.0;
    const auto reach = static_cast<std::ptrdiff_t>(binsPerCell);
    for (std::ptrdiff_t i = reach; i + reach < static_cast<std::ptrdiff_t>(bins.size()); ++i) {
        double smoothed = 0.0;
        for (std::ptrdiff_t k = -reach + 1; k < reach; ++k) {
            smoothed += static_cast<double>(reach - std::abs(k)) * bins[i + k];
        }
        sum += smoothed * smoothed;
    }
    return sum;
}

// The cells merged coarseMerge by coarseMerge, each at its ink's centroid, in merged units.
std::vector<InkCell> mergedCells(const std::vector<InkCell>& cells, int span)
{
    const int size = span / coarseMerge + 2;
    std::vector<InkCell> grid(static_cast<std::size_t>(size) * static_cast<std::size_t>(size),
                              InkCell{0.0f, 0.0f, 0.0f});
    constexpr auto merge = static_cast<float>(coarseMerge);
    for (const InkCell& cell : cells) {
        InkCell& into = grid[static_cast<std::size_t>(cell.y / merge) * size +
                             static_cast<std::size_t>(cell.x / merge)];
        into.x += cell.x * cell.weight;
        into.y += cell.y * cell.weight;
        into.weight += cell.weight;
    }
    std::vector<InkCell> merged;
    for (const InkCell& cell : grid) {
        if (cell.weight > 0.0f) {
            merged.push_back(
                {cell.x / cell.weight / merge, cell.y / cell.weight / merge, cell.weight});
        }
    }
    return merged;
}

// The best angle from first to last in steps of step degrees, and its score.
std::pair<double, double>
bestAngle(const std::vector<InkCell>& cells, int span, double first, double last, double step)
{
    std::pair<double, double> best{0.0, -1.0};
    const int count = static_cast<int>(std::lround((last - first) / step));
    for (int i = 0; i <= count; ++i) {
        const double angle = first + i * step;
        const double score = projectionScore(cells, span, angle);
        if (score > best.second) {
            best = {angle, score};
        }
    }
    return best;
}

} // namespace

Skew measureSkew(const unsigned char* pixels,
                 std::int32_t width,
                 std::int32_t height,
                 std::int32_t rowStride,
                 std::int32_t bytesPerPixel)
{
    Skew skew;
    if (pixels == nullptr || width < 2 || height < 2 || bytesPerPixel < 1) {
        return skew;
    }
    int span = 0;
    const std::vector<InkCell> cells =
        inkCells(pixels, width, height, rowStride, bytesPerPixel, span);
    if (cells.size() < 2) {
        return skew;
    }
    // Coarse over the whole range, on cells merged by coarseMerge, then finer about the best on
    // the cells themselves: the curve has one sharp peak at the lines' angle and is flat a
    // degree away from it.
    const std::vector<InkCell> merged = mergedCells(cells, span);
    const int mergedSpan = span / coarseMerge + 2;
    double sum = 0.0;
    std::pair<double, double> coarse{0.0, -1.0};
    const int steps = static_cast<int>(searchDegrees);
    for (int i = -steps; i <= steps; ++i) {
        const double score = projectionScore(merged, mergedSpan, i);
        sum += score;
        if (score > coarse.second) {
            coarse = {static_cast<double>(i), score};
        }
    }
    const double mean = sum / (2 * steps + 1);
    const auto fine = bestAngle(cells, span, coarse.first - 1.0, coarse.first + 1.0, 0.1);
    const auto finest = bestAngle(cells, span, fine.first - 0.1, fine.first + 0.1, 0.02);
    // A best angle at an end of the range is no peak: the curve of a picture rises toward it.
    if (!(coarse.second >= minPeakRatio * mean) || std::abs(finest.first) > searchDegrees - 1.0) {
        return skew;
    }
    skew.angle = finest.first;
    skew.kind = std::abs(skew.angle) > maxSkewDegrees ? SkewKind::beyond : SkewKind::within;
    return skew;
}

namespace {

// levelledRaster for channels channels a pixel (0: bytesPerPixel, known only at run time).
// Coordinates are fixed point with 16 fraction bits: the shift floors negative ones too.
template <int channels>
void turnRows(const unsigned char* pixels,
              std::int32_t width,
              std::int32_t height,
              std::int32_t rowStride,
              std::int32_t bytesPerPixel,
              double angle,
              unsigned char* out)
{
    const std::int32_t n = channels > 0 ? channels : bytesPerPixel;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * n;
    const double radians = angle * std::numbers::pi / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const double centreX = (width - 1) / 2.0;
    const double centreY = (height - 1) / 2.0;
    const auto stepX = static_cast<std::int64_t>(std::llround(c * 65536.0));
    const auto stepY = static_cast<std::int64_t>(std::llround(-s * 65536.0));
    // A sample outside the page is white, so the corners the turn uncovers are paper.
    const auto sample = [&](std::int64_t x, std::int64_t y, std::int32_t k) -> int {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 255;
        }
        return pixels[y * rowStride + x * n + k];
    };
    for (std::int32_t y = 0; y < height; ++y) {
        unsigned char* row = out + static_cast<std::size_t>(y) * rowBytes;
        const double dy = y - centreY;
        // Where each turned pixel comes from, the inverse of the turn that levels the lines,
        // stepped along the row.
        auto sourceX =
            static_cast<std::int64_t>(std::llround((centreX - c * centreX + s * dy) * 65536.0));
        auto sourceY =
            static_cast<std::int64_t>(std::llround((centreY + s * centreX + c * dy) * 65536.0));
        for (std::int32_t x = 0; x < width; ++x, sourceX += stepX, sourceY += stepY) {
            const std::int64_t x0 = sourceX >> 16;
            const std::int64_t y0 = sourceY >> 16;
            if (x0 < -1 || y0 < -1 || x0 >= width || y0 >= height) {
                continue;
            }
            // Weights in 256ths: exact enough for 8-bit samples.
            const auto fx = static_cast<int>((sourceX >> 8) & 255);
            const auto fy = static_cast<int>((sourceY >> 8) & 255);
            unsigned char* target = row + static_cast<std::ptrdiff_t>(x) * n;
            const bool inside = x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height;
            const unsigned char* top = pixels + (inside ? y0 * rowStride + x0 * n : 0);
            for (std::int32_t k = 0; k < n; ++k) {
                int p00 = 0;
                int p01 = 0;
                int p10 = 0;
                int p11 = 0;
                if (inside) {
                    p00 = top[k];
                    p01 = top[k + n];
                    p10 = top[k + rowStride];
                    p11 = top[k + rowStride + n];
                } else {
                    p00 = sample(x0, y0, k);
                    p01 = sample(x0 + 1, y0, k);
                    p10 = sample(x0, y0 + 1, k);
                    p11 = sample(x0 + 1, y0 + 1, k);
                }
                const int upper = p00 * (256 - fx) + p01 * fx;
                const int lower = p10 * (256 - fx) + p11 * fx;
                target[k] =
                    static_cast<unsigned char>((upper * (256 - fy) + lower * fy + 32768) >> 16);
            }
        }
    }
}

} // namespace

std::vector<unsigned char> levelledRaster(const unsigned char* pixels,
                                          std::int32_t width,
                                          std::int32_t height,
                                          std::int32_t rowStride,
                                          std::int32_t bytesPerPixel,
                                          double angle)
{
    std::vector<unsigned char> out(
        static_cast<std::size_t>(width) * bytesPerPixel * static_cast<std::size_t>(height), 255);
    if (bytesPerPixel == 1) {
        turnRows<1>(pixels, width, height, rowStride, bytesPerPixel, angle, out.data());
    } else if (bytesPerPixel == 3) {
        turnRows<3>(pixels, width, height, rowStride, bytesPerPixel, angle, out.data());
    } else {
        turnRows<0>(pixels, width, height, rowStride, bytesPerPixel, angle, out.data());
    }
    return out;
}

void deskewForJob(JobContext& job,
                  std::int32_t page,
                  const unsigned char*& pixels,
                  std::int32_t width,
                  std::int32_t height,
                  std::int32_t& rowStride,
                  std::int32_t bytesPerPixel,
                  std::vector<unsigned char>& levelled,
                  double* turnedBy)
{
    if (turnedBy != nullptr) {
        *turnedBy = 0;
    }
    if (!job.settings.deskew || pixels == nullptr || width < 2 || height < 2 || bytesPerPixel < 1) {
        return;
    }
    const Skew skew = measureSkew(pixels, width, height, rowStride, bytesPerPixel);
    if (skew.kind == SkewKind::beyond) {
        // One message for the job: a book of pages laid on the scanner sideways would otherwise
        // stop at every page. A preview says nothing: it would at every look at the page.
        if (job.writeOutput && !job.skewReported.exchange(true)) {
            reportError(u"Page %d is turned more than %d degrees and is left as it is; so is any "
                        u"other page turned as far\n",
                        page,
                        static_cast<int>(maxSkewDegrees));
        }
        return;
    }
    if (skew.kind != SkewKind::within || std::abs(skew.angle) < minTurnDegrees) {
        return;
    }
    levelled = levelledRaster(pixels, width, height, rowStride, bytesPerPixel, skew.angle);
    if (turnedBy != nullptr) {
        *turnedBy = skew.angle;
    }
    pixels = levelled.data();
    rowStride = width * bytesPerPixel;
}
