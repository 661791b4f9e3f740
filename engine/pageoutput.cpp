#include "engine/pageoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gd.h>

#include "engine/contents.h"
#include "engine/scaling.h"
#include "engine/textlayer.h"
#include "platform/errorsink.h"

namespace {

struct GdFree
{
    void operator()(void* bytes) const noexcept { gdFree(bytes); }
};
using GdBytes = std::unique_ptr<void, GdFree>;

// A light peak is the page's paper when this share of its samples lies within 4 levels of it: a
// photograph's brightest tones spread too widely to be whitened as paper.
constexpr std::uint64_t paperShareDivisor = 8;
// Paper is sought among the samples from here up, ink among those up to inkHighest.
constexpr int paperLowest = 160;
constexpr int inkHighest = 96;

// The most frequent sample from lo to hi (the darker one on a tie), or -1 when none occurs.
int peakOf(const std::array<std::uint64_t, 256>& histogram, int lo, int hi)
{
    int peak = -1;
    for (int v = lo; v <= hi; ++v) {
        if (histogram[v] > 0 && (peak < 0 || histogram[v] > histogram[peak])) {
            peak = v;
        }
    }
    return peak;
}

// The grey PNG page of a palette image made from grey samples already mapped to palette
// indices.
GdImagePtr paletteImage(const std::vector<unsigned char>& indices,
                        int w,
                        int h,
                        const std::vector<int>& levels)
{
    GdImagePtr image(gdImageCreate(w, h));
    if (!image) {
        return image;
    }
    for (const int level : levels) {
        gdImageColorAllocate(image.get(), level, level, level);
    }
    for (int y = 0; y < h; ++y) {
        std::memcpy(image->pixels[y],
                    indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                    static_cast<std::size_t>(w));
    }
    return image;
}

} // namespace

std::vector<int> einkLevels(std::int32_t colorCount)
{
    const int count = std::clamp<int>(colorCount, 2, 16);
    std::vector<int> levels;
    for (int k = 0; k < count; ++k) {
        levels.push_back(17 * static_cast<int>(std::lround(15.0 * k / (count - 1))));
    }
    return levels;
}

std::array<unsigned char, 256> einkMap(const std::array<std::uint64_t, 256>& histogram,
                                       const std::vector<int>& levels)
{
    std::uint64_t total = 0;
    for (const std::uint64_t count : histogram) {
        total += count;
    }
    int paper = 256; // none: no sample is raised to white
    int ink = -1;    // none: none is lowered to black
    const int light = peakOf(histogram, paperLowest, 255);
    if (light >= 0) {
        std::uint64_t near = 0;
        for (int v = std::max(paperLowest, light - 4); v <= std::min(255, light + 4); ++v) {
            near += histogram[v];
        }
        if (near * paperShareDivisor >= total) {
            // The paper's darker flank (a scan's noise) whitens with it, down to where the peak
            // has fallen to a quarter.
            paper = light;
            while (paper > paperLowest && histogram[paper - 1] * 4 >= histogram[light]) {
                --paper;
            }
            // Ink is only what is dark against paper: a page of one dark grey stays grey.
            const int dark = peakOf(histogram, 0, inkHighest);
            if (dark >= 0) {
                ink = dark;
                while (ink < inkHighest && histogram[ink + 1] * 2 >= histogram[dark]) {
                    ++ink;
                }
            }
        }
    }
    const double low = ink < 0 ? 0.0 : ink;
    const double high = paper > 255 ? 255.0 : paper;
    std::array<unsigned char, 256> map{};
    for (int v = 0; v < 256; ++v) {
        double stretched = 255.0;
        if (v <= ink) {
            stretched = 0.0;
        } else if (v < paper) {
            stretched = high > low ? (v - low) * 255.0 / (high - low) : v;
        }
        // The nearest level: no dither, so that text edges stay clean.
        std::size_t best = 0;
        for (std::size_t i = 1; i < levels.size(); ++i) {
            if (std::abs(levels[i] - stretched) < std::abs(levels[best] - stretched)) {
                best = i;
            }
        }
        map[v] = static_cast<unsigned char>(best);
    }
    return map;
}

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
    const bool rgb = page.spectrum() == 3;
    const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const unsigned char* samples = page.data();
    // Colour pages keep a palette of their own: e-ink's levels are grey.
    const bool eink =
        settings.palette == PaletteMode::eink && settings.grayscale && settings.colorCount != 65536;
    if (eink) {
        std::vector<unsigned char> greys(plane);
        std::array<std::uint64_t, 256> histogram{};
        for (std::size_t i = 0; i < plane; ++i) {
            greys[i] = static_cast<unsigned char>(
                rgb ? greyLevel(samples[i], samples[i + plane], samples[i + 2 * plane])
                    : samples[i]);
            ++histogram[greys[i]];
        }
        const std::vector<int> levels = einkLevels(settings.colorCount);
        const std::array<unsigned char, 256> map = einkMap(histogram, levels);
        for (unsigned char& grey : greys) {
            grey = map[grey];
        }
        encoded.image = paletteImage(greys, w, h, levels);
    } else {
        encoded.image.reset(gdImageCreateTrueColor(w, h));
    }
    if (!encoded.image) {
        encoded.status = reportError(u"Out of memory for a page of %dx%d pixels\n", w, h);
        return encoded;
    }
    for (int y = 0; y < h && !eink; ++y) {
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
    if (settings.colorCount != 65536 && !eink) {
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
        // Words may have been read for other ends (running heads, reflow): only a text layer
        // that was asked for puts them in the book.
        if (job.settings.textLayer && !encoded.words.empty()) {
            job.outputter->setPageWords(std::move(encoded.words));
        }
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
              const char16_t* label,
              std::vector<PlacedWord> words)
{
    EncodedPage encoded =
        encodePage(job.settings, page, outputPageNumber, !job.thumbnail, job.outputter != nullptr);
    encoded.words = std::move(words);
    deliverPage(job, encoded, sourcePage, outputPageNumber, label);
}

void emitPages(JobContext& job, std::vector<FinishedPage> pages)
{
    for (FinishedPage& page : pages) {
        // A page the hook refused, or a cancel, ends the book: nothing is written after it.
        if (job.stopped()) {
            return;
        }
        rotateWords(page.words, page.image.width(), page.image.height(), job.settings.rotation);
        rotatePage(page.image, job.settings.rotation);
        emitPage(job,
                 page.image,
                 page.sourcePage,
                 page.outputPageNumber,
                 page.label,
                 std::move(page.words));
        page.image.assign();
    }
}

std::int32_t finishOutput(JobContext& job)
{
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
        const std::int32_t closed = job.outputter->close();
        job.outputCommitted = closed == 0;
        job.setStatus(closed);
    }
    return job.currentStatus();
}
