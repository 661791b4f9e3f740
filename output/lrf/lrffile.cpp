#include "output/lrf/lrffile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <zlib.h>

#include "platform/errorsink.h"
#include "platform/pendingfile.h"
#include "platform/text.h"

namespace {

// The file header: 84 bytes, little-endian, before the Info block. Bytes not named here stay zero.
constexpr std::size_t headerSize = 0x54;

// Where each field of the header starts.
namespace at {
constexpr std::size_t magic = 0x00;        // "LRF" in UTF-16, three units
constexpr std::size_t version = 0x08;      // 2 bytes
constexpr std::size_t pseudoKey = 0x0A;    // 2 bytes
constexpr std::size_t rootObjectId = 0x0C; // 4 bytes: the low 16 bits of the id, as readers take it
constexpr std::size_t objectCount = 0x10;  // 8 bytes, the upper half zero
constexpr std::size_t indexOffset = 0x18;  // 8 bytes, the upper half zero
constexpr std::size_t flags = 0x24;        // 1 byte
constexpr std::size_t resolution = 0x26;   // 2 bytes
constexpr std::size_t pageWidth = 0x2A;    // 2 bytes
constexpr std::size_t pageHeight = 0x2C;   // 2 bytes
constexpr std::size_t colourDepth = 0x2E;  // 1 byte
constexpr std::size_t tocObjectId = 0x44;  // 4 bytes, the low 16 bits of the id
constexpr std::size_t tocIndexEntry = 0x48; // 4 bytes: where the TOC object's index entry starts
constexpr std::size_t infoSize = 0x4C;      // 2 bytes: the stored Info block, its prefix included
constexpr std::size_t thumbnailType = 0x4E; // 2 bytes
constexpr std::size_t thumbnailSize = 0x50; // 4 bytes
} // namespace at

// The header's fixed values: readers expect exactly these.
constexpr std::uint16_t formatVersion = 999;
constexpr std::uint16_t pseudoKey = 0x0030;
constexpr unsigned char headerFlags = 1;
constexpr std::uint16_t resolution = 1508;
constexpr std::uint16_t pageAreaWidth = 584; // the page area the book builder lays pages out in
constexpr std::uint16_t pageAreaHeight = 754;
constexpr unsigned char colourDepth = 24;
constexpr std::uint32_t noTocIndexEntry = 0x1536; // at::tocIndexEntry in a book without a TOC
constexpr std::uint16_t pngThumbnail = 0x0012;    // the picture type code of PNG
constexpr std::size_t infoLengthPrefix = 4;       // the Info block's uint32 uncompressed size
constexpr std::size_t indexEntrySize = 16;        // id, offset, size, a zero: four uint32
constexpr std::uint64_t pieceAlignment = 16;      // objects and the index start on 16 bytes

// The object types whose ids the header names.
constexpr std::uint16_t bookRootType = 0x1C;
constexpr std::uint16_t tocObjectType = 0x1E;

// Closes the file on the early returns, where the result of fclose no longer matters. The
// successful path closes it by hand to see that result.
struct FileClose
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

void setLe16(std::array<unsigned char, headerSize>& header, std::size_t at, std::uint32_t value)
{
    header[at] = static_cast<unsigned char>(value & 0xFF);
    header[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The low half goes first, which gives little-endian order over all four bytes.
void setLe32(std::array<unsigned char, headerSize>& header, std::size_t at, std::uint32_t value)
{
    setLe16(header, at, value & 0xFFFF);
    setLe16(header, at + 2, value >> 16);
}

std::size_t padding(std::uint64_t position)
{
    return static_cast<std::size_t>((pieceAlignment - position % pieceAlignment) % pieceAlignment);
}

// Appends text as XML element content: the three characters with a meaning in content are
// escaped, and code points XML 1.0 does not allow (most C0 controls, U+FFFE, U+FFFF, a surrogate
// without its partner) become U+FFFD.
void appendXmlText(std::u16string& out, std::u16string_view text)
{
    // The test for a complete surrogate pair must come before the one for forbidden characters,
    // which would replace both halves. A pair takes two units, so the index moves on once more
    // inside that branch.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'&') {
            out += u"&amp;";
        } else if (c == u'<') {
            out += u"&lt;";
        } else if (c == u'>') {
            out += u"&gt;";
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            out += c;
            out += text[++i];
        } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') ||
                   (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            out += u'\uFFFD';
        } else {
            out += c;
        }
    }
}

// Sequential writes to the temporary file, counting the bytes that reached it.
class LrfWriter
{
public:
    explicit LrfWriter(std::FILE* f) : file(f) {}
    bool write(const void* data, std::size_t count)
    {
        if (count == 0) {
            return true;
        }
        const std::size_t written = std::fwrite(data, 1, count, file);
        position += written;
        return written == count;
    }
    bool zeros(std::size_t count)
    {
        static const unsigned char none[pieceAlignment] = {};
        return write(none, count);
    }
    std::uint64_t position = 0;

private:
    std::FILE* file;
};

std::int32_t failed(std::uint64_t position, const std::string& reason)
{
    // The cause goes into the same message: "Last position was" alone does not tell a user that
    // the disk is full.
    reportError(u"Last position was: %lld\nlRF writing process failed: %hs\n",
                static_cast<long long>(position),
                reason.c_str());
    return -1;
}

// Zero stands for a failed compression, since zlib reports that through its own result and not
// through errno.
std::int32_t failed(std::uint64_t position, int error)
{
    return failed(position,
                  error != 0 ? platform::systemReason(error)
                             : std::string("the Info block could not be compressed"));
}

} // namespace

