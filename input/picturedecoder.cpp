#include "input/picturedecoder.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <gd.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

enum class PictureKind
{
    none,
    gif,
    png,
    jpeg,
    webp,
};

// Changes A to Z alone, whatever the locale, so the bytes of a UTF-8 name outside ASCII pass
// through unchanged.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Searches a lowered copy of the name, so "A.JPG" counts too. The marker may stand anywhere, not
// just at the end: "page.jpg.bak" is taken as JPEG.
PictureKind pictureKind(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    const auto has = [&lower](std::string_view marker) {
        return lower.find(marker) != std::string::npos;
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
    if (has(".webp")) {
        return PictureKind::webp;
    }
    return PictureKind::none;
}

// 64 bits wide because the headers can declare 32-bit sides: the product of two such sides still
// fits, so the pixel limit is compared with the true count.
struct Dimensions
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The first byte is the high one: 0x01 0x40 gives 256 + 64 = 320. The caller must have checked
// that both bytes exist.
std::uint32_t bigEndian16(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 8) | p[1];
}

std::uint32_t bigEndian32(const unsigned char* p)
{
    return (bigEndian16(p) << 16) | bigEndian16(p + 2);
}

// The signature takes 8 bytes and the first chunk's length 4, so its type stands at 12, the width
// at 16 and the height at 20. That is why 24 bytes are the least that can be read.
std::optional<Dimensions> pngDimensions(const unsigned char* data, std::size_t size)
{
    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 24 || !std::equal(std::begin(signature), std::end(signature), data) ||
        !std::equal(data + 12, data + 16, "IHDR")) {
        return std::nullopt;
    }
    return Dimensions{bigEndian32(data + 16), bigEndian32(data + 20)};
}

// The screen size follows the 6-byte signature and version, low byte first, unlike PNG and JPEG:
// 0x40 0x01 is 320 here as well. Testing just "GIF8" accepts both 87a and 89a files.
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
        // Both loops stop at the end of the data, so a segment length that pointed past it ends in
        // the test below, and the subtractions size - pos further down can't wrap.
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
        // The frame headers share their range with three markers that carry no picture size: 0xC4,
        // 0xC8 and 0xCC. Reading one of those as a frame would give a meaningless width and
        // height.
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // Counted from the marker byte: two bytes of length, one of precision, then the height
            // at 4 and the width at 6, so 8 bytes must be left.
            if (size - pos < 8) {
                return std::nullopt;
            }
            return Dimensions{bigEndian16(data + pos + 6), bigEndian16(data + pos + 4)};
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return std::nullopt;
        }
        // These markers stand alone without a length; reading one would take the following bytes
        // for a size and jump to a wrong place.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            ++pos;
            continue;
        }
        if (size - pos < 3) {
            return std::nullopt;
        }
        const std::uint32_t length = bigEndian16(data + pos + 1);
        // The length counts its own two bytes, so a smaller value is invalid.
        if (length < 2) {
            return std::nullopt;
        }
        // Moves past the marker byte and the segment. With the marker at 3 and a length of 16, pos
        // becomes 20, where the next 0xFF is expected.
        pos += 1 + length;
    }
}

std::optional<Dimensions> webpDimensions(const unsigned char* data, std::size_t size)
{
    // Reads the headers only; nothing is allocated for the pixels.
    int width = 0;
    int height = 0;
    if (WebPGetInfo(data, size, &width, &height) == 0) {
        return std::nullopt;
    }
    return Dimensions{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

struct AnimationDelete
{
    void operator()(WebPAnimDecoder* decoder) const noexcept { WebPAnimDecoderDelete(decoder); }
};

// The picture as RGBA rows of width x height, the size its headers declared; an animation is
// its first frame as it is shown, put on the canvas. False when it does not decode.
bool decodeWebp(const unsigned char* data,
                std::size_t size,
                int width,
                int height,
                std::vector<unsigned char>& rgba)
{
    rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
        return false;
    }
    if (features.has_animation == 0) {
        return WebPDecodeRGBAInto(data, size, rgba.data(), rgba.size(), width * 4) != nullptr;
    }
    WebPAnimDecoderOptions options;
    if (WebPAnimDecoderOptionsInit(&options) == 0) {
        return false;
    }
    options.color_mode = MODE_RGBA;
    const WebPData whole{data, size};
    const std::unique_ptr<WebPAnimDecoder, AnimationDelete> decoder(
        WebPAnimDecoderNew(&whole, &options));
    WebPAnimInfo info{};
    if (!decoder || WebPAnimDecoderGetInfo(decoder.get(), &info) == 0 ||
        info.canvas_width != static_cast<std::uint32_t>(width) ||
        info.canvas_height != static_cast<std::uint32_t>(height)) {
        return false;
    }
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) == 0 || frame == nullptr) {
        return false;
    }
    std::copy(frame, frame + rgba.size(), rgba.begin());
    return true;
}

