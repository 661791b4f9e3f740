#include "engine/pageoutput.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <gd.h>

#include "engine/jobrunner.h"
#include "platform/errorsink.h"

namespace {

struct GdFree
{
    void operator()(void* bytes) const noexcept { gdFree(bytes); }
};
using GdBytes = std::unique_ptr<void, GdFree>;

// Grey levels below 15 turn black and above 240 white.
void snapPalette(gdImagePtr image)
{
    for (int i = 0; i < gdImageColorsTotal(image); ++i) {
        const int r = gdImageRed(image, i);
        const int g = gdImageGreen(image, i);
        const int b = gdImageBlue(image, i);
        const int s = r * r + g * g + b * b;
        if (s < 675) {
            image->red[i] = image->green[i] = image->blue[i] = 0;
        } else if (s > 172800) {
            image->red[i] = image->green[i] = image->blue[i] = 255;
        }
    }
}

} // namespace

void emitPage(const cimg_library::CImg<unsigned char>& page,
              std::int32_t sourcePage,
              std::int32_t outputPageNumber,
              const char16_t* label)
{
    JobContext& job = *currentJob;
    const ConversionSettings& settings = job.settings;
    const int w = static_cast<int>(page.width());
    const int h = static_cast<int>(page.height());
    GdImagePtr image(gdImageCreateTrueColor(w, h));
    if (!image) {
        setJobStatus(reportError(u"Out of memory for a page of %dx%d pixels\n", w, h));
        return;
    }
    const bool rgb = page.spectrum() == 3;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r = page(x, y, 0, 0);
            int g = r;
            int b = r;
            int grey = r;
            if (rgb) {
                g = page(x, y, 0, 1);
                b = page(x, y, 0, 2);
                const float sum = 0.587f * static_cast<float>(g) + 0.299f * static_cast<float>(r) +
                                  0.114f * static_cast<float>(b);
                grey = static_cast<int>(std::floor(sum));
            }
            const int value =
                settings.grayscale ? grey * 65536 + grey * 256 + grey : r * 65536 + g * 256 + b;
            gdImageSetPixel(image.get(), x, y, value);
        }
    }
    if (!job.thumbnail) {
        GdImagePtr thumbnail(gdImageCreateTrueColor(60, 80));
        if (thumbnail) {
            gdImageCopyResized(thumbnail.get(), image.get(), 0, 0, 0, 0, 60, 80, w, h);
            gdImageTrueColorToPalette(thumbnail.get(), 0, settings.colorCount);
            job.thumbnail = std::move(thumbnail);
        }
    }
    if (settings.colorCount != 65536) {
        gdImageTrueColorToPalette(image.get(), 1, settings.colorCount);
        if (settings.grayscale) {
            snapPalette(image.get());
        }
    }
    if (job.pageHook) {
        setJobStatus(job.pageHook(settings, sourcePage, outputPageNumber, image.get()));
    }
    if (job.outputter) {
        gdIOCtx* context = gdNewDynamicCtxEx(2048, nullptr, 0);
        if (context == nullptr) {
            setJobStatus(reportError(u"Out of memory while encoding page %d\n", outputPageNumber));
            return;
        }
        gdImagePngCtxEx(image.get(), context, -1);
        int size = 0;
        GdBytes bytes(gdDPExtractData(context, &size));
        context->gd_free(context);
        char name[255];
        std::snprintf(name, sizeof name, "page%04d.png", outputPageNumber);
        job.outputter->addPage(
            name, static_cast<const unsigned char*>(bytes.get()), size, w, h, label);
    }
}

std::int32_t finishOutput()
{
    JobContext& job = *currentJob;
    if (!job.outputter) {
        return jobStatus.load();
    }
    if (!job.thumbnail) {
        return reportError(u"Error: No pages were generated!\n");
    }
    int size = 0;
    GdBytes bytes(gdImagePngPtr(job.thumbnail.get(), &size));
    const ConversionSettings& settings = job.settings;
    job.outputter->finish(static_cast<const unsigned char*>(bytes.get()),
                          size,
                          platform::textView(settings.author),
                          platform::textView(settings.title),
                          platform::textView(settings.category),
                          platform::textView(settings.publisher));
    if (jobStatus.load() == 0) {
        setJobStatus(job.outputter->close());
    }
    return jobStatus.load();
}