std::int32_t writeLrfFile(std::u16string_view path,
                          LrfObjectList& objects,
                          const LrfBlock& infoBlock,
                          const LrfBlock& thumbnailBlock)
{
    std::array<unsigned char, headerSize> header{};
    const std::u16string_view magic = u"LRF";
    for (std::size_t i = 0; i < magic.size(); ++i) {
        setLe16(header, at::magic + 2 * i, magic[i]);
    }
    setLe16(header, at::version, formatVersion);
    setLe16(header, at::pseudoKey, pseudoKey);
    header[at::flags] = headerFlags;
    setLe16(header, at::resolution, resolution);
    setLe16(header, at::pageWidth, pageAreaWidth);
    setLe16(header, at::pageHeight, pageAreaHeight);
    header[at::colourDepth] = colourDepth;
    setLe32(header, at::tocIndexEntry, noTocIndexEntry);
    setLe16(header, at::thumbnailType, pngThumbnail);

    const std::u16string shownPath(path);
    platform::PendingFile pending(platform::toUtf8(path));
    std::unique_ptr<std::FILE, FileClose> file;
    std::string problem = pending.problem();
    if (pending.ok()) {
        file.reset(std::fopen(pending.tempPath().c_str(), "wb"));
        if (!file) {
            problem = platform::systemReason(errno);
        }
    }
    if (!file) {
        reportError(u"Cannot write %s: %hs\n", shownPath.c_str(), problem.c_str());
        return -1;
    }
    LrfWriter out(file.get());
    if (std::fseek(file.get(), headerSize, SEEK_SET) != 0) {
        return failed(0, errno);
    }
    out.position = headerSize;

    const std::vector<unsigned char>& info = infoBlock.bytes;
    uLongf compressedSize = compressBound(static_cast<uLong>(info.size()));
    std::vector<unsigned char> compressed(compressedSize);
    const int zresult =
        compress(compressed.data(), &compressedSize, info.data(), static_cast<uLong>(info.size()));
    if (zresult != Z_OK) {
        reportError(u"Compress failed = %d\n", zresult);
        return failed(out.position, 0);
    }
    compressed.resize(compressedSize);

    // Object offsets and sizes are 32 bits in the index: a book beyond that cannot be written
    // without corrupting it.
    std::uint64_t length =
        headerSize + infoLengthPrefix + compressed.size() + thumbnailBlock.bytes.size();
    length += padding(length);
    for (const auto& object : objects.objects) {
        length += encodedSize(*object);
    }
    length += padding(length) + indexEntrySize * objects.objects.size();
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        reportError(u"The book is too large for an LRF file (%lld bytes).\n",
                    static_cast<long long>(length));
        return -1;
    }

    std::vector<unsigned char> piece;
    putLe32(piece, static_cast<std::uint32_t>(info.size()));
    if (!out.write(piece.data(), piece.size()) ||
        !out.write(compressed.data(), compressed.size())) {
        return failed(out.position, errno);
    }
    setLe16(header,
            at::infoSize,
            static_cast<std::uint32_t>((infoLengthPrefix + compressed.size()) & 0xFFFF));
    if (!out.write(thumbnailBlock.bytes.data(), thumbnailBlock.bytes.size())) {
        return failed(out.position, errno);
    }
    setLe32(header, at::thumbnailSize, static_cast<std::uint32_t>(thumbnailBlock.bytes.size()));
    if (!out.zeros(padding(out.position))) {
        return failed(out.position, errno);
    }

    std::uint32_t count = 0;
    for (const auto& object : objects.objects) {
        ++count;
        if (object->type == bookRootType) {
            setLe32(header, at::rootObjectId, object->id & 0xFFFF);
        }
        if (object->type == tocObjectType) {
            setLe32(header, at::tocObjectId, object->id & 0xFFFF);
        }
        piece.clear();
        appendEncoding(piece, *object);
        object->offset = static_cast<std::uint32_t>(out.position);
        object->size = static_cast<std::uint32_t>(piece.size());
        if (!out.write(piece.data(), piece.size())) {
            return failed(out.position, errno);
        }
    }
    if (!out.zeros(padding(out.position))) {
        return failed(out.position, errno);
    }
    setLe32(header, at::objectCount, count);
    setLe32(header, at::indexOffset, static_cast<std::uint32_t>(out.position));

    for (const auto& object : objects.objects) {
        if (object->type == tocObjectType) {
            setLe32(header, at::tocIndexEntry, static_cast<std::uint32_t>(out.position));
        }
        piece.clear();
        putLe32(piece, object->id);
        putLe32(piece, object->offset);
        putLe32(piece, object->size);
        putLe32(piece, 0);
        if (!out.write(piece.data(), piece.size())) {
            return failed(out.position, errno);
        }
    }

    // The header is checked like every other piece, and so is the final flush: a book whose
    // last bytes never reached the disk must not be reported as written.
    const std::uint64_t end = out.position;
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 || !out.write(header.data(), header.size())) {
        return failed(end, errno);
    }
    if (std::fclose(file.release()) != 0) {
        return failed(end, errno);
    }
    if (!pending.commit()) {
        return failed(end, pending.problem());
    }
    return 0;
}

