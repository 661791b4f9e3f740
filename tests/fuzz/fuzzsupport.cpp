/*
 * Turns fuzz input into files and texts for the processors and book writers, and checks what comes
 * back. writeInput stores raw bytes for a reader, and checkingSink inspects the rasters rendered
 * from them. On the writing side hostileBook draws the texts, addHostilePages adds pages made by
 * greyPng, and xmlSafeUtf8 judges document bytes. The sink aborts through broken, while
 * xmlSafeUtf8 and addHostilePages return false and leave the verdict to the caller. The message
 * count and the temporary paths are statics, so they carry over from one input to the next.
 */
#include "tests/fuzz/fuzzsupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>
#include <zlib.h>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace fuzzing {
namespace {

// Counts over the whole process and is never reset, so a single input's messages are the
// difference of two readings. Atomic, so that messages from several threads are all counted.
std::atomic<std::uint64_t> messageCount{0};

struct CountingSink : platform::ErrorSink
{
    void show(std::u16string_view message) override
    {
        ++messageCount;
        // The variable only has to exist; even an empty value turns the printing on.
        if (std::getenv("TAVRIN_FUZZ_VERBOSE") != nullptr) {
            std::fprintf(stderr, "message: %s\n", platform::toUtf8(message).c_str());
        }
    }
};

// PNG stores its numbers with the highest byte first: 60 becomes 00 00 00 3C.
void appendBigEndian32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The length counts the data alone, but the checksum covers the type and the data, hence the
// joined string. An empty chunk such as IEND has length 0 and still a checksum over its four type
// letters.
void appendChunk(std::string& png, const char* type, const std::string& data)
{
    appendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    appendBigEndian32(png,
                      static_cast<std::uint32_t>(crc32(0,
                                                       reinterpret_cast<const Bytef*>(typed.data()),
                                                       static_cast<uInt>(typed.size()))));
}

} // namespace

void broken(const char* what)
{
    std::fprintf(stderr, "contract broken: %s\n", what);
    // abort runs no static destructors, so the temporary files of the failing input stay on disk.
    std::abort();
}

std::u16string hostileText(FuzzedDataProvider& in)
{
    static constexpr char16_t special[] = {
        0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFD, 0xFFFE, 0xFFFF, 0xFEFF, 0xFFFE,
        0x0000, 0x0001, 0x0009, 0x000A, 0x000D, 0x001B, 0x001F, 0x007F, 0x0080,
        0x0085, 0x009F, 0x00A0, 0x00AD, 0x2028, 0x202E, u'&',   u'<',   u'>',
        u'"',   u'\'',  u'(',   u')',   u'\\',  u']',   u'%',   u'#',   u'/',
    };
    std::u16string text;
    const auto units = in.ConsumeIntegralInRange<std::size_t>(0, 48);
    // Without the test for remaining bytes, an exhausted input would go on adding the first
    // special unit, since the provider then returns the lower bound of each range.
    for (std::size_t i = 0; i < units && in.remaining_bytes() > 0; ++i) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            text += special[in.ConsumeIntegralInRange<std::size_t>(0, std::size(special) - 1)];
            break;
        case 1:
            text += in.ConsumeIntegral<char16_t>();
            break;
        case 2: { // a whole pair, so that valid characters beyond the BMP come too
            // U+1F600, for example, leaves 0xF600: its upper ten bits 0x3D give 0xD83D and its
            // lower ten bits 0x200 give 0xDE00.
            const auto c = in.ConsumeIntegralInRange<char32_t>(0x10000, 0x10FFFF) - 0x10000;
            text += static_cast<char16_t>(0xD800 + (c >> 10));
            text += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            break;
        }
        default:
            text += static_cast<char16_t>(in.ConsumeIntegralInRange(0x20, 0x7E));
        }
    }
    // Rarely: a huge text takes the writers' whole time, and one in a run is enough to find
    // what only size breaks.
    if (!text.empty() && in.ConsumeIntegralInRange(0, 63) == 0) {
        // The division caps the result at 262,144 units: a text of 48 units is repeated at most
        // 5461 times, which makes 262,128. An exhausted input draws 0 above and 2 here, so its
        // text is merely doubled.
        const std::size_t copies =
            std::min<std::size_t>(in.ConsumeIntegralInRange(2, 65536), (1u << 18) / text.size());
        std::u16string huge;
        huge.reserve(copies * text.size());
        for (std::size_t i = 0; i < copies; ++i) {
            huge += text;
        }
        text = std::move(huge);
    }
    return text;
}

std::string greyPng(std::int32_t width, std::int32_t height, unsigned char grey)
{
    // Each row is a filter byte and then one byte per pixel, so a 3 x 4 picture packs 16 bytes.
    std::string rows;
    for (std::int32_t y = 0; y < height; ++y) {
        rows += '\0'; // no filter
        rows.append(static_cast<std::size_t>(width), static_cast<char>(grey));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()),
             &packedSize,
             reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    // compress has set packedSize to the real length; the rest of the compressBound buffer must
    // not get into the chunk.
    packed.resize(packedSize);
    std::string header;
    appendBigEndian32(header, static_cast<std::uint32_t>(width));
    appendBigEndian32(header, static_cast<std::uint32_t>(height));
    // The explicit length keeps the zero bytes, at which a plain C string would end. With the two
    // sizes the header comes to the 13 bytes IHDR needs.
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    return png;
}

