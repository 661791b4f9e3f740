// The page pipeline (intake, scaling, assembly, page output) on rasters of random size and
// content under random settings, the refused values among them, run as the preview runs it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "engine/jobrunner.h"
#include "settings/conversionsettings.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

// Delivers the same raster as every page of the range.
class RasterProcessor : public DocProcessor
{
public:
    // The raster is moved in and serves every page, so it must hold stride * height bytes, and the
    // stride must cover width * bytesPerPixel.
    RasterProcessor(std::u16string_view path,
                    std::vector<unsigned char> rasterPixels,
                    std::int32_t rasterWidth,
                    std::int32_t rasterHeight,
                    std::int32_t rasterStride,
                    std::int32_t rasterBytesPerPixel,
                    std::int32_t rasterPages)
        : DocProcessor(path), pixels(std::move(rasterPixels)), width(rasterWidth),
          height(rasterHeight), stride(rasterStride), bytesPerPixel(rasterBytesPerPixel),
          pages(rasterPages)
    {
    }

    // Leaves the three texts as the caller passed them and always succeeds, so a job can't fail at
    // this step because of the processor.
    std::int32_t getInfo(platform::Text256&,
                         platform::Text256&,
                         platform::Text256&,
                         std::int32_t& pageCount) override
    {
        pageCount = pages;
        return 0;
    }

    // Takes the range literally: a lastPage of -1 would deliver nothing here, so the caller must
    // pass a resolved range, as the target does with 1 to pages. The first nonzero answer of the
    // sink ends the run and becomes the result.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override
    {
        for (std::int32_t page = firstPage; page <= lastPage; ++page) {
            if (const std::int32_t answer =
                    sink(page, pixels.data(), width, height, stride, bytesPerPixel)) {
                return answer;
            }
        }
        return 0;
    }

private:
    std::vector<unsigned char> pixels;
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
    std::int32_t bytesPerPixel;
    std::int32_t pages;
};

// Mostly values a user could type, now and then one at the edges of the type.
std::int32_t pickInt(FuzzedDataProvider& in, std::int32_t low, std::int32_t high)
{
    // Three of the sixteen draws leave the range low to high. On exhausted input
    // FuzzedDataProvider returns the lower bound, so the draw is 0 and the result is the smallest
    // int32, not low.
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
        return std::numeric_limits<std::int32_t>::min();
    case 1:
        return std::numeric_limits<std::int32_t>::max();
    case 2:
        return in.ConsumeIntegral<std::int32_t>();
    default:
        return in.ConsumeIntegralInRange(low, high);
    }
}

// NaN and the infinities have cases of their own because ConsumeFloatingPoint yields finite values
// only. Once the input is used up, the draw is 0 and the result is NaN.
float pickFloat(FuzzedDataProvider& in, float low, float high)
{
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return std::numeric_limits<float>::infinity();
    case 2:
        return -std::numeric_limits<float>::infinity();
    case 3:
        return in.ConsumeFloatingPoint<float>();
    default:
        return in.ConsumeFloatingPointInRange(low, high);
    }
}

} // namespace

