#include "input/picturedecoder.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <gd.h>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

enum class PictureKind
{
    none,
    gif,
    png,
    jpeg,
};

PictureKind pictureKind(std::string_view name)
{
    const auto has = [name](std::string_view marker) {
        return name.find(marker) != std::string_view::npos;
    };
    // The order of the tests decides, not the place in the name: "a.png.gif" and "a.gif.png"
    // are both GIF.
    if (has(".gif")) {
        return PictureKind::gif;
    }
    if (has(".png")) {
        return PictureKind::png;
    }
    if (has(".jpg") || has(".jpeg")) {
        return PictureKind::jpeg;
    }
    return PictureKind::none;
}

struct Dimensions
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

std::uint32_t bigEndian16(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 8) | p[1];
}

std::uint32_t bigEndian32(const unsigned char* p)
{
    return (bigEndian16(p) << 16) | bigEndian16(p + 2);
}

std::optional<Dimensions> pngDimensions(const unsigned char* data, std::size_t size)
{
    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 24 || !std::equal(std::begin(signature), std::end(signature), data) ||
        !std::equal(data + 12, data + 16, "IHDR")) {
        return std::nullopt;
    }
    return Dimensions{bigEndian32(data + 16), bigEndian32(data + 20)};
}

std::optional<Dimensions> gifDimensions(const unsigned char* data, std::size_t size)
{
    if (size < 10 || !std::equal(data, data + 4, "GIF8")) {
        return std::nullopt;
    }
    // GD refuses frames that leave the logical screen, so the screen bounds the image.
    return Dimensions{std::uint32_t{data[6]} | (std::uint32_t{data[7]} << 8),
                      std::uint32_t{data[8]} | (std::uint32_t{data[9]} << 8)};
}

std::optional<Dimensions> jpegDimensions(const unsigned char* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return std::nullopt;
    }
    // Walks the markers as the decoder does: garbage before a marker is skipped, fill bytes
    // 0xFF are skipped, the frame header must come before the first scan.
    std::size_t pos = 2;
    for (;;) {
        while (pos < size && data[pos] != 0xFF) {
            ++pos;
        }
        while (pos < size && data[pos] == 0xFF) {
            ++pos;
        }
        if (pos >= size) {
            return std::nullopt;
        }
        const unsigned char marker = data[pos];
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (size - pos < 8) {
                return std::nullopt;
            }
            return Dimensions{bigEndian16(data + pos + 6), bigEndian16(data + pos + 4)};
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return std::nullopt;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            ++pos;
            continue;
        }
        if (size - pos < 3) {
            return std::nullopt;
        }
        const std::uint32_t length = bigEndian16(data + pos + 1);
        if (length < 2) {
            return std::nullopt;
        }
        pos += 1 + length;
    }
}

struct GdImageDestroy
{
    void operator()(gdImage* image) const noexcept { gdImageDestroy(image); }
};
using GdImage = std::unique_ptr<gdImage, GdImageDestroy>;

GdImage decode(PictureKind kind, const unsigned char* data, std::size_t size)
{
    // The dynamic context only reads the data it is given when its free flag is 0.
    gdIOCtx* context =
        gdNewDynamicCtxEx(static_cast<int>(size), const_cast<unsigned char*>(data), 0);
    if (context == nullptr) {
        return nullptr;
    }
    gdImage* image = nullptr;
    switch (kind) {
    case PictureKind::gif:
        image = gdImageCreateFromGifCtx(context);
        break;
    case PictureKind::png:
        image = gdImageCreateFromPngCtx(context);
        break;
    case PictureKind::jpeg:
        image = gdImageCreateFromJpegCtx(context);
        break;
    case PictureKind::none:
        break;
    }
    context->gd_free(context);
    return GdImage(image);
}

std::int32_t reportUnrecognized(std::string_view name)
{
    const std::u16string text = platform::fromUtf8(name);
    reportError(u"Could not recognize image format of file: %s\n", text.c_str());
    return 0;
}

