/*
 * Measures how many pages per second a whole conversion handles, with and without layout analysis,
 * and how many the page model handles alone. Both benchmarks take their settings from one helper,
 * which points them at one shared document, so their rates can be compared within a run. Creating
 * and preparing the processor stays outside the timed loops, and the page model's benchmark also
 * renders its pages beforehand.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "engine/jobrunner.h"
#include "input/docprocessor.h"
#include "pagemodel/pagemodel.h"
#include "platform/text.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/pdffixtures.h"

namespace {

// The document the layout cases read: TAVRIN_BENCH_PDF (a real manual or paper) when set, else
// pages of dense text from the fixtures, written to a temporary folder removed at exit.
struct BenchDocument
{
    BenchDocument()
    {
        // A variable that is set but empty counts as unset. With a given document, folder stays
        // empty, which tells the destructor that there is nothing to remove.
        if (const char* given = std::getenv("TAVRIN_BENCH_PDF"); given != nullptr && *given) {
            path = given;
            return;
        }
        folder = std::filesystem::temp_directory_path() /
                 ("tavrin-layout-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        path = folder / "text.pdf";
        fixtures::writePdf(path, fixtures::textPdf(20));
    }
    ~BenchDocument()
    {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
    // A copy would remove the folder in its own destructor while the original still needs the
    // file.
    BenchDocument(const BenchDocument&) = delete;
    BenchDocument& operator=(const BenchDocument&) = delete;
    std::filesystem::path folder;
    std::filesystem::path path;
};

const BenchDocument& benchDocument()
{
    // Built on the first call and destroyed at normal program exit, so the benchmarks share one
    // file and a run that never asks for the document writes none.
    static const BenchDocument document;
    return document;
}

constexpr int benchPages = 20;

ConversionSettings bookSettings(bool layout)
{
    ConversionSettings settings = defaultSettings();
    // The profile goes first because the assignments below must override what it sets. Header
    // stripping and column mode are set in both cases, so neither is left to the profile.
    applyProfile(settings, *findProfile(u"book"));
    settings.inputPath = platform::fromUtf8(benchDocument().path.string());
    // The process id keeps two runs at the same time from writing to one output file.
    settings.outputPath =
        platform::fromUtf8((std::filesystem::temp_directory_path() /
                            ("tavrin-layout-bench-" + std::to_string(getpid()) + ".cbz"))
                               .string());
    settings.firstPage = 1;
    settings.lastPage = benchPages;
    settings.workerCount = 1;
    settings.stripHeaders = layout;
    settings.columnMode = layout ? columnsAuto : columnsFixed;
    return settings;
}

// The floor: the fitted conversion of the pages ("book" profile without its header stripping, one
// worker), per page.
// With layout, the same with --strip-headers --columns auto: the page model, the PDF's words and
// the pages held for the heads' repetition included. Compare pages_per_second of the two and
// of BM_PageModel in the same run.
void BM_FittedConversion(benchmark::State& state)
{
    const bool layout = state.range(0) != 0;
    ConversionSettings settings = bookSettings(layout);
    auto processor = createDocProcessor(settings.inputPath, settings);
    if (!processor) {
        state.SkipWithError("no processor");
        return;
    }
    prepareForConversion(*processor, settings);
    std::int64_t pages = 0;
    for (auto _ : state) {
        if (runConversionJob(*processor, settings) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        // Counts the page range once for each finished job; a failed job leaves the loop before
        // adding anything.
        pages += benchPages;
    }
    // kIsRate divides the total by the elapsed time, which UseRealTime makes wall time: two
    // iterations of 20 pages in 4 seconds show as 10.
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    std::filesystem::remove(platform::toUtf8(settings.outputPath));
}
// Each Arg becomes state.range(0) of a separate run, 0 without layout and 1 with it. The fixed
// iteration count replaces the library's own search for one, which would repeat whole conversions.
BENCHMARK(BM_FittedConversion)
    ->ArgName("layout")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// The page model alone (blocks, lines and words from the picture) of the same rendered pages.
void BM_PageModel(benchmark::State& state)
{
    ConversionSettings settings = bookSettings(false);
    auto processor = createDocProcessor(settings.inputPath, settings);
    if (!processor) {
        state.SkipWithError("no processor");
        return;
    }
    prepareForConversion(*processor, settings);
    struct Raster
    {
        std::vector<unsigned char> pixels;
        std::int32_t width;
        std::int32_t height;
        std::int32_t stride;
        std::int32_t bytesPerPixel;
    };
    std::vector<Raster> rasters;
    processor->render(1,
                      benchPages,
                      [&](std::int32_t,
                          const unsigned char* pixels,
                          std::int32_t width,
                          std::int32_t height,
                          std::int32_t stride,
                          std::int32_t bytesPerPixel) {
                          // Copies the pixels so that the timed loop reads memory it owns,
                          // whatever becomes of the buffer after the callback. The size is stride
                          // times height, row padding included, and is widened before multiplying
                          // so that a large page does not overflow 32 bits.
                          rasters.push_back(
                              {std::vector<unsigned char>(
                                   pixels, pixels + static_cast<std::ptrdiff_t>(stride) * height),
                               width,
                               height,
                               stride,
                               bytesPerPixel});
                          return 0;
                      });
    std::int64_t pages = 0;
    std::size_t words = 0;
    for (auto _ : state) {
        for (const Raster& r : rasters) {
            // The view takes a pointer into the raster's own pixels, so rasters must stay
            // unchanged while the loop runs.
            const PageModel model = buildPageModel(
                GreyView{r.pixels.data(), r.width, r.height, r.stride, r.bytesPerPixel, 201}, {});
            for (const PageBlock& block : model.blocks) {
                for (const PageLine& line : block.lines) {
                    // The sum feeds a counter below, so the model's result is used, and a change
                    // in the words found shows up beside the speed.
                    words += line.words.size();
                }
            }
            ++pages;
        }
    }
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    // With no rasters collected the page count stays 0, and the test avoids dividing by it.
    state.counters["words_per_page"] =
        pages > 0 ? static_cast<double>(words) / static_cast<double>(pages) : 0.0;
}
BENCHMARK(BM_PageModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