// The order of the draws below gives each input its meaning: a draw added, removed or moved makes
// saved inputs stand for other settings. Numbers are taken from the end of the data, and what is
// left at the front becomes the ink.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::installQuietSink();
    FuzzedDataProvider in(data, size);

    ConversionSettings settings = defaultSettings();
    // The profile goes on before the single settings are drawn, as applying it later could
    // overwrite them. Where a ConsumeBool below answers false, the value set up to here stays.
    applyProfile(settings,
                 profiles[in.ConsumeIntegralInRange<std::size_t>(0, profiles.size() - 1)]);
    if (in.ConsumeBool()) {
        settings.pageWidth = pickInt(in, -2, 1200);
        settings.pageHeight = pickInt(in, -2, 1600);
    }
    if (in.ConsumeBool()) {
        // Half of the redrawn rotations are one of these four turns; the others may be any angle,
        // including the extremes of the type that pickInt adds.
        constexpr std::array<std::int32_t, 4> turns = {-90, 0, 90, 180};
        settings.rotation =
            in.ConsumeBool() ? pickInt(in, -360, 360) : turns[in.ConsumeIntegralInRange(0, 3)];
    }
    settings.filterIndex = pickInt(in, -1, 7);
    // This value, like the colour count, scale mode and padding below, comes from a bounded draw,
    // so it never takes the extremes that pickInt would add.
    settings.thicken = in.ConsumeIntegralInRange(0, 4);
    constexpr std::array<std::int32_t, 8> colours = {2, 4, 8, 16, 32, 64, 256, 65536};
    settings.colorCount = colours[in.ConsumeIntegralInRange(0, 7)];
    settings.grayscale = in.ConsumeBool();
    settings.scaleMode = in.ConsumeIntegralInRange(0, 3);
    settings.stretch = in.ConsumeBool();
    settings.joinPages = in.ConsumeBool() ? 1 : 0;
    settings.smartCut = in.ConsumeBool() ? 1 : 0;
    settings.splitPages = in.ConsumeBool() ? 1 : 0;
    settings.cropSides = in.ConsumeBool() ? 1 : 0;
    settings.twoColumn = in.ConsumeBool() ? 1 : 0;
    settings.joinPadding = in.ConsumeIntegralInRange(0, 40);
    if (in.ConsumeBool()) {
        settings.overlap = pickFloat(in, -0.5f, 1.5f);
    }
    // Each trim is either kept whole or redrawn on all its sides, which reach 5 beyond 0 and 100
    // and may also be NaN or infinite.
    for (auto* trim : {&settings.trimEven, &settings.trimOdd}) {
        if (in.ConsumeBool()) {
            for (float& side : *trim) {
                side = pickFloat(in, -5.0f, 105.0f);
            }
        }
    }

    // Small rasters: a narrow column is upscaled to twice the page width before thickening, and
    // larger ones only slow the search down.
    const std::int32_t width = in.ConsumeIntegralInRange(1, 240);
    const std::int32_t height = in.ConsumeIntegralInRange(1, 320);
    const std::int32_t bytesPerPixel = in.ConsumeBool() ? 3 : 1;
    // Up to 7 spare bytes end each row, so code that takes width * bytesPerPixel for the row
    // length reads shifted pixels. For example, 5 pixels of 3 bytes with 2 spare bytes give a
    // stride of 17.
    const std::int32_t stride = width * bytesPerPixel + in.ConsumeIntegralInRange(0, 7);
    const std::int32_t pages = in.ConsumeIntegralInRange(1, 2);
    // White paper with runs of ink taken from the input, so that crops and cuts find content.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * height, 255);
    // This must be the last draw: it empties the provider, and later draws would only return their
    // lower bounds.
    const std::vector<unsigned char> ink = in.ConsumeRemainingBytes<unsigned char>();
    // Without ink the page stays white, and the check also keeps the modulo below from dividing by
    // zero.
    if (!ink.empty()) {
        // The step is 1 to 64, so the loop always advances: an ink byte of 200 gives 200 % 64 = 8
        // and a step of 9, a byte of 0 gives a step of 1.
        for (std::size_t i = 0; i < pixels.size(); i += 1 + ink[i % ink.size()] % 64) {
            // Dividing by 7 lets seven neighbouring positions share one ink byte, which makes
            // short runs of equal value where the steps are small.
            pixels[i] = ink[(i / 7) % ink.size()];
        }
    }

    // Printed before the job starts, so the settings are already on stderr if the job crashes.
    if (std::getenv("TAVRIN_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr,
                     "raster %dx%d x%d stride %d, %d pages; page %dx%d rotation %d filter %d "
                     "thicken %d scale %d stretch %d join %d smart %d split %d crop %d two %d "
                     "padding %d overlap %g trims %g %g %g %g / %g %g %g %g\n",
                     width,
                     height,
                     bytesPerPixel,
                     stride,
                     pages,
                     settings.pageWidth,
                     settings.pageHeight,
                     settings.rotation,
                     settings.filterIndex,
                     settings.thicken,
                     settings.scaleMode,
                     settings.stretch ? 1 : 0,
                     settings.joinPages,
                     settings.smartCut,
                     settings.splitPages,
                     settings.cropSides,
                     settings.twoColumn,
                     settings.joinPadding,
                     static_cast<double>(settings.overlap),
                     static_cast<double>(settings.trimEven[0]),
                     static_cast<double>(settings.trimEven[1]),
                     static_cast<double>(settings.trimEven[2]),
                     static_cast<double>(settings.trimEven[3]),
                     static_cast<double>(settings.trimOdd[0]),
                     static_cast<double>(settings.trimOdd[1]),
                     static_cast<double>(settings.trimOdd[2]),
                     static_cast<double>(settings.trimOdd[3]));
    }
    // The processor delivers from memory and never opens this empty file; it gives the job a path
    // that exists.
    const std::u16string path = fuzzing::writeInput(nullptr, 0, ".raster");
    settings.inputPath = path;
    settings.firstPage = 1;
    settings.lastPage = pages;
    // The pixels are moved away here, so nothing below may read them.
    RasterProcessor processor(path, std::move(pixels), width, height, stride, bytesPerPixel, pages);
    // The callback answers 0 and ignores the finished image. The outcome isn't checked, because
    // refused settings are expected: a crash or a sanitizer report is what counts as a finding.
    runPreviewJob(
        processor,
        settings,
        [](const ConversionSettings&, std::int32_t, std::int32_t, gdImageStruct*) { return 0; });
    return 0;
}
