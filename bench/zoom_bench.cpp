/*
 * Times zoom_planar on synthetic pages: one grey plane shrunk and enlarged with "lanczos", and
 * three planes shrunk with "mitchell". The source page is built and the output buffer allocated
 * before each timing loop, so only the resampling is measured. Independently of the benchmarks, a
 * static initializer can write the same grey pages to disk before main runs.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zoom/zoom.h"

namespace {

// A scanned-looking text page: white paper, lines of dark glyph blocks with grey edges. The
// resampler does the same work on any content; the pattern only keeps the output plausible.
std::vector<unsigned char> textPage(int width, int height)
{
    std::vector<unsigned char> page(static_cast<std::size_t>(width) * height, 250);
    const int lineHeight = height / 60;
    // The fixed seed makes each call with the same size return identical pixels, so runs are
    // comparable and the exported pages match the benchmarked ones.
    std::uint32_t seed = 12345;
    for (int top = height / 20; top + lineHeight < height * 19 / 20; top += lineHeight * 3 / 2) {
        for (int x = width / 12; x < width * 11 / 12;) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits of the seed give 0 to 15. At height 3300 lineHeight is 55, so
            // glyphs are 18 to 52 pixels wide. Heights from 180 up keep lineHeight / 3 at 1 or
            // more, which guarantees that x advances.
            const int glyph = lineHeight / 3 + static_cast<int>(seed >> 28) * lineHeight / 24;
            for (int y = top; y < top + lineHeight; ++y) {
                for (int g = x; g < x + glyph && g < width; ++g) {
                    const bool edge = y == top || g == x || g == x + glyph - 1;
                    page[static_cast<std::size_t>(y) * width + g] = edge ? 128 : 20;
                }
            }
            x += glyph + lineHeight / 4;
        }
    }
    return page;
}

// Times one plane. A 2550 x 3300 page at new width 584 gives 755.76, rounded up to 756 rows.
void resizePage(benchmark::State& state, int width, int height, int newWidth, const char* filter)
{
    // The page height follows the width as the page scaling computes it.
    const int newHeight = static_cast<int>(
        std::ceil(static_cast<float>(static_cast<double>(height) * newWidth / width)));
    const std::vector<unsigned char> src = textPage(width, height);
    std::vector<unsigned char> dst(static_cast<std::size_t>(newWidth) * newHeight);
    for (auto _ : state) {
        if (zoom_planar(src.data(), width, height, dst.data(), newWidth, newHeight, 1, filter)) {
            state.SkipWithError("zoom_planar failed");
            break;
        }
        // Together with ClobberMemory, this keeps the compiler from dropping writes to a buffer
        // that is never read.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void ZoomLanczosDown2550To584(benchmark::State& state)
{
    resizePage(state, 2550, 3300, 584, "lanczos");
}

void ZoomLanczosUp1000To1168(benchmark::State& state)
{
    resizePage(state, 1000, 1500, 1168, "lanczos");
}

void ZoomMitchellDown2550To584Rgb(benchmark::State& state)
{
    const int width = 2550;
    const int height = 3300;
    const int newWidth = 584;
    const int newHeight = 756;
    const std::vector<unsigned char> grey = textPage(width, height);
    std::vector<unsigned char> src;
    // The planes lie one after another, not interleaved by pixel, and hold the same grey page.
    for (int c = 0; c < 3; ++c)
        src.insert(src.end(), grey.begin(), grey.end());
    std::vector<unsigned char> dst(3 * static_cast<std::size_t>(newWidth) * newHeight);
    for (auto _ : state) {
        if (zoom_planar(
                src.data(), width, height, dst.data(), newWidth, newHeight, 3, "mitchell")) {
            state.SkipWithError("zoom_planar failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

// bench/zoom-vs-imagemagick.sh sets TAVRIN_ZOOM_BENCH_PAGES to a directory so that the other
// resampler is timed on the very pages benchmarked here.
void writePages()
{
    const char* dir = std::getenv("TAVRIN_ZOOM_BENCH_PAGES");
    if (!dir)
        return;
    const int sizes[][2] = {{2550, 3300}, {1000, 1500}};
    // These sizes must match the sources of the two Lanczos benchmarks.
    for (const auto& size : sizes) {
        const std::string path = std::string(dir) + "/page-" + std::to_string(size[0]) + "x" +
                                 std::to_string(size[1]) + ".pgm";
        const std::vector<unsigned char> page = textPage(size[0], size[1]);
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fprintf(f, "P5\n%d %d\n255\n", size[0], size[1]);
            std::fwrite(page.data(), 1, page.size(), f);
            std::fclose(f);
        }
    }
}

// The comma expression runs writePages during static initialization, whichever benchmarks are
// selected.
const bool pagesWritten = (writePages(), true);

} // namespace

BENCHMARK(ZoomLanczosDown2550To584)->Unit(benchmark::kMillisecond);
BENCHMARK(ZoomLanczosUp1000To1168)->Unit(benchmark::kMillisecond);
BENCHMARK(ZoomMitchellDown2550To584Rgb)->Unit(benchmark::kMillisecond);
