#include "input/archiveprocessor.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include <archive.h>
#include <archive_entry.h>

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
// Null when the library cannot open the file; why then holds its reason ("path: text").
ArchiveReader openArchive(const std::string& path, ArchiveProcessor::Kind kind, std::string& why)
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
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        const char* text = archive_error_string(reader.get());
        why = path + ": " + (text != nullptr ? text : "unknown error");
        return nullptr;
    }
    return reader;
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

// One picture read from the archive, kept until its page is due.
struct Extracted
{
    std::vector<unsigned char> data;
    std::uint64_t declaredSize = 0;
    bool tooLarge = false;
};

} // namespace

// One pass over the archive in its own order, shared by the processors of one archive.
struct ArchiveReading
{
    ArchiveReading(std::string archivePath,
                   ArchiveProcessor::Kind archiveKind,
                   std::unordered_set<std::uint64_t> pictureIndexes)
        : path(std::move(archivePath)), kind(archiveKind), pictures(std::move(pictureIndexes))
    {
    }

    // The picture of entry index, read on or taken from those waiting. 0, or 1 after a reported
    // failure (then every later call gives 1 silently), or 2 when the job stopped meanwhile.
    std::int32_t take(std::uint64_t index, const DocProcessor& asking, Extracted& picture);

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
    std::int32_t fail(std::int32_t code)
    {
        failed = true;
        reader.reset();
        return code;
    }
};

std::int32_t
ArchiveReading::take(std::uint64_t index, const DocProcessor& asking, Extracted& picture)
{
    const std::lock_guard lock(mutex);
    if (failed) {
        return 1;
    }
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
            // The listing worked, so the file changed or vanished since.
            const std::u16string text = platform::fromUtf8(path);
            reportErrorWithReason(why, u"Cannot open %s file %s!", kindName(kind), text.c_str());
            return fail(1);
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
        // Without a password the data cannot be read.
        if (archive_entry_is_data_encrypted(header) != 0) {
            const char* name = entryPath(header);
            reportErrorWithReason(std::string("archive: ") + (name != nullptr ? name : "?") +
                                      " is encrypted",
                                  u"error %d with %s file\n",
                                  ARCHIVE_FATAL,
                                  kindName(kind));
            return fail(1);
        }
        Extracted read;
        read.declaredSize =
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0));
        if (read.declaredSize > maxEntryBytes) {
            read.tooLarge = true;
        } else {
            // The buffer grows with the data that really comes, never past the declared size:
            // a header may claim far more than it stores.
            unsigned char block[1 << 16];
            for (;;) {
                const la_ssize_t got = archive_read_data(reader.get(), block, sizeof block);
                if (got < 0) {
                    reportArchiveError(reader.get(), kind, static_cast<int>(got));
                    return fail(1);
                }
                if (got == 0) {
                    break;
                }
                const std::size_t room = read.declaredSize - read.data.size();
                const auto kept = std::min(static_cast<std::size_t>(got), room);
                read.data.insert(read.data.end(), block, block + kept);
            }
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
    std::string why;
    const ArchiveReader reader = openArchive(utf8Path, kind, why);
    if (!reader) {
        reportErrorWithReason(why, u"Cannot open %s file %s!", kindName(kind), fileName.data());
        return;
    }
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
        // Links, devices and folders hold no picture of their own.
        if (name == nullptr || archive_entry_filetype(header) != AE_IFREG) {
            continue;
        }
        std::string picture = entryName(name);
        const auto size =
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0));
        if (isPictureEntry(picture, size)) {
            entries.push_back(ArchiveEntry{std::move(picture), 0, index});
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
        const std::int32_t status = reading->take(entry.index, *this, picture);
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
