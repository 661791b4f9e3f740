#include "input/archiveprocessor.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

struct ArchiveFree
{
    void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

const char16_t* kindName(ArchiveProcessor::Kind kind)
{
    return kind == ArchiveProcessor::Kind::sevenZip ? u"7z" : u"tar";
}

// Only the one format is enabled: a tar named .cb7 is refused rather than guessed at, and no
// decompression filter can turn a small file into an unbounded stream.
ArchiveReader newReader(ArchiveProcessor::Kind kind)
{
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        return nullptr;
    }
    if (kind == ArchiveProcessor::Kind::sevenZip) {
        archive_read_support_format_7zip(reader.get());
    } else {
        archive_read_support_format_tar(reader.get());
    }
    return reader;
}

// Null when the library cannot open the file; why then holds its reason ("path: text").
ArchiveReader openArchive(const std::string& path, ArchiveProcessor::Kind kind, std::string& why)
{
    ArchiveReader reader = newReader(kind);
    if (!reader) {
        return nullptr;
    }
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        const char* text = archive_error_string(reader.get());
        why = path + ": " + (text != nullptr ? text : "unknown error");
        return nullptr;
    }
    return reader;
}

// An archive opened for reading by descriptor; closed at the end of its scope, so declare it
// before the reader that reads it.
class OpenFile
{
public:
    explicit OpenFile(const std::string& path)
        : descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~OpenFile()
    {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int get() const { return descriptor; }

private:
    const int descriptor;
};

// Whether the 7z archive at path starts with its signature and its header lies within the file.
// The library also looks for an archive behind other bytes and trusts the header's sizes: a
// damaged header of a few bytes then costs it a gigabyte before it gives up. why: the reason
// when not.
bool sevenZipHeaderFits(const std::string& path, std::string& why)
{
    constexpr unsigned char signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    constexpr std::uint64_t startHeaderSize = 32;
    std::error_code error;
    const std::uint64_t fileSize = std::filesystem::file_size(path, error);
    unsigned char start[startHeaderSize] = {};
    std::ifstream file(path, std::ios::binary);
    if (error || !file.read(reinterpret_cast<char*>(start), sizeof start) ||
        std::memcmp(start, signature, sizeof signature) != 0) {
        why = path + ": no 7z archive starts the file";
        return false;
    }
    const auto littleEndian = [&start](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = 8; i-- > 0;) {
            value = value << 8 | start[at + i];
        }
        return value;
    };
    const std::uint64_t offset = littleEndian(12);
    const std::uint64_t size = littleEndian(20);
    const std::uint64_t room = fileSize - startHeaderSize;
    if (fileSize < startHeaderSize || offset > room || size > room - offset) {
        why = path + ": its header lies beyond the end of the file";
        return false;
    }
    return true;
}

// The message names the code; the library's own text comes with it as the reason.
std::int32_t reportArchiveError(archive* reader, ArchiveProcessor::Kind kind, int code)
{
    const char* why = archive_error_string(reader);
    return reportErrorWithReason(std::string("archive: ") +
                                     (why != nullptr ? why : "unknown error"),
                                 u"error %d with %s file\n",
                                 code,
                                 kindName(kind));
}

const char* entryPath(archive_entry* entry)
{
    const char* name = archive_entry_pathname_utf8(entry);
    return name != nullptr ? name : archive_entry_pathname(entry);
}

// The path a hard link names, converted as entryPath converts.
const char* linkTarget(archive_entry* entry)
{
    const char* name = archive_entry_hardlink_utf8(entry);
    return name != nullptr ? name : archive_entry_hardlink(entry);
}

// One picture read from the archive, kept until its page is due.
struct Extracted
{
    std::vector<unsigned char> data;
    std::uint64_t declaredSize = 0;
    bool tooLarge = false;
};

// Reads the data of the entry whose header was just read. 0, or 1 after a reported failure.
std::int32_t
readEntryData(archive* reader, archive_entry* header, ArchiveProcessor::Kind kind, Extracted& read)
{
    // Without a password the data cannot be read.
    if (archive_entry_is_data_encrypted(header) != 0) {
        const char* name = entryPath(header);
        return reportErrorWithReason(std::string("archive: ") + (name != nullptr ? name : "?") +
                                         " is encrypted",
                                     u"error %d with %s file\n",
                                     ARCHIVE_FATAL,
                                     kindName(kind));
    }
    read.declaredSize =
        static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0));
    if (read.declaredSize > maxEntryBytes) {
        read.tooLarge = true;
        return 0;
    }
    // The buffer grows with the data that really comes, never past the declared size: a
    // header may claim far more than it stores.
    unsigned char block[1 << 16];
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, block, sizeof block);
        if (got < 0) {
            return reportArchiveError(reader, kind, static_cast<int>(got));
        }
        if (got == 0) {
            return 0;
        }
        const std::size_t room = read.declaredSize - read.data.size();
        const auto kept = std::min(static_cast<std::size_t>(got), room);
        read.data.insert(read.data.end(), block, block + kept);
    }
}

} // namespace

