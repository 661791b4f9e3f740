#include "input/zipprocessor.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "platform/errorsink.h"
#include "platform/guarded.h"
#include "platform/text.h"

namespace {

// File hooks that open the archive by its UTF-16 path: the path handed to unzOpen2_64 is the
// processor's zero-terminated fileName.
voidpf ZCALLBACK openHook(voidpf /*opaque*/, const void* filename, int mode)
{
    std::FILE* file = nullptr;
    // Minizip combines the access bits with others, so they are masked first: read with "existing"
    // is 5, and 5 & 3 leaves 1, plain reading.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    // The conversion allocates and may throw, and an exception must not travel through minizip's C
    // code. The result leaves through the captured file, which stays null when opening fails; the
    // returned 0 is just the lambda's status.
    platform::guarded("zip open hook", [&] {
        const std::string path =
            platform::toUtf8(platform::textView(static_cast<const char16_t*>(filename)));
        file = std::fopen(path.c_str(), "rb");
        return 0;
    });
    return file;
}

uLong ZCALLBACK readHook(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size)
{
    // With an element size of 1 the result is a count of bytes, as minizip expects; a short count
    // can mean end of file or an error, which errorHook tells apart.
    return std::fread(buffer, 1, size, static_cast<std::FILE*>(stream));
}

uLong ZCALLBACK writeHook(voidpf /*opaque*/,
                          voidpf /*stream*/,
                          const void* /*buffer*/,
                          uLong /*size*/)
{
    // Reports zero bytes written; openHook refuses every mode but reading.
    return 0;
}

ZPOS64_T ZCALLBACK tellHook(voidpf /*opaque*/, voidpf stream)
{
    const off_t position = ftello(static_cast<std::FILE*>(stream));
    // A failed ftello becomes the all-ones value, minizip's sign of an unknown position.
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long ZCALLBACK seekHook(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin)
{
    int whence = SEEK_SET;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR:
        whence = SEEK_CUR;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        whence = SEEK_END;
        break;
    case ZLIB_FILEFUNC_SEEK_SET:
        break;
    default:
        return -1;
    }
    return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0
                                                                                            : -1;
}

int ZCALLBACK closeHook(voidpf /*opaque*/, voidpf stream)
{
    // Minizip holds the stream that openHook returned and gives it back here to be closed.
    return std::fclose(static_cast<std::FILE*>(stream));
}

int ZCALLBACK errorHook(voidpf /*opaque*/, voidpf stream)
{
    return std::ferror(static_cast<std::FILE*>(stream));
}

// The current entry's information and its whole name: UNZ_OK, or minizip's code.
int currentEntry(unzFile archive, unz_file_info64& info, std::string& name)
{
    int code = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (code != UNZ_OK) {
        return code;
    }
    // minizip leaves a name that fills the buffer unterminated: one byte more.
    std::vector<char> stored(info.size_filename + 1, '\0');
    code = unzGetCurrentFileInfo64(archive,
                                   &info,
                                   stored.data(),
                                   static_cast<uLong>(stored.size() - 1),
                                   nullptr,
                                   0,
                                   nullptr,
                                   0);
    name = entryName(std::string_view(stored.data(), stored.size() - 1));
    return code;
}

} // namespace

void ZipArchiveClose::operator()(void* archive) const noexcept
{
    unzClose(archive);
}

