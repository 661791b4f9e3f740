#include "engine/scaling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/pagegeometry.h"
#include "engine/textlayer.h"
#include "platform/errorsink.h"
#include "zoom/zoom.h"

namespace {

using Image = cimg_library::CImg<unsigned char>;

// ceil of a size already rounded to single precision, kept within the int32 range so that an
// extreme aspect ratio cannot overflow the conversion (the callers clamp it further).
std::int32_t ceilSize(float value)
{
    const double rounded = std::ceil(static_cast<double>(value));
    if (!(rounded < std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return std::max(static_cast<std::int32_t>(rounded), 1);
}

// How far the minimum reaches before and after a sample along one direction.
struct ErodeReach
{
    int before;
    int after;
};

// For an even n the square reaches one sample further right and down than left and up. CImg's
// erode gives every sample of a line of at most n / 2 + 2 samples the minimum of the whole line,
// not of its own window (a 3-row page strip thickened by 2 turns its last row dark too); a reach
// of the line's length on both sides does the same.
ErodeReach erodeReach(int length, int n)
{
    if (length <= n / 2 + 2) {
        return {length - 1, length - 1};
    }
    return {(n - 1) / 2, n / 2};
}

// Every channel is planar: the minimum runs along the rows into line, then down the columns.
void erodePlane(unsigned char* plane,
                int w,
                int h,
                ErodeReach across,
                ErodeReach down,
                std::vector<unsigned char>& rows)
{
    const int n = across.before + across.after + 1;
    // White (255) beyond the border leaves the minimum to the samples inside it.
    std::vector<unsigned char> padded(static_cast<std::size_t>(w + n - 1), 255);
    rows.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        std::copy_n(plane + static_cast<std::size_t>(y) * w, w, padded.begin() + across.before);
        unsigned char* out = rows.data() + static_cast<std::size_t>(y) * w;
        std::copy_n(padded.begin(), w, out);
        for (int k = 1; k < n; ++k) {
            const unsigned char* in = padded.data() + k;
            for (int x = 0; x < w; ++x) {
                out[x] = std::min(out[x], in[x]);
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        const int first = std::max(y - down.before, 0);
        const int last = std::min(y + down.after, h - 1);
        unsigned char* out = plane + static_cast<std::size_t>(y) * w;
        std::copy_n(rows.data() + static_cast<std::size_t>(first) * w, w, out);
        for (int r = first + 1; r <= last; ++r) {
            const unsigned char* in = rows.data() + static_cast<std::size_t>(r) * w;
            for (int x = 0; x < w; ++x) {
                out[x] = std::min(out[x], in[x]);
            }
        }
    }
}

// A source page alone on a screen, fitted whole within the page and centred on white, its words
// with it. A cover is turned against the page's rotation, so that it stands upright on the
// reader; any other page is turned a quarter when that makes it larger, the other way round from
// a page rotation of -90 so that the two turns do not add up to a half turn. The last row stays
// white, as assembly paints it.
void fitWholeScreen(JobContext& job, Image& image, bool cover, std::vector<PlacedWord>& words)
{
    const ConversionSettings& settings = job.settings;
    const double W = settings.pageWidth;
    const double H = std::max(settings.pageHeight - 1, 1);
    const auto scaleOf = [&](double w, double h) { return std::min(W / w, H / h); };
    if (cover) {
        if (settings.rotation == 90 || settings.rotation == -90 || settings.rotation == 180) {
            const std::int32_t turn = settings.rotation == 180 ? 180 : -settings.rotation;
            rotateWords(words, image.width(), image.height(), turn);
            rotatePage(image, turn);
        }
    } else if (scaleOf(image.height(), image.width()) > scaleOf(image.width(), image.height())) {
        const std::int32_t turn = settings.rotation == -90 ? 90 : -90;
        rotateWords(words, image.width(), image.height(), turn);
        rotatePage(image, turn);
    }
    const double scale = scaleOf(image.width(), image.height());
    const auto newWidth = std::clamp(
        static_cast<std::int32_t>(std::lround(image.width() * scale)), 1, settings.pageWidth);
    const auto newHeight =
        std::clamp(static_cast<std::int32_t>(std::lround(image.height() * scale)),
                   1,
                   static_cast<std::int32_t>(H));
    scaleWords(words, image.width(), image.height(), newWidth, newHeight);
    job.setStatus(resizeImage(image, newWidth, newHeight, settings.filterIndex));
    Image screen(settings.pageWidth, settings.pageHeight, 1, image.spectrum(), 255);
    const std::int32_t x = (settings.pageWidth - newWidth) / 2;
    const std::int32_t y = (static_cast<std::int32_t>(H) - newHeight) / 2;
    for (PlacedWord& word : words) {
        word.left += x;
        word.right += x;
        word.top += y;
        word.bottom += y;
    }
    screen.draw_image(x, y, image);
    image.swap(screen);
}

} // namespace

void erodeImage(Image& image, std::int32_t n)
{
    if (n <= 1 || image.is_empty()) {
        return;
    }
    const ErodeReach across = erodeReach(image.width(), n);
    const ErodeReach down = erodeReach(image.height(), n);
    std::vector<unsigned char> rows;
    for (int c = 0; c < image.spectrum(); ++c) {
        erodePlane(image.data(0, 0, 0, c), image.width(), image.height(), across, down, rows);
    }
}

std::int32_t
resizeImage(Image& image, std::int32_t newWidth, std::int32_t newHeight, std::int32_t filterIndex)
{
    // Out-of-range indexes take the first filter rather than reading past the list.
    const char* filterName =
        filterChoices[filterIndex >= 0 &&
                              filterIndex < static_cast<std::int32_t>(filterChoices.size())
                          ? filterIndex
                          : 0];
    Image resized(newWidth, newHeight, 1, image.spectrum());
    // The resize is done even to the same size: a non-cardinal kernel smooths the copy.
    if (zoom_planar(image.data(),
                    image.width(),
                    image.height(),
                    resized.data(),
                    newWidth,
                    newHeight,
                    image.spectrum(),
                    filterName) != 0) {
        // The resampler has said why on standard error (a memory failure, or a channel count
        // it does not take). The job fails; a white image of the asked size keeps the later
        // stages' sizes right until it winds down.
        const std::int32_t failed = reportError(u"A page image of %dx%d pixels could not be "
                                                u"resampled to %dx%d.\n",
                                                image.width(),
                                                image.height(),
                                                newWidth,
                                                newHeight);
        resized.fill(255);
        image.swap(resized);
        return failed;
    }
    image.swap(resized);
    return 0;
}

StageItem stage1(JobContext& job, StageItem item)
{
    const ConversionSettings& settings = job.settings;
    if (item.reflow.active) {
        return item; // the intake has made its flow
    }
    Image& image = item.image;
    if (image.is_empty()) {
        return item;
    }
    std::int32_t target = 2 * settings.pageWidth;
    if (image.width() < target) {
        std::int32_t newHeight = ceilSize(
            static_cast<float>(static_cast<double>(image.height()) * target / image.width()));
        std::int64_t samples = static_cast<std::int64_t>(target) * newHeight * image.spectrum();
        if (samples > maxStageSamples &&
            (settings.fitWhole || coversFirstScreen(settings, item.key))) {
            // A sliver fitted whole is never shown twice the page width: twice its size on the
            // screen, turned or not, is enough, and keeps the page.
            const double w = image.width();
            const double h = image.height();
            const double W = settings.pageWidth;
            const double H = settings.pageHeight;
            const double scale = 2.0 * std::max(std::min(W / w, H / h), std::min(W / h, H / w));
            target = ceilSize(static_cast<float>(w * std::max(scale, 1.0)));
            newHeight = ceilSize(static_cast<float>(h * std::max(scale, 1.0)));
            samples = static_cast<std::int64_t>(target) * newHeight * image.spectrum();
        }
        if (samples > maxStageSamples) {
            reportError(u"Page %d: its content of %dx%d pixels would grow to %dx%d pixels, which "
                        u"is too large; it is left out.\n",
                        keyPage(settings, item.key),
                        image.width(),
                        image.height(),
                        target,
                        newHeight);
            image.assign();
            return item;
        }
        if (target != image.width() || newHeight != image.height()) {
            scaleWords(item.words, image.width(), image.height(), target, newHeight);
            job.setStatus(resizeImage(image, target, newHeight, settings.filterIndex));
        }
    }
    if (settings.thicken > 1) {
        erodeImage(image, settings.thicken);
    }
    return item;
}

StageItem stage2(JobContext& job, StageItem item)
{
    const ConversionSettings& settings = job.settings;
    Image& image = item.image;
    if (image.is_empty() || item.reflow.active) {
        return item;
    }
    const bool cover = coversFirstScreen(settings, item.key);
    if (settings.fitWhole || cover) {
        fitWholeScreen(job, image, cover, item.words);
        return item;
    }
    const std::int32_t W = settings.pageWidth;
    const std::int32_t H = settings.pageHeight;
    // Every product and quotient is rounded to single precision before its ceiling.
    const auto aspect = static_cast<float>(static_cast<double>(image.height()) / image.width());
    std::int32_t newWidth = W;
    std::int32_t newHeight = ceilSize(static_cast<float>(W) * aspect);
    switch (settings.scaleMode) {
    case 1: // Fit to page
        if (newHeight > H) {
            newHeight = H;
            newWidth = ceilSize(static_cast<float>(H) / aspect);
        }
        break;
    case 2: // Fit to height
        newHeight = H;
        newWidth = ceilSize(static_cast<float>(H) / aspect);
        break;
    case 3: // Fit to 2xheight
        newHeight = 2 * H;
        newWidth = ceilSize(static_cast<float>(2 * H) / aspect);
        break;
    default: // Fit to width
        break;
    }
    // A clamped width keeps its height: a very wide image is squashed sideways.
    newWidth = std::min(newWidth, W);
    if (settings.stretch) {
        newWidth = W;
    }
    scaleWords(item.words, image.width(), image.height(), newWidth, newHeight);
    job.setStatus(resizeImage(image, newWidth, newHeight, settings.filterIndex));
    if (newWidth < W) {
        Image widened(W, newHeight, 1, image.spectrum(), 255);
        widened.draw_image(0, 0, 0, 0, image);
        image.swap(widened);
    }
    return item;
}

// Quarter and half turns as CImg's rotate makes them (90 is clockwise), copied in square tiles
// so that reading down the source columns stays in the cache.
void rotatePage(cimg_library::CImg<unsigned char>& page, std::int32_t rotation)
{
    if (rotation != 90 && rotation != -90) {
        if (rotation != 0) {
            page.rotate(static_cast<float>(rotation));
        }
        return;
    }
    const int w = page.width();
    const int h = page.height();
    cimg_library::CImg<unsigned char> turned(h, w, 1, page.spectrum());
    constexpr int tile = 32;
    for (int c = 0; c < page.spectrum(); ++c) {
        const unsigned char* source = page.data(0, 0, 0, c);
        unsigned char* target = turned.data(0, 0, 0, c);
        for (int ty = 0; ty < w; ty += tile) {
            for (int tx = 0; tx < h; tx += tile) {
                for (int y = ty; y < std::min(ty + tile, w); ++y) {
                    unsigned char* row = target + static_cast<std::size_t>(y) * h;
                    for (int x = tx; x < std::min(tx + tile, h); ++x) {
                        // Target (x, y) comes from source (y, h-1-x) for 90, (w-1-y, x) for -90.
                        row[x] = rotation == 90
                                     ? source[static_cast<std::size_t>(h - 1 - x) * w + y]
                                     : source[static_cast<std::size_t>(x) * w + (w - 1 - y)];
                    }
                }
            }
        }
    }
    page.swap(turned);
}