// The order of the draws decides what an input means: moving, adding or dropping one changes the
// book that a saved input reproduces.
HostileBook hostileBook(FuzzedDataProvider& in)
{
    HostileBook book;
    book.options.rightToLeft = in.ConsumeBool();
    book.pageCount = in.ConsumeIntegralInRange(1, 4);
    for (std::int32_t page = 0; page < book.pageCount; ++page) {
        book.labelled.push_back(in.ConsumeBool());
        // An unlabelled page still gets an empty string, so that labels and labelled share their
        // indexes, as HostileBook::label needs.
        book.labels.push_back(book.labelled.back() ? hostileText(in) : std::u16string());
    }
    book.entries.resize(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (ContentsEntry& entry : book.entries) {
        entry.title = hostileText(in);
        entry.level = in.ConsumeIntegralInRange(-2, 6);
        // Reaches past both ends on purpose: with four pages the values run from -1 to 6.
        entry.outputPage = in.ConsumeIntegralInRange(-1, book.pageCount + 2);
    }
    book.author = hostileText(in);
    book.title = hostileText(in);
    book.category = hostileText(in);
    book.publisher = hostileText(in);
    return book;
}

bool addHostilePages(DocOutputter& book, const HostileBook& hostile)
{
    for (std::int32_t page = 0; page < hostile.pageCount; ++page) {
        // The width grows with the page and must agree with the size passed to addPage below: 3
        // for the first page, 6 for a fourth.
        const std::string png = greyPng(3 + page, 4, static_cast<unsigned char>(page));
        const std::string name = "page000" + std::to_string(page + 1) + ".png";
        if (book.addPage(name.c_str(),
                         reinterpret_cast<const unsigned char*>(png.data()),
                         static_cast<std::int32_t>(png.size()),
                         3 + page,
                         4,
                         hostile.label(page)) != 0) {
            return false;
        }
    }
    return true;
}

std::u16string outputPath(const char* extension)
{
    // Made on the first call only. The process id keeps fuzzers running side by side out of each
    // other's folder.
    static const std::filesystem::path folder = [] {
        std::filesystem::path made = std::filesystem::temp_directory_path() /
                                     ("tavrin-fuzz-out-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    // Declared after folder, because statics are destroyed in reverse order and the destructor
    // still needs the path. The error code keeps remove_all from throwing on a file system error
    // during exit.
    static const struct Cleanup
    {
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup;
    return platform::fromUtf8((folder / (std::string("book") + extension)).string());
}

bool xmlSafeUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 1;
        char32_t c = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else if (lead >= 0xE0) {
            // The lead keeps its payload bits and each later byte adds six: E2 82 AC starts with
            // 2, goes to 0x82 and ends as U+20AC.
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0x80) {
            return false; // a continuation byte, an overlong lead or beyond U+10FFFF
        }
        // A sequence cut off by the end of the text is refused before the loop could read past it.
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Two-byte forms need no test here, as leads C0 and C1 were refused above. E0 80 BC
        // decodes to 0x3C, a '<' in disguise, and fails as below 0x800; ED A0 80 gives the
        // surrogate 0xD800, and F4 90 80 80 gives 0x110000, just past the last code point.
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
            c == 0xFFFF || (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r')) {
            return false;
        }
        i += length;
    }
    return true;
}

void installQuietSink()
{
    // Static, so the address handed over stays valid until exit; calling this for each input
    // passes the same object again.
    static CountingSink sink;
    platform::setErrorSink(&sink);
}

std::uint64_t reportedMessages()
{
    return messageCount.load();
}

std::u16string writeInput(const std::uint8_t* data, std::size_t size, const char* extension)
{
    // A fresh name each time: DjVuLibre maps the file and may still read it from a decoding
    // thread after the document is released, so rewriting the same file in place would pull the
    // pages from under it. Unlinking the previous file leaves such a mapping intact.
    static std::filesystem::path previous;
    static std::uint64_t counter = 0;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("tavrin-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + extension);
    {
        // The inner scope closes the stream, and so flushes it, before the path is handed out.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (size != 0) {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
    }
    if (!previous.empty()) {
        std::error_code ignored;
        std::filesystem::remove(previous, ignored);
    }
    // Remembered for the next call, or for the clean-up at exit, so the newest file stays on disk
    // while its processor works.
    previous = path;
    static const struct Cleanup
    {
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove(previous, ignored);
        }
    } cleanup;
    return platform::fromUtf8(path.string());
}

PageSink checkingSink()
{
    return [](std::int32_t page,
              const unsigned char* pixels,
              std::int32_t width,
              std::int32_t height,
              std::int32_t rowStride,
              std::int32_t bytesPerPixel) -> std::int32_t {
        if (page < 1) {
            broken("page sink: page number below 1");
        }
        if (width < 1 || height < 1 || pixels == nullptr) {
            broken("page sink: empty raster");
        }
        if (bytesPerPixel != 1 && bytesPerPixel != 3) {
            broken("page sink: bytes per pixel neither 1 nor 3");
        }
        // A longer stride is allowed, and the padding is not read: with 3 colour pixels in a
        // stride of 12, the loops below touch 9 bytes of each row.
        if (rowStride < width * bytesPerPixel) {
            broken("page sink: row stride shorter than a row");
        }
        unsigned sum = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            // Widened before multiplying, since the offset of a late row in a large raster can
            // exceed 32 bits.
            const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
            for (std::int32_t x = 0; x < width * bytesPerPixel; ++x) {
                sum += row[x];
            }
        }
        // Keeps the reads from being optimised away.
        static std::atomic<unsigned> sink{0};
        sink += sum;
        return 0;
    };
}

} // namespace fuzzing