// The reading of the archive's pictures, shared by the processors of one archive. A tar stores
// each entry whole at its header's place, so a picture is read there, in any order; a 7z is
// read in one pass in its own order.
struct ArchiveReading
{
    ArchiveReading(std::string archivePath,
                   ArchiveProcessor::Kind archiveKind,
                   std::unordered_set<std::uint64_t> pictureIndexes)
        : path(std::move(archivePath)), kind(archiveKind), pictures(std::move(pictureIndexes))
    {
    }

    // The picture of entry. 0, or 1 after a reported failure (then every later call gives 1
    // silently), or 2 when the job stopped meanwhile.
    std::int32_t take(const ArchiveEntry& entry, const DocProcessor& asking, Extracted& picture);

    const std::string path;
    const ArchiveProcessor::Kind kind;
    const std::unordered_set<std::uint64_t> pictures; // the entries that are pages

    std::mutex mutex;            // guards everything below
    ArchiveReader reader;        // null until the first picture is asked for, and after a failure
    std::uint64_t nextIndex = 0; // the entry the reader's next header belongs to
    std::map<std::uint64_t, Extracted> held; // pictures read past, waiting for their turn
    std::uint64_t heldBytes = 0;
    bool failed = false;

private:
    std::int32_t takeInOrder(std::uint64_t index, const DocProcessor& asking, Extracted& picture);
    std::int32_t readAt(std::uint64_t offset, Extracted& picture);
    std::int32_t reportVanished()
    {
        // The listing worked, so the file changed or vanished since.
        const std::u16string text = platform::fromUtf8(path);
        reportError(u"Cannot open %s file %s!", kindName(kind), text.c_str());
        return fail(1);
    }
    std::int32_t fail(std::int32_t code)
    {
        failed = true;
        reader.reset();
        return code;
    }
};

std::int32_t
ArchiveReading::take(const ArchiveEntry& entry, const DocProcessor& asking, Extracted& picture)
{
    const std::lock_guard lock(mutex);
    if (failed) {
        return 1;
    }
    if (asking.abortRequested()) {
        return 2;
    }
    const Utf8NamesScope names;
    return kind == ArchiveProcessor::Kind::tar ? readAt(entry.offset, picture)
                                               : takeInOrder(entry.index, asking, picture);
}

std::int32_t ArchiveReading::readAt(std::uint64_t offset, Extracted& picture)
{
    // A tar read from one of its headers is a tar of the entries from there on.
    const OpenFile file(path);
    if (file.get() < 0 || ::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return reportVanished();
    }
    const ArchiveReader at = newReader(kind);
    if (!at || archive_read_open_fd(at.get(), file.get(), 1 << 16) != ARCHIVE_OK) {
        return reportVanished();
    }
    archive_entry* header = nullptr;
    const int code = archive_read_next_header(at.get(), &header);
    if (code == ARCHIVE_EOF || code < ARCHIVE_WARN) {
        reportArchiveError(at.get(), kind, code);
        return fail(1);
    }
    return readEntryData(at.get(), header, kind, picture) == 0 ? 0 : fail(1);
}

std::int32_t
ArchiveReading::takeInOrder(std::uint64_t index, const DocProcessor& asking, Extracted& picture)
{
    if (const auto waiting = held.find(index); waiting != held.end()) {
        heldBytes -= waiting->second.data.size();
        picture = std::move(waiting->second);
        held.erase(waiting);
        return 0;
    }
    // A picture already read past and not held: the archive is read again from its start.
    if (!reader || index < nextIndex) {
        std::string why;
        reader = openArchive(path, kind, why);
        nextIndex = 0;
        if (!reader) {
            return reportVanished();
        }
    }
    for (;;) {
        if (asking.abortRequested()) {
            return 2;
        }
        archive_entry* header = nullptr;
        const int code = archive_read_next_header(reader.get(), &header);
        if (code == ARCHIVE_EOF || code < ARCHIVE_WARN) {
            reportArchiveError(reader.get(), kind, code);
            return fail(1);
        }
        const std::uint64_t at = nextIndex++;
        if (pictures.count(at) == 0 || (at != index && held.count(at) != 0)) {
            continue;
        }
        Extracted read;
        if (readEntryData(reader.get(), header, kind, read) != 0) {
            return fail(1);
        }
        if (at == index) {
            picture = std::move(read);
            return 0;
        }
        // Past the bound the picture is let go: asking for it later reads the archive again.
        if (heldBytes + read.data.size() <= ArchiveProcessor::maxHeldBytes) {
            read.data.shrink_to_fit();
            heldBytes += read.data.size();
            held.emplace(at, std::move(read));
        }
    }
}

