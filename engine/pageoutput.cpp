#include "engine/pageoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <gd.h>

#include "engine/contents.h"
#include "platform/errorsink.h"

namespace {

struct GdFree
{
    void operator()(void* bytes) const noexcept { gdFree(bytes); }
};
using GdBytes = std::unique_ptr<void, GdFree>;

} // namespace

int greyLevel(int red, int green, int blue)
{
    // The weights are single-precision values; the products and their sum are exact in double,
    // and only the sum is rounded to single precision before the floor. Rounding each float
    // operation instead gives one level less for some colours, (8, 80, 32) among them.
    const double sum = static_cast<double>(0.587f) * green + static_cast<double>(0.299f) * red +
                       static_cast<double>(0.114f) * blue;
    return static_cast<int>(std::floor(static_cast<float>(sum)));
}

void snapPalette(gdImageStruct* image)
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

EncodedPage encodePage(const ConversionSettings& settings,
                       const cimg_library::CImg<unsigned char>& page,
                       std::int32_t outputPageNumber,
                       bool withThumbnail,
                       bool withPng)
{
    EncodedPage encoded;
    const int w = static_cast<int>(page.width());
    const int h = static_cast<int>(page.height());
    encoded.width = w;
    encoded.height = h;
    encoded.image.reset(gdImageCreateTrueColor(w, h));
    if (!encoded.image) {
        encoded.status = reportError(u"Out of memory for a page of %dx%d pixels\n", w, h);
        return encoded;
    }
    const bool rgb = page.spectrum() == 3;
    const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const unsigned char* samples = page.data();
    for (int y = 0; y < h; ++y) {
        // A fresh true-colour image is opaque black with alpha blending on; storing the opaque
        // pixel values directly gives what gdImageSetPixel would, without its per-pixel checks.
        int* target = encoded.image->tpixels[y];
        const unsigned char* red = samples + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int r = red[x];
            int g = r;
            int b = r;
            int grey = r;
            if (rgb) {
                g = red[x + plane];
                b = red[x + 2 * plane];
                grey = greyLevel(r, g, b);
            }
            target[x] =
                settings.grayscale ? grey * 65536 + grey * 256 + grey : r * 65536 + g * 256 + b;
        }
    }
    if (withThumbnail) {
        GdImagePtr thumbnail(gdImageCreateTrueColor(60, 80));
        if (thumbnail) {
            gdImageCopyResized(thumbnail.get(), encoded.image.get(), 0, 0, 0, 0, 60, 80, w, h);
            gdImageTrueColorToPalette(thumbnail.get(), 0, settings.colorCount);
            encoded.thumbnail = std::move(thumbnail);
        }
    }
    if (settings.colorCount != 65536) {
        gdImageTrueColorToPalette(encoded.image.get(), 1, settings.colorCount);
        if (settings.grayscale) {
            snapPalette(encoded.image.get());
        }
    }
    if (withPng) {
        // The buffer must be allowed to grow (free-OK flag 1): without it GD stops at the first
        // 2048 bytes and the PNG comes out truncated.
        gdIOCtx* context = gdNewDynamicCtxEx(2048, nullptr, 1);
        if (context == nullptr) {
            encoded.status =
                reportError(u"Out of memory while encoding page %d\n", outputPageNumber);
            return encoded;
        }
        gdImagePngCtxEx(encoded.image.get(), context, -1);
        int size = 0;
        const GdBytes bytes(gdDPExtractData(context, &size));
        context->gd_free(context);
        const auto* first = static_cast<const unsigned char*>(bytes.get());
        encoded.png.assign(first, first + std::max(size, 0));
    }
    return encoded;
}

void deliverPage(JobContext& job,
                 EncodedPage& encoded,
                 std::int32_t sourcePage,
                 std::int32_t outputPageNumber,
                 const char16_t* label)
{
    if (encoded.status != 0 || !encoded.image) {
        job.setStatus(encoded.status != 0 ? encoded.status : 1);
        return;
    }
    if (!job.thumbnail && encoded.thumbnail) {
        job.thumbnail = std::move(encoded.thumbnail);
    }
    if (job.pageHook) {
        job.setStatus(
            job.pageHook(job.settings, sourcePage, outputPageNumber, encoded.image.get()));
    }
    if (job.outputter) {
        char name[255];
        std::snprintf(name, sizeof name, "page%04d.png", outputPageNumber);
        // The outputter has said why it refused the page (a page limit, a size it cannot hold):
        // the job ends rather than finish a book without it.
        if (job.outputter->addPage(name,
                                   encoded.png.data(),
                                   static_cast<std::int32_t>(encoded.png.size()),
                                   encoded.width,
                                   encoded.height,
                                   label) == 1) {
            job.setStatus(1);
        }
    }
}

void emitPage(JobContext& job,
              const cimg_library::CImg<unsigned char>& page,
              std::int32_t sourcePage,
              std::int32_t outputPageNumber,
              const char16_t* label)
{
    EncodedPage encoded =
        encodePage(job.settings, page, outputPageNumber, !job.thumbnail, job.outputter != nullptr);
    deliverPage(job, encoded, sourcePage, outputPageNumber, label);
}

std::int32_t finishOutput(JobContext& job)
{
    if (job.pageEncoder != nullptr) {
        job.pageEncoder->drain(); // every page handed on is with the outputter first
    }
    if (!job.outputter) {
        return job.currentStatus();
    }
    if (!job.thumbnail) {
        // A job that failed or was cancelled has said so already.
        return job.stopped() ? job.currentStatus()
                             : reportError(u"Error: No pages were generated!\n");
    }
    const ConversionSettings& settings = job.settings;
    // LRF keeps the record's 255-unit texts, "Author" too; the other formats the whole ones.
    const bool lrf = outputFormatOf(settings.outputPath) == OutputFormat::lrf;
    const WholeTexts texts =
        lrf ? WholeTexts{std::u16string(platform::textView(settings.title)),
                         std::u16string(platform::textView(settings.author)),
                         std::u16string(platform::textView(settings.category)),
                         std::u16string(platform::textView(settings.publisher))}
            : bookTexts(settings);
    if (!lrf) {
        // LRF labels its pages as they are added instead.
        static const std::vector<TocEntry> none;
        job.outputter->setContents(resolveContents(
            job.toc != nullptr ? *job.toc : none, job.placements, job.outputPageCount));
    }
    int size = 0;
    GdBytes bytes(gdImagePngPtr(job.thumbnail.get(), &size));
    job.outputter->finish(static_cast<const unsigned char*>(bytes.get()),
                          size,
                          texts.author,
                          texts.title,
                          texts.category,
                          texts.publisher);
    if (job.currentStatus() == 0) {
        job.setStatus(job.outputter->close());
    }
    return job.currentStatus();
}
