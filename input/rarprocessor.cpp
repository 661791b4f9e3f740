#include "input/rarprocessor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

struct ArchiveFree
{
    void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

// Null when the library cannot open the file; why then holds its reason ("path: text").
ArchiveReader openRar(const std::string& path, std::string& why)
{
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        return nullptr;
    }
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        const char* text = archive_error_string(reader.get());
        why = path + ": " + (text != nullptr ? text : "unknown error");
        return nullptr;
    }
    return reader;
}

// The message names the code; the library's own text comes with it as the reason.
std::int32_t reportArchiveError(archive* reader, int code)
{
    const char* why = archive_error_string(reader);
    return reportErrorWithReason(std::string("rar: ") + (why != nullptr ? why : "unknown error"),
                                 u"error %d with rar file\n",
                                 code);
}

struct FileClose
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

bool readVint(std::FILE* file, std::uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const int c = std::fgetc(file);
        if (c == EOF) {
            return false;
        }
        value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        if ((c & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// libarchive stops at an encrypted header with a general error, so the main header is read
// here: RAR 4 marks encrypted headers with main header flag 0x80, RAR 5 puts an encryption
// header (type 4) first.
bool headersEncrypted(const std::string& path)
{
    const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    unsigned char start[12] = {};
    if (std::fread(start, 1, sizeof start, file.get()) != sizeof start) {
        return false;
    }
    static constexpr unsigned char marker[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
    if (!std::equal(std::begin(marker), std::end(marker), start)) {
        return false;
    }
    if (start[6] == 0x00) {
        return start[9] == 0x73 && (start[10] & 0x80) != 0;
    }
    if (start[6] != 0x01 || start[7] != 0x00) {
        return false;
    }
    // RAR 5: a 4-byte CRC at 8, then the header size and type as variable-length numbers.
    std::uint64_t size = 0;
    std::uint64_t type = 0;
    return readVint(file.get(), size) && readVint(file.get(), type) && type == 4;
}

// Reads the numbers of a file header kept in memory; every read fails once the bytes run out.
class HeaderCursor
{
public:
    explicit HeaderCursor(std::span<const unsigned char> header) : bytes(header) {}

    bool skip(std::size_t count)
    {
        if (bytes.size() - position < count) {
            return false;
        }
        position += count;
        return true;
    }
    // count is at most 8.
    std::optional<std::uint64_t> little(std::size_t count)
    {
        if (bytes.size() - position < count) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value |= static_cast<std::uint64_t>(bytes[position + i]) << (8 * i);
        }
        position += count;
        return value;
    }
    std::optional<std::uint64_t> vint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64 && position < bytes.size(); shift += 7) {
            const unsigned char c = bytes[position++];
            value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            if ((c & 0x80) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }

private:
    std::span<const unsigned char> bytes;
    std::size_t position = 0;
};

std::optional<std::uint32_t> crcField(HeaderCursor& in)
{
    const auto value = in.little(4);
    return value ? std::optional(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

// The CRC-32 of an entry's unpacked data as its file header at offset records it. Null when the
// header stores none, the entry is split across volumes (its checksum is then not of this part)
// or the bytes there are not a file header. The header's own checksum was checked by the reader.
std::optional<std::uint32_t> recordedCrc(std::FILE* file, std::uint64_t offset, bool rar5)
{
    // Enough for every field up to the CRC: eight numbers of at most ten bytes, three words.
    unsigned char header[96] = {};
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        return std::nullopt;
    }
    HeaderCursor in({header, std::fread(header, 1, sizeof header, file)});
    if (!rar5) {
        // RAR 4: header CRC, type 0x74, flags (0x01, 0x02: split), size, packed and unpacked
        // size, host system, then the file's CRC.
        const bool sized = in.skip(2);
        const auto type = in.little(1);
        const auto flags = in.little(2);
        if (!sized || type != 0x74 || !flags || (*flags & 0x03) != 0 || !in.skip(11)) {
            return std::nullopt;
        }
        return crcField(in);
    }
    // RAR 5: header CRC, size, type 2, flags (0x01 extra area, 0x02 data area, 0x08 and 0x10
    // split), the areas' sizes, file flags (0x02 time, 0x04 CRC), unpacked size, attributes.
    const bool sized = in.skip(4) && in.vint();
    const auto type = in.vint();
    const auto flags = in.vint();
    if (!sized || type != 2 || !flags || (*flags & 0x18) != 0) {
        return std::nullopt;
    }
    if (((*flags & 0x01) != 0 && !in.vint()) || ((*flags & 0x02) != 0 && !in.vint())) {
        return std::nullopt;
    }
    const auto fileFlags = in.vint();
    if (!fileFlags || (*fileFlags & 0x04) == 0 || !in.vint() || !in.vint()) {
        return std::nullopt;
    }
    if ((*fileFlags & 0x02) != 0 && !in.skip(4)) {
        return std::nullopt;
    }
    return crcField(in);
}

const char* entryPath(archive_entry* entry)
{
    const char* name = archive_entry_pathname_utf8(entry);
    return name != nullptr ? name : archive_entry_pathname(entry);
}

// One picture read from the archive, kept until its page is due.
struct Extracted
{
    std::vector<unsigned char> data;
    std::uint64_t declaredSize = 0;
    bool tooLarge = false;
};

} // namespace

RarProcessor::RarProcessor(std::u16string_view path, PageOrder pageOrder)
    : DocProcessor(path), order(pageOrder)
{
    const std::string utf8Path = platform::toUtf8(fileName);
    const Utf8NamesScope names;
    std::string why;
    const ArchiveReader reader = openRar(utf8Path, why);
    if (!reader) {
        reportErrorWithReason(why, u"Cannot open rar file %s!", fileName.data());
        return;
    }
    if (headersEncrypted(utf8Path)) {
        reportError(u"Cannot read password protected file %s!", fileName.data());
        return;
    }
    bool damaged = false;
    for (std::uint64_t index = 0;; ++index) {
        archive_entry* header = nullptr;
        const int code = archive_read_next_header(reader.get(), &header);
        if (code == ARCHIVE_EOF) {
            break;
        }
        // A warning (a name that did not convert) still yields a usable entry; anything worse
        // ends the listing, keeping the pictures found before the damage.
        if (code < ARCHIVE_WARN) {
            reportArchiveError(reader.get(), code);
            damaged = true;
            break;
        }
        const char* name = entryPath(header);
        if (name == nullptr || archive_entry_filetype(header) == AE_IFDIR) {
            continue;
        }
        std::string picture = entryName(name);
        const auto size = static_cast<std::uint64_t>(archive_entry_size(header));
        if (isPictureEntry(picture, size)) {
            entries.push_back(
                ArchiveEntry{std::move(picture),
                             static_cast<std::uint64_t>(archive_read_header_position(reader.get())),
                             index});
        }
    }
    sortEntries(entries, order);
    // An archive damaged before its first picture has said why and has nothing to render.
    opened = !damaged || !entries.empty();
}

RarProcessor::~RarProcessor() = default;

std::int32_t RarProcessor::getInfo(platform::Text256& /*author*/,
                                   platform::Text256& /*title*/,
                                   platform::Text256& /*subject*/,
                                   std::int32_t& pageCount)
{
    pageCount = static_cast<std::int32_t>(entries.size());
    return opened ? 0 : 1;
}

std::int32_t
RarProcessor::render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    if (!opened) {
        return 1; // the constructor has said why
    }
    try {
        return renderPages(firstPage, lastPage, sink);
    } catch (const std::bad_alloc&) {
        return reportError(u"Not enough memory to read %s\n", fileName.data());
    }
}

std::int32_t
RarProcessor::renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    // Callers keep the range inside the list; anything outside it is simply not there.
    const auto count = static_cast<std::int32_t>(entries.size());
    if (lastPage == -1 || lastPage > count) {
        lastPage = count;
    }
    if (firstPage < 1) {
        firstPage = 1;
    }
    if (firstPage > lastPage) {
        return 0;
    }
    const std::string utf8Path = platform::toUtf8(fileName);
    // The sink runs between the library's calls, so each call gets its own scope.
    std::string why;
    const ArchiveReader reader = [&utf8Path, &why] {
        const Utf8NamesScope names;
        return openRar(utf8Path, why);
    }();
    if (!reader) {
        // The listing worked, so the file changed or vanished since.
        return reportErrorWithReason(why, u"Cannot open rar file %s!", fileName.data());
    }
    if (headersEncrypted(utf8Path)) {
        return 0;
    }
    // libarchive does not check the data checksum of stored entries, so a damaged picture would
    // be delivered as it is; the recorded checksums are read from the headers here.
    const std::unique_ptr<std::FILE, FileClose> headers(std::fopen(utf8Path.c_str(), "rb"));

    std::unordered_map<std::uint64_t, std::int32_t> pageOfIndex;
    for (std::int32_t page = firstPage; page <= lastPage; ++page) {
        pageOfIndex.emplace(entries[static_cast<std::size_t>(page - 1)].index, page);
    }
    // A solid archive can only be decompressed front to back, so it is read once in its own
    // order; pictures that come before their turn wait here, still encoded.
    std::map<std::int32_t, Extracted> early;
    std::int32_t nextPage = firstPage;
    const auto deliver = [&](const Extracted& picture) -> std::int32_t {
        const ArchiveEntry& entry = entries[static_cast<std::size_t>(nextPage - 1)];
        if (picture.tooLarge) {
            return reportEntryTooLarge(entry.name, picture.declaredSize);
        }
        if (picture.data.empty()) {
            return 0;
        }
        return deliverPicture(
            picture.data.data(), picture.data.size(), entry.name, nextPage, sink, grayscale);
    };

    for (std::uint64_t index = 0; nextPage <= lastPage; ++index) {
        archive_entry* header = nullptr;
        const int code = [&] {
            const Utf8NamesScope names;
            return archive_read_next_header(reader.get(), &header);
        }();
        if (code == ARCHIVE_EOF || code < ARCHIVE_WARN) {
            return reportArchiveError(reader.get(), code);
        }
        const auto wanted = pageOfIndex.find(index);
        if (wanted == pageOfIndex.end()) {
            continue;
        }
        const auto headerOffset =
            static_cast<std::uint64_t>(archive_read_header_position(reader.get()));
        // Without a password the data cannot be read; libarchive would hand out the encrypted
        // bytes of a stored entry as they are.
        if (archive_entry_is_data_encrypted(header) != 0) {
            return reportErrorWithReason("rar: " + entries[wanted->second - 1].name +
                                             " is encrypted",
                                         u"error %d with rar file\n",
                                         ARCHIVE_FATAL);
        }
        Extracted picture;
        picture.declaredSize = static_cast<std::uint64_t>(archive_entry_size(header));
        if (picture.declaredSize > maxEntryBytes) {
            picture.tooLarge = true;
        } else {
            // The buffer grows with the data that really comes: a header may claim far more
            // than it stores, and pictures that wait for their turn keep their buffers. Reading
            // goes on to the entry's end, so that the checksum covers all of its data; bytes
            // beyond the declared size are dropped.
            unsigned char block[1 << 16];
            uLong crc = crc32(0, nullptr, 0);
            for (;;) {
                const la_ssize_t got = archive_read_data(reader.get(), block, sizeof block);
                if (got < 0) {
                    return reportArchiveError(reader.get(), static_cast<int>(got));
                }
                if (got == 0) {
                    break;
                }
                crc = crc32(crc, block, static_cast<uInt>(got));
                const std::size_t room = picture.declaredSize - picture.data.size();
                const auto kept = std::min(static_cast<std::size_t>(got), room);
                picture.data.insert(picture.data.end(), block, block + kept);
            }
            picture.data.shrink_to_fit();
            const bool rar5 = archive_format(reader.get()) == ARCHIVE_FORMAT_RAR_V5;
            const auto recorded =
                headers ? recordedCrc(headers.get(), headerOffset, rar5) : std::nullopt;
            if (recorded && *recorded != crc) {
                return reportErrorWithReason("rar: " + entries[wanted->second - 1].name +
                                                 ": the data does not match its checksum",
                                             u"error %d with rar file\n",
                                             ARCHIVE_FATAL);
            }
        }
        if (wanted->second != nextPage) {
            early.emplace(wanted->second, std::move(picture));
            continue;
        }
        std::int32_t result = deliver(picture);
        for (++nextPage; result == 0; ++nextPage) {
            const auto waiting = early.find(nextPage);
            if (waiting == early.end()) {
                break;
            }
            result = deliver(waiting->second);
            early.erase(waiting);
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}