ZipProcessor::ZipProcessor(std::u16string_view path, PageOrder pageOrder)
    : DocProcessor(path), order(pageOrder)
{
    zlib_filefunc64_def hooks{};
    hooks.zopen64_file = openHook;
    hooks.zread_file = readHook;
    hooks.zwrite_file = writeHook;
    hooks.ztell64_file = tellHook;
    hooks.zseek64_file = seekHook;
    hooks.zclose_file = closeHook;
    hooks.zerror_file = errorHook;
    archive.reset(unzOpen2_64(fileName.data(), &hooks));
    unz_global_info64 global{};
    if (!archive || unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
        archive.reset();
        reportError(u"Cannot open %s as a zip file\n", fileName.data());
        return;
    }
    entryCount = global.number_entry;

    unzGoToFirstFile(archive.get());
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        std::string entry;
        unz_file_info64 info{};
        int code = currentEntry(archive.get(), info, entry);
        if (code != UNZ_OK) {
            reportError(u"error %d with zipfile in unzGetCurrentFileInfo\n", code);
        } else {
            unz64_file_pos position{};
            if (isPictureEntry(entry, info.uncompressed_size) &&
                unzGetFilePos64(archive.get(), &position) == UNZ_OK) {
                entries.push_back(ArchiveEntry{
                    std::move(entry), position.pos_in_zip_directory, position.num_of_file});
            }
        }
        if (i + 1 == entryCount) {
            break;
        }
        code = unzGoToNextFile(archive.get());
        if (code != UNZ_OK) {
            reportError(u"error %d with zipfile in unzGoToNextFile\n", code);
            break;
        }
    }
    sortEntries(entries, order);
}

ZipProcessor::~ZipProcessor() = default;

std::int32_t ZipProcessor::getInfo(platform::Text256& /*author*/,
                                   platform::Text256& /*title*/,
                                   platform::Text256& /*subject*/,
                                   std::int32_t& pageCount)
{
    pageCount = static_cast<std::int32_t>(entries.size());
    return archive ? 0 : 1;
}

std::int32_t
ZipProcessor::render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    if (!archive) {
        return 1;
    }
    try {
        return renderPages(firstPage, lastPage, sink);
    } catch (const std::bad_alloc&) {
        // The handle outlives this call, so an entry still open when memory ran out is closed
        // first.
        unzCloseCurrentFile(archive.get());
        return reportError(u"Not enough memory to read %s\n", fileName.data());
    }
}

std::int32_t
ZipProcessor::renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    // Callers keep the range inside the list; anything outside it is simply not there.
    const auto count = static_cast<std::int32_t>(entries.size());
    if (lastPage == -1 || lastPage > count) {
        lastPage = count;
    }
    if (firstPage < 1) {
        firstPage = 1;
    }
    for (std::int32_t page = firstPage; page <= lastPage; ++page) {
        const ArchiveEntry& entry = entries[static_cast<std::size_t>(page - 1)];
        const unz64_file_pos position{entry.offset, entry.index};
        int code = unzGoToFilePos64(archive.get(), &position);
        if (code != UNZ_OK) {
            return reportError(u"error %d with zipfile in unzGoToNextFile\n", code);
        }
        unz_file_info64 info{};
        code = unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (code != UNZ_OK) {
            reportError(u"error %d with zipfile in unzGetCurrentFileInfo\n", code);
            return code;
        }
        // The size is the archive's claim: refuse it before allocating anything.
        if (info.uncompressed_size > maxEntryBytes) {
            reportEntryTooLarge(entry.name, info.uncompressed_size);
            continue;
        }
        const auto size = static_cast<unsigned>(info.uncompressed_size);
        std::vector<unsigned char> buffer(size);
        code = unzOpenCurrentFile(archive.get());
        if (code != UNZ_OK) {
            reportError(u"error %d with zipfile in unzOpenCurrentFile\n", code);
        }
        const int read = unzReadCurrentFile(archive.get(), buffer.data(), size);
        if (read < 0 || static_cast<unsigned>(read) != size) {
            reportError(u"error %d with zipfile in unzReadCurrentFile\n", read);
            unzCloseCurrentFile(archive.get());
            if (read != 0) {
                return read;
            }
            continue;
        }
        // minizip checks the stored checksum here, once the whole entry has been read.
        const int closed = unzCloseCurrentFile(archive.get());
        if (closed != UNZ_OK) {
            reportError(u"error %d with zipfile in unzCloseCurrentFile\n", closed);
        }
        const std::int32_t delivered =
            deliverPicture(buffer.data(), buffer.size(), entry.name, page, sink, grayscale);
        if (delivered != 0) {
            return delivered;
        }
        if (closed != UNZ_OK) {
            return closed;
        }
    }
    return 0;
}