ArchiveProcessor::ArchiveProcessor(std::u16string_view path, Kind archiveKind, PageOrder pageOrder)
    : DocProcessor(path), kind(archiveKind), order(pageOrder)
{
    const std::string utf8Path = platform::toUtf8(fileName);
    const Utf8NamesScope names;
    std::string why;
    if (kind == Kind::sevenZip && !sevenZipHeaderFits(utf8Path, why)) {
        reportErrorWithReason(why, u"Cannot open %s file %s!", kindName(kind), fileName.data());
        return;
    }
    const ArchiveReader reader = openArchive(utf8Path, kind, why);
    if (!reader) {
        reportErrorWithReason(why, u"Cannot open %s file %s!", kindName(kind), fileName.data());
        return;
    }
    // The entries that hold data, by the path a hard link names them with.
    struct Stored
    {
        std::uint64_t offset;
        std::uint64_t index;
        std::uint64_t size;
    };
    std::unordered_map<std::string, Stored> stored;
    for (std::uint64_t index = 0;; ++index) {
        archive_entry* header = nullptr;
        const int code = archive_read_next_header(reader.get(), &header);
        if (code == ARCHIVE_EOF) {
            break;
        }
        // A warning (a name that did not convert) still yields a usable entry; anything worse
        // ends the listing, keeping the pictures found before the damage.
        if (code < ARCHIVE_WARN) {
            reportArchiveError(reader.get(), kind, code);
            damaged = true;
            break;
        }
        const char* name = entryPath(header);
        if (name == nullptr) {
            continue;
        }
        std::string picture = entryName(name);
        Stored place{
            static_cast<std::uint64_t>(archive_read_header_position(reader.get())),
            index,
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0))};
        // A hard link (tar) stores no data and no file type of its own: it names an entry
        // before it, whose data is its picture.
        if (const char* target = linkTarget(header); target != nullptr && place.size == 0) {
            const auto linked = stored.find(entryName(target));
            if (linked != stored.end()) {
                place = linked->second;
            } else if (isPictureEntry(picture, 1)) {
                const std::u16string text = platform::fromUtf8(picture);
                const std::u16string targetText = platform::fromUtf8(target);
                reportError(u"Skipped %s: it links to %s, which the archive does not hold "
                            u"before it\n",
                            text.c_str(),
                            targetText.c_str());
                continue;
            } else {
                continue;
            }
        } else if (archive_entry_filetype(header) != AE_IFREG) {
            continue; // symbolic links, devices and folders hold no picture of their own
        }
        stored.insert_or_assign(picture, place);
        if (isPictureEntry(picture, place.size)) {
            entries.push_back(ArchiveEntry{std::move(picture), place.offset, place.index});
        }
    }
    sortEntries(entries, order);
    // An archive damaged before its first picture has said why and has nothing to render.
    opened = !damaged || !entries.empty();
    std::unordered_set<std::uint64_t> pictureIndexes;
    for (const ArchiveEntry& entry : entries) {
        pictureIndexes.insert(entry.index);
    }
    reading = std::make_shared<ArchiveReading>(utf8Path, kind, std::move(pictureIndexes));
}

ArchiveProcessor::ArchiveProcessor(const ArchiveProcessor& original, Sharing)
    : DocProcessor(original.fileName), kind(original.kind), order(original.order),
      entries(original.entries), opened(original.opened), damaged(original.damaged),
      reading(original.reading)
{
    renderScale = original.renderScale;
    grayscale = original.grayscale;
}

ArchiveProcessor::~ArchiveProcessor() = default;

std::unique_ptr<DocProcessor> ArchiveProcessor::openAnother() const
{
    if (!opened || damaged) {
        return nullptr;
    }
    return std::make_unique<ArchiveProcessor>(*this, Sharing{});
}

std::int32_t ArchiveProcessor::getInfo(platform::Text256& /*author*/,
                                       platform::Text256& /*title*/,
                                       platform::Text256& /*subject*/,
                                       std::int32_t& pageCount)
{
    pageCount = static_cast<std::int32_t>(entries.size());
    return opened ? 0 : 1;
}

std::int32_t
ArchiveProcessor::render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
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
ArchiveProcessor::renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    // Callers keep the range inside the list; anything outside it is simply not there.
    const auto count = static_cast<std::int32_t>(entries.size());
    if (lastPage == -1 || lastPage > count) {
        lastPage = count;
    }
    firstPage = std::max(firstPage, 1);
    for (std::int32_t page = firstPage; page <= lastPage; ++page) {
        const ArchiveEntry& entry = entries[static_cast<std::size_t>(page - 1)];
        Extracted picture;
        const std::int32_t status = reading->take(entry, *this, picture);
        if (status == 2) {
            return 0; // the job has its status already
        }
        if (status != 0) {
            return status;
        }
        const std::int32_t result =
            picture.tooLarge
                ? reportEntryTooLarge(entry.name, picture.declaredSize)
                : deliverPicture(
                      picture.data.data(), picture.data.size(), entry.name, page, sink, grayscale);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}