// Lets a unique_ptr own a GD image, so it is freed on each way out of deliverPicture, also when
// the sink throws.
struct GdImageDestroy
{
    void operator()(gdImage* image) const noexcept { gdImageDestroy(image); }
};
using GdImage = std::unique_ptr<gdImage, GdImageDestroy>;

// Null when GD can't decode the data, and for webp and none, which have no GD call here. The data
// must stay valid during the call; the finished image no longer needs it.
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
    case PictureKind::webp:
    case PictureKind::none:
        break;
    }
    // Frees the context alone; the caller keeps the data.
    context->gd_free(context);
    return GdImage(image);
}

// Returns 0, as a sink does to go on, so one bad picture doesn't end the whole job.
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
    // The cast drops the fraction: pure red gives 76.245 and so 76, pure green 149.685 and so 149.
    return static_cast<unsigned char>(static_cast<float>(sum));
}

// A sample of opacity (255 - transparency) put on white: opaque samples stay exactly as they
// are, fully transparent ones become white. transparency runs from 0 (opaque) to most.
int onWhite(int sample, int transparency, int most)
{
    // Adding most / 2 rounds to the nearest value instead of down. Black at transparency 64 of 127
    // gives (0 + 16320 + 63) / 127 = 129.
    return (sample * (most - transparency) + 255 * transparency + most / 2) / most;
}

// The picture's pixels, top row first, as grey or RGB; pixel(x, y, red, green, blue) reads one
// pixel already on white.
template <typename PixelReader>
std::vector<unsigned char> rasterOf(int width, int height, bool grayscale, const PixelReader& pixel)
{
    // The rows follow each other without padding, so the row stride handed to the sink is width *
    // bytesPerPixel.
    const int bytesPerPixel = grayscale ? 1 : 3;
    std::vector<unsigned char> raster(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height) * bytesPerPixel);
    unsigned char* out = raster.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int red;
            int green;
            int blue;
            pixel(x, y, red, green, blue);
            if (grayscale) {
                *out++ = greyOf(red, green, blue);
            } else {
                *out++ = static_cast<unsigned char>(red);
                *out++ = static_cast<unsigned char>(green);
                *out++ = static_cast<unsigned char>(blue);
            }
        }
    }
    return raster;
}

// Compares digit runs by value: without leading zeros, the longer run is the larger number.
int compareNumbers(std::string_view a, std::string_view b)
{
    // A run of zeros alone becomes empty, which makes "0" and "000" equal and smaller than any
    // other number.
    const auto significant = [](std::string_view run) {
        const auto first = run.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : run.substr(first);
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    // At equal length the order of the digits is the order of the numbers. Nothing is converted to
    // an integer, so a run of any length can't overflow.
    return a.compare(b);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Made once and kept for the program's life, like the library's own tables; C.UTF-8 comes with
// the C library, so only a system without it keeps the program's locale.
locale_t utf8Locale()
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return utf8;
}

} // namespace

Utf8NamesScope::Utf8NamesScope()
{
    if (const locale_t utf8 = utf8Locale(); utf8 != nullptr) {
        previous = uselocale(utf8);
    }
}

Utf8NamesScope::~Utf8NamesScope()
{
    if (previous != nullptr) {
        uselocale(previous);
    }
}

std::string entryName(std::string_view stored)
{
    return std::string(stored.substr(0, stored.find('\0')));
}

