#include "input/archiveprocessor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>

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
ArchiveReader openArchive(const std::string& path, ArchiveProcessor::Kind kind)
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
        const char* why = archive_error_string(reader.get());
        std::fprintf(stderr, "%s: %s\n", path.c_str(), why != nullptr ? why : "unknown error");
        return nullptr;
    }
    return reader;
}

// The library's own text goes to standard error; the user sees the code.
std::int32_t reportArchiveError(archive* reader, ArchiveProcessor::Kind kind, int code)
{
    const char* why = archive_error_string(reader);
    std::fprintf(stderr, "archive: %s\n", why != nullptr ? why : "unknown error");
    return reportError(u"error %d with %s file\n", code, kindName(kind));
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

ArchiveProcessor::ArchiveProcessor(std::u16string_view path, Kind archiveKind, PageOrder pageOrder)
    : DocProcessor(path), kind(archiveKind), order(pageOrder)
{
    const std::string utf8Path = platform::toUtf8(fileName);
    const ArchiveReader reader = openArchive(utf8Path, kind);
    if (!reader) {
        reportError(u"Cannot open %s file %s!", kindName(kind), fileName.data());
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
}

ArchiveProcessor::~ArchiveProcessor() = default;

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
    if (firstPage > lastPage) {
        return 0;
    }
    const ArchiveReader reader = openArchive(platform::toUtf8(fileName), kind);
    if (!reader) {
        // The listing worked, so the file changed or vanished since.
        return reportError(u"Cannot open %s file %s!", kindName(kind), fileName.data());
    }
    std::unordered_map<std::uint64_t, std::int32_t> pageOfIndex;
    for (std::int32_t page = firstPage; page <= lastPage; ++page) {
        pageOfIndex.emplace(entries[static_cast<std::size_t>(page - 1)].index, page);
    }
    std::map<std::int32_t, Extracted> early;
    std::uint64_t heldBytes = 0;
    std::int32_t nextPage = firstPage;
    const auto deliver = [&](const Extracted& picture) -> std::int32_t {
        const ArchiveEntry& entry = entries[static_cast<std::size_t>(nextPage - 1)];
        if (picture.tooLarge) {
            return reportEntryTooLarge(entry.name, picture.declaredSize);
        }
        return deliverPicture(
            picture.data.data(), picture.data.size(), entry.name, nextPage, sink, grayscale);
    };

    for (std::uint64_t index = 0; nextPage <= lastPage; ++index) {
        if (abortRequested()) {
            return 0; // the job has its status already
        }
        archive_entry* header = nullptr;
        const int code = archive_read_next_header(reader.get(), &header);
        if (code == ARCHIVE_EOF || code < ARCHIVE_WARN) {
            return reportArchiveError(reader.get(), kind, code);
        }
        const auto wanted = pageOfIndex.find(index);
        if (wanted == pageOfIndex.end()) {
            continue;
        }
        const std::string& name = entries[static_cast<std::size_t>(wanted->second - 1)].name;
        // Without a password the data cannot be read.
        if (archive_entry_is_data_encrypted(header) != 0) {
            std::fprintf(stderr, "archive: %s is encrypted\n", name.c_str());
            return reportError(u"error %d with %s file\n", ARCHIVE_FATAL, kindName(kind));
        }
        Extracted picture;
        picture.declaredSize =
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0));
        if (picture.declaredSize > maxEntryBytes) {
            picture.tooLarge = true;
        } else {
            // The buffer grows with the data that really comes, never past the declared size:
            // a header may claim far more than it stores.
            unsigned char block[1 << 16];
            for (;;) {
                const la_ssize_t got = archive_read_data(reader.get(), block, sizeof block);
                if (got < 0) {
                    return reportArchiveError(reader.get(), kind, static_cast<int>(got));
                }
                if (got == 0) {
                    break;
                }
                const std::size_t room = picture.declaredSize - picture.data.size();
                const auto kept = std::min(static_cast<std::size_t>(got), room);
                picture.data.insert(picture.data.end(), block, block + kept);
            }
        }
        if (wanted->second != nextPage) {
            heldBytes += picture.data.size();
            if (heldBytes > maxHeldBytes) {
                const std::u16string text = platform::fromUtf8(name);
                return reportError(u"Cannot read %s: the pictures stored before %s in the archive "
                                   u"but shown after it exceed %llu bytes\n",
                                   fileName.data(),
                                   text.c_str(),
                                   static_cast<unsigned long long>(maxHeldBytes));
            }
            picture.data.shrink_to_fit();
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
            heldBytes -= waiting->second.data.size();
            early.erase(waiting);
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}