// floor(0.587 G + 0.299 R + 0.114 B) with single-precision weights: the products add up exactly
// in double precision and the sum is rounded to single precision before the floor, so white
// stays 255.
unsigned char greyOf(int red, int green, int blue)
{
    constexpr double redWeight = 0.299f;
    constexpr double greenWeight = 0.587f;
    constexpr double blueWeight = 0.114f;
    const double sum = greenWeight * green + redWeight * red + blueWeight * blue;
    return static_cast<unsigned char>(static_cast<float>(sum));
}

} // namespace

std::string entryName(std::string_view stored)
{
    const std::string_view name = stored.substr(0, stored.find('\0'));
    return std::string(name.substr(0, 254));
}

bool isPictureEntry(std::string_view name, std::uint64_t uncompressedSize)
{
    return uncompressedSize != 0 && pictureKind(name) != PictureKind::none;
}

void sortEntries(std::vector<ArchiveEntry>& entries)
{
    // std::string compares its bytes as unsigned char, which is the order wanted; stable so equal
    // names keep their archive order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.name < b.name;
    });
}

std::int32_t reportEntryTooLarge(std::string_view name, std::uint64_t uncompressedSize)
{
    const std::u16string text = platform::fromUtf8(name);
    reportError(u"Skipped %s: its %llu bytes exceed the limit of %llu bytes\n",
                text.c_str(),
                static_cast<unsigned long long>(uncompressedSize),
                static_cast<unsigned long long>(maxEntryBytes));
    return 0;
}

std::int32_t deliverPicture(const unsigned char* data,
                            std::size_t size,
                            std::string_view name,
                            std::int32_t page,
                            const PageSink& sink,
                            bool grayscale)
{
    const PictureKind kind = pictureKind(name);
    std::optional<Dimensions> declared;
    switch (kind) {
    case PictureKind::gif:
        declared = gifDimensions(data, size);
        break;
    case PictureKind::png:
        declared = pngDimensions(data, size);
        break;
    case PictureKind::jpeg:
        declared = jpegDimensions(data, size);
        break;
    case PictureKind::none:
        break;
    }
    // GD allocates whatever size the header declares before it reads a single pixel, so the
    // header is read here first; data without a readable header would not decode anyway.
    if (size > maxEntryBytes) {
        return reportEntryTooLarge(name, size);
    }
    if (!declared) {
        return reportUnrecognized(name);
    }
    if (declared->width * declared->height > maxPicturePixels) {
        const std::u16string text = platform::fromUtf8(name);
        reportError(u"Skipped %s: its %llu x %llu pixels exceed the limit of %llu pixels\n",
                    text.c_str(),
                    static_cast<unsigned long long>(declared->width),
                    static_cast<unsigned long long>(declared->height),
                    static_cast<unsigned long long>(maxPicturePixels));
        return 0;
    }
    const GdImage image = decode(kind, data, size);
    if (!image) {
        return reportUnrecognized(name);
    }

    const int width = gdImageSX(image.get());
    const int height = gdImageSY(image.get());
    const int bytesPerPixel = grayscale ? 1 : 3;
    std::vector<unsigned char> raster(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height) * bytesPerPixel);
    unsigned char* out = raster.data();
    const bool trueColor = gdImageTrueColor(image.get()) != 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int red;
            int green;
            int blue;
            if (trueColor) {
                const int pixel = image->tpixels[y][x];
                red = (pixel >> 16) & 0xFF;
                green = (pixel >> 8) & 0xFF;
                blue = pixel & 0xFF;
            } else {
                const unsigned char index = image->pixels[y][x];
                red = image->red[index];
                green = image->green[index];
                blue = image->blue[index];
            }
            if (grayscale) {
                *out++ = greyOf(red, green, blue);
            } else {
                *out++ = static_cast<unsigned char>(red);
                *out++ = static_cast<unsigned char>(green);
                *out++ = static_cast<unsigned char>(blue);
            }
        }
    }
    return sink(page, raster.data(), width, height, width * bytesPerPixel, bytesPerPixel);
}