// Builds the XML as UTF-16 and returns it uncompressed; writeLrfFile compresses it. The texts go
// through appendXmlText, so a title such as "A & B" cannot break the markup.
LrfBlock makeInfoBlock(std::u16string_view title,
                       std::u16string_view author,
                       std::u16string_view bookId,
                       std::u16string_view publisher,
                       std::u16string_view category,
                       std::u16string_view creationDate,
                       std::int32_t pageCount)
{
    std::u16string xml = u"<?xml version=\"1.0\" ?>\r\n<Info version=\"1.0\" >\r\n<BookInfo>\r\n"
                         u"<Title>";
    appendXmlText(xml, title);
    xml += u"</Title>\r\n<Author>";
    appendXmlText(xml, author);
    xml += u"</Author>\r\n<BookID>";
    appendXmlText(xml, bookId);
    xml += u"</BookID>\r\n<Publisher>";
    appendXmlText(xml, publisher);
    xml += u"</Publisher>\r\n<Label></Label>\r\n<Category>";
    appendXmlText(xml, category);
    xml += u"</Category>\r\n<Classification></Classification>\r\n<FreeText></FreeText>\r\n"
           u"</BookInfo>\r\n<DocInfo>\r\n<Language>en</Language>\r\n"
           u"<Creator>Tavrin by Orlem</Creator>\r\n<CreationDate>";
    appendXmlText(xml, creationDate);
    xml += u"</CreationDate>\r\n<Producer>Tavrin 0.99</Producer>\r\n<Page>";
    xml += platform::fromUtf8(std::to_string(pageCount));
    xml += u"</Page>\r\n</DocInfo>\r\n</Info>\r\n";

    std::vector<unsigned char> bytes;
    bytes.reserve(2 + 2 * xml.size());
    // The byte order mark, stored as FF FE, tells an XML parser that little-endian UTF-16 follows,
    // as the XML declaration names no encoding.
    putLe16(bytes, 0xFEFF);
    for (const char16_t c : xml) {
        putLe16(bytes, c);
    }
    return LrfBlock{std::move(bytes)};
}

namespace {

// SOURCE_DATE_EPOCH, the convention of reproducible builds, when it holds a plain number of
// seconds: two conversions then make the same bytes.
std::optional<std::time_t> fixedClock()
{
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number. Text left after the digits, as in "12x", also makes the
    // caller fall back to the real clock.
    errno = 0;
    const long long seconds = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno != 0 || seconds < 0) {
        return std::nullopt;
    }
    return static_cast<std::time_t>(seconds);
}

} // namespace

// The low 32 bits of the time in seconds, as eight hex digits after the prefix: 1700000000 gives
// "TAVRIN06553f100".
std::u16string makeBookId()
{
    char text[32];
    const auto seconds =
        static_cast<unsigned long>(fixedClock().value_or(std::time(nullptr))) & 0xFFFFFFFFul;
    std::snprintf(text, sizeof text, "TAVRIN0%08lx", seconds);
    return platform::fromUtf8(text);
}

// tm_year counts from 1900 and tm_mon from 0, hence the additions. The blank on each side is part
// of the result: a fixed clock of 0 gives " 1970-01-01 ".
std::u16string makeCreationDate()
{
    const std::optional<std::time_t> fixed = fixedClock();
    const std::time_t now = fixed.value_or(std::time(nullptr));
    std::tm local{};
    if (fixed) {
        gmtime_r(&now, &local); // a fixed clock means the same date in every time zone
    } else {
        localtime_r(&now, &local);
    }
    char text[32];
    std::snprintf(text,
                  sizeof text,
                  " %04d-%02d-%02d ",
                  local.tm_year + 1900,
                  local.tm_mon + 1,
                  local.tm_mday);
    return platform::fromUtf8(text);
}
