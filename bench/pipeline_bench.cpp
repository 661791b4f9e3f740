#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/jobrunner.h"
#include "input/docprocessor.h"
#include "platform/text.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/pdffixtures.h"

namespace {

// Peak resident memory of the process so far, in MiB (Linux reports kilobytes).
double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A whole conversion of dense text pages to CBZ with the "landscape" profile: render, intake,
// upscale and thickening, fit, assembly with rotation, palette and PNG, ZIP. Compare its
// pages_per_second with BM_RenderPdfPages/grey:1 of the same run. Peak memory must not grow with
// the page count: run each page count in a process of its own to read peak_rss_mib.
void BM_ConvertPdfToCbz(benchmark::State& state)
{
    const auto pageCount = static_cast<int>(state.range(0));
    const auto base = std::filesystem::temp_directory_path() /
                      ("tavrin-pipeline-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(base);
    const auto input = base / "text.pdf";
    const auto output = base / "text.cbz";
    fixtures::writePdf(input, fixtures::textPdf(pageCount));

    ConversionSettings settings = defaultSettings();
    applyProfile(settings, *findProfile(u"landscape"));
    settings.inputPath = platform::fromUtf8(input.string());
    settings.outputPath = platform::fromUtf8(output.string());
    settings.firstPage = 1;
    settings.lastPage = pageCount;
    auto processor = createDocProcessor(settings.inputPath, settings);
    if (!processor) {
        state.SkipWithError("no processor");
        return;
    }
    prepareForConversion(*processor, settings);

    std::int64_t pages = 0;
    std::int64_t outputPages = 0;
    for (auto _ : state) {
        std::int64_t written = 0;
        const PageHook hook =
            [&written](const ConversionSettings&, std::int32_t, std::int32_t, gdImageStruct*) {
                ++written;
                return 0;
            };
        if (runConversionJob(*processor, settings, hook) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        pages += pageCount;
        outputPages = written;
    }
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    state.counters["output_pages"] = static_cast<double>(outputPages);
    state.counters["peak_rss_mib"] = peakResidentMiB();
    std::filesystem::remove_all(base);
}
BENCHMARK(BM_ConvertPdfToCbz)
    ->ArgName("pages")
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