// Entries without data, such as folders, are no pages. Neither are the companion files macOS adds
// to archives: "album/._01.jpg" has a picture's ending but holds no picture.
bool isPictureEntry(std::string_view name, std::uint64_t uncompressedSize)
{
    const auto slash = name.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const bool resourceFork = name.substr(0, 9) == "__MACOSX/" ||
                              name.find("/__MACOSX/") != std::string_view::npos ||
                              file.substr(0, 2) == "._";
    return uncompressedSize != 0 && !resourceFork && pictureKind(name) != PictureKind::none;
}

// Orders names as a reader would: "page2.jpg" comes before "page10.jpg", because 2 is less than 10
// although '2' is greater than '1'. Letters are compared without case.
bool naturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Runs are measured separately and each index moves past its own, since equal numbers
            // may differ in length, as "01" and "1" do.
            const std::size_t runA = std::find_if_not(a.begin() + i, a.end(), isDigit) - a.begin();
            const std::size_t runB = std::find_if_not(b.begin() + j, b.end(), isDigit) - b.begin();
            const int order = compareNumbers(a.substr(i, runA - i), b.substr(j, runB - j));
            if (order != 0) {
                return order < 0;
            }
            i = runA;
            j = runB;
            continue;
        }
        // As unsigned values, bytes above 127 sort after ASCII; a signed char would put them
        // first.
        const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(lowerAscii(b[j]));
        if (x != y) {
            return x < y;
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        return j < b.size(); // the name that ran out first sorts first
    }
    // Reached when the names differ at most in case or leading zeros. The plain byte order then
    // decides, "a01" before "a1", so just identical names count as equal and the result doesn't
    // depend on the archive's order.
    return a < b;
}

void sortEntries(std::vector<ArchiveEntry>& entries, PageOrder order)
{
    // std::string compares its bytes as unsigned char, which is the byte order wanted; stable so
    // equal names keep their archive order.
    if (order == PageOrder::natural) {
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return naturalLess(a.name, b.name);
        });
        return;
    }
    // Here "page10" comes before "page2", and capitals before small letters.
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
    case PictureKind::webp:
        declared = webpDimensions(data, size);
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
    const int bytesPerPixel = grayscale ? 1 : 3;
    if (kind == PictureKind::webp) {
        const auto width = static_cast<int>(declared->width);
        const auto height = static_cast<int>(declared->height);
        std::vector<unsigned char> rgba;
        if (!decodeWebp(data, size, width, height, rgba)) {
            return reportUnrecognized(name);
        }
        const auto raster =
            rasterOf(width, height, grayscale, [&](int x, int y, int& r, int& g, int& b) {
                const unsigned char* p =
                    rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                const int transparency = 255 - p[3];
                r = onWhite(p[0], transparency, 255);
                g = onWhite(p[1], transparency, 255);
                b = onWhite(p[2], transparency, 255);
            });
        return sink(page, raster.data(), width, height, width * bytesPerPixel, bytesPerPixel);
    }
    const GdImage image = decode(kind, data, size);
    if (!image) {
        return reportUnrecognized(name);
    }

    const int width = gdImageSX(image.get());
    const int height = gdImageSY(image.get());
    const gdImage& picture = *image;
    const bool trueColor = gdImageTrueColor(image.get()) != 0;
    const int transparentIndex = gdImageGetTransparent(image.get());
    // GD keeps opacity as 0 (opaque) to 127 (transparent): PNG alpha, a PNG palette's alpha and
    // a GIF's transparent colour.
    const auto raster =
        rasterOf(width, height, grayscale, [&](int x, int y, int& r, int& g, int& b) {
            int transparency;
            if (trueColor) {
                const int pixel = picture.tpixels[y][x];
                r = (pixel >> 16) & 0xFF;
                g = (pixel >> 8) & 0xFF;
                b = pixel & 0xFF;
                transparency = (pixel >> 24) & 0x7F;
            } else {
                const unsigned char index = picture.pixels[y][x];
                r = picture.red[index];
                g = picture.green[index];
                b = picture.blue[index];
                transparency =
                    index == transparentIndex ? gdAlphaTransparent : picture.alpha[index];
            }
            if (transparency != 0) {
                r = onWhite(r, transparency, gdAlphaTransparent);
                g = onWhite(g, transparency, gdAlphaTransparent);
                b = onWhite(b, transparency, gdAlphaTransparent);
            }
        });
    return sink(page, raster.data(), width, height, width * bytesPerPixel, bytesPerPixel);
}
