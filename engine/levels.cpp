#include "engine/levels.h"

#include <algorithm>
#include <cmath>

namespace {

// The percentile point of a histogram of total samples: the lowest value with at least
// fraction x total samples at or below it.
std::int32_t
percentile(const std::array<std::int64_t, 256>& histogram, std::int64_t total, double fraction)
{
    const auto wanted = static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(total)));
    std::int64_t seen = 0;
    for (std::int32_t v = 0; v < 256; ++v) {
        seen += histogram[static_cast<std::size_t>(v)];
        if (seen >= std::max<std::int64_t>(wanted, 1)) {
            return v;
        }
    }
    return 255;
}

// ITU-R 601 weights in eighths of 256: what a grey rendering of the pixel would be.
int brightness(int r, int g, int b)
{
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
}

// Paper: the brightest well-filled value, minus twice the spread of the samples above it, so
// that noisy paper (of a scan) lands on 255 almost everywhere. Ink: the 1st percentile, but at
// least 96 below the paper, so that a page without ink keeps its paper noise faint rather than
// stretching it to black.
void autoPoints(const std::array<std::int64_t, 256>& histogram,
                std::int64_t total,
                std::int32_t& black,
                std::int32_t& white)
{
    // The paper is the commonest value of the brighter half of the samples.
    const std::int32_t median = percentile(histogram, total, 0.5);
    std::int32_t paper = median;
    for (std::int32_t v = median; v < 256; ++v) {
        if (histogram[static_cast<std::size_t>(v)] > histogram[static_cast<std::size_t>(paper)]) {
            paper = v;
        }
    }
    double spread = 0.0;
    std::int64_t above = 0;
    for (std::int32_t v = paper + 1; v < 256; ++v) {
        const double d = v - paper;
        spread += d * d * static_cast<double>(histogram[static_cast<std::size_t>(v)]);
        above += histogram[static_cast<std::size_t>(v)];
    }
    spread = above > 0 ? std::sqrt(spread / static_cast<double>(above)) : 0.0;
    white = std::clamp(static_cast<std::int32_t>(std::lround(paper - 2.0 * spread)), 1, 255);
    black = std::min(percentile(histogram, total, 0.01), white - 96);
    black = std::clamp(black, 0, white - 1);
}

} // namespace

bool levelsActive(const ConversionSettings& settings)
{
    return settings.levelsMode != levelsOff || settings.gamma != 1.0f;
}

LevelMap pageLevels(const ConversionSettings& settings,
                    const unsigned char* pixels,
                    std::int32_t rowStride,
                    std::int32_t bytesPerPixel,
                    std::int32_t left,
                    std::int32_t top,
                    std::int32_t right,
                    std::int32_t bottom,
                    std::int32_t firstWhite)
{
    LevelMap map;
    for (std::size_t v = 0; v < 256; ++v) {
        map.table[v] = static_cast<unsigned char>(v);
    }
    map.inkLimit = std::clamp(firstWhite, 0, 256);
    if (!levelsActive(settings)) {
        return map;
    }
    std::int32_t black = 0;
    std::int32_t white = 255;
    if (settings.levelsMode == levelsFixed) {
        black = std::clamp(settings.levelBlack, 0, 254);
        white = std::clamp(settings.levelWhite, black + 1, 255);
    } else if (settings.levelsMode == levelsAuto) {
        // Every third row and column is plenty for a histogram and a ninth of the reading.
        std::array<std::int64_t, 256> histogram{};
        std::int64_t total = 0;
        for (std::int32_t y = top; y <= bottom; y += 3) {
            const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
            for (std::int32_t x = left; x <= right; x += 3) {
                const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
                const int value = bytesPerPixel >= 3 ? brightness(p[0], p[1], p[2]) : p[0];
                histogram[static_cast<std::size_t>(value)] += 1;
                total += 1;
            }
        }
        if (total > 0) {
            autoPoints(histogram, total, black, white);
        }
    }
    const double exponent = 1.0 / std::clamp(static_cast<double>(settings.gamma), 0.3, 3.0);
    for (std::int32_t v = 0; v < 256; ++v) {
        const double x = std::clamp(static_cast<double>(v - black) / (white - black), 0.0, 1.0);
        map.table[static_cast<std::size_t>(v)] =
            static_cast<unsigned char>(std::lround(255.0 * std::pow(x, exponent)));
    }
    // A clean rendering (white paper, black ink) keeps its samples untouched.
    map.identity = true;
    for (std::size_t v = 0; v < 256; ++v) {
        map.identity = map.identity && map.table[v] == v;
    }
    // The map never falls, so the samples that stay ink are exactly those below the first one
    // mapped to white.
    std::int32_t limit = 0;
    while (limit < 256 && map.table[static_cast<std::size_t>(limit)] < firstWhite) {
        ++limit;
    }
    map.inkLimit = limit;
    return map;
}

void applyLevels(const LevelMap& map, cimg_library::CImg<unsigned char>& image)
{
    if (map.identity || image.is_empty()) {
        return;
    }
    const std::size_t plane = static_cast<std::size_t>(image.width()) * image.height();
    if (image.spectrum() < 3) {
        for (int c = 0; c < image.spectrum(); ++c) {
            unsigned char* p = image.data(0, 0, 0, c);
            for (std::size_t i = 0; i < plane; ++i) {
                p[i] = map.table[p[i]];
            }
        }
        return;
    }
    unsigned char* r = image.data(0, 0, 0, 0);
    unsigned char* g = image.data(0, 0, 0, 1);
    unsigned char* b = image.data(0, 0, 0, 2);
    for (std::size_t i = 0; i < plane; ++i) {
        const int y = brightness(r[i], g[i], b[i]);
        const int shift = map.table[static_cast<std::size_t>(y)] - y;
        r[i] = static_cast<unsigned char>(std::clamp(r[i] + shift, 0, 255));
        g[i] = static_cast<unsigned char>(std::clamp(g[i] + shift, 0, 255));
        b[i] = static_cast<unsigned char>(std::clamp(b[i] + shift, 0, 255));
    }
}
