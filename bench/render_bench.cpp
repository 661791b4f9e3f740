#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "input/popplerprocessor.h"
#include "platform/text.h"
#include "tests/fixtures/pdffixtures.h"

namespace {

constexpr int benchPages = 50;

// The floor every later speed figure is compared with: Poppler alone, 50 Letter pages of dense
// text at the default 300 dpi, into a sink that only looks at the first pixel.
void BM_RenderPdfPages(benchmark::State& state)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavrin-render-bench-" + std::to_string(getpid()) + ".pdf");
    fixtures::writePdf(path, fixtures::textPdf(benchPages));
    PopplerProcessor processor(platform::fromUtf8(path.string()));
    processor.grayscale = state.range(0) != 0;
    unsigned sum = 0;
    const PageSink sink = [&sum](std::int32_t,
                                 const unsigned char* pixels,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t) {
        sum += pixels[0];
        return 0;
    };
    std::int64_t pages = 0;
    for (auto _ : state) {
        if (processor.render(1, -1, sink) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        pages += benchPages;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RenderPdfPages)
    ->ArgName("grey")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
