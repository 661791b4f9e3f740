/*
 * Serves the pictures below a folder as numbered pages. The constructor walks the tree once, keeps
 * the relative names that pass isPictureEntry, sorts them and only then sets opened, which
 * getInfo, render and openAnother all go by. Pixels are not touched until render, which opens one
 * file at a time by root and name and passes its bytes to deliverPicture. A processor for another
 * worker copies the finished listing instead of walking again, so page numbers agree between them.
 */
#include "input/folderprocessor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

fs::path folderPath(std::u16string_view name)
{
    return fs::path(platform::toUtf8(name));
}

// The folder's own name, trailing separators left out.
std::u16string folderName(std::u16string_view path)
{
    // Stops at one character, so the root "/" is not emptied here. "/books/vol.2//" is cut to
    // "/books/vol.2" and yields "vol.2".
    while (path.size() > 1 && path.back() == u'/') {
        path.remove_suffix(1);
    }
    const auto slash = path.find_last_of(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

FolderProcessor::FolderProcessor(std::u16string_view path, PageOrder pageOrder)
    : DocProcessor(path), order(pageOrder)
{
    const fs::path root = folderPath(fileName);
    std::error_code error;
    // Symbolic links to folders are not followed (the default), so the walk ends.
    fs::recursive_directory_iterator walk(
        root, fs::directory_options::skip_permission_denied, error);
    if (error) {
        // Leaves opened false and entries empty, the state the other methods treat as having no
        // document.
        reportError(u"Cannot open the folder %s!", fileName.data());
        return;
    }
    std::uint64_t seen = 0;
    bool cut = false;
    // increment(error) is used because the plain ++ reports a failure by throwing.
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            break;
        }
        // Counts every entry met, folders and other files included, so the bound limits the walk
        // itself and not just the pictures kept.
        if (++seen > maxEntries) {
            cut = true;
            break;
        }
        std::error_code statError;
        if (walk->is_directory(statError)) {
            // depth() is 0 for the folder's own entries. A sub-folder at depth 15 is listed but
            // not entered, as 15 + 1 reaches maxDepth, so the deepest pictures taken are at depth
            // 15.
            if (walk.depth() + 1 >= maxDepth) {
                cut = true;
                walk.disable_recursion_pending();
            }
            continue;
        }
        // Follows a symbolic link to a file; one to a folder was not walked above.
        if (!walk->is_regular_file(statError) || statError) {
            continue;
        }
        const std::uint64_t size = walk->file_size(statError);
        // A file whose size cannot be had is passed over without a message, since isPictureEntry
        // needs the size to judge it.
        if (statError) {
            continue;
        }
        // Lexically: resolving links would name a linked picture by its target.
        std::string name = walk->path().lexically_relative(root).generic_string();
        if (isPictureEntry(name, size)) {
            // The last value is the picture's place in walk order, read before the push: the first
            // one gets 0.
            entries.push_back(ArchiveEntry{std::move(name), 0, entries.size()});
        }
    }
    if (cut) {
        reportError(u"Read only the first %llu entries of the folder %s, at most %d folders "
                    u"deep\n",
                    static_cast<unsigned long long>(maxEntries),
                    fileName.data(),
                    maxDepth);
    }
    // Can follow the message above, when the walk was cut before it met a picture.
    if (entries.empty()) {
        reportError(u"The folder %s holds no pictures!", fileName.data());
        return;
    }
    // Directory iteration has no fixed order, so sorting is what gives pages their numbers: page n
    // is entries[n - 1] from here on, and entries must not be reordered later.
    sortEntries(entries, order);
    opened = true;
}

// Sharing is a private type, so only the class itself can name it, while the constructor stays
// public for make_unique. The listing is copied, not referenced, so the original may go first.
FolderProcessor::FolderProcessor(const FolderProcessor& original, Sharing)
    : DocProcessor(original.fileName), order(original.order), entries(original.entries),
      opened(original.opened)
{
    renderScale = original.renderScale;
    grayscale = original.grayscale;
}

FolderProcessor::~FolderProcessor() = default;

std::unique_ptr<DocProcessor> FolderProcessor::openAnother() const
{
    if (!opened) {
        return nullptr;
    }
    return std::make_unique<FolderProcessor>(*this, Sharing{});
}

std::int32_t FolderProcessor::getInfo(platform::Text256& /*author*/,
                                      platform::Text256& title,
                                      platform::Text256& /*subject*/,
                                      std::int32_t& pageCount)
{
    // The cast cannot overflow, as the walk adds at most maxEntries pictures.
    pageCount = static_cast<std::int32_t>(entries.size());
    // A folder's name is its whole title: "vol.2" is not "vol" with an extension.
    platform::setText(title, folderName(fileName));
    return opened ? 0 : 1;
}

std::int32_t
FolderProcessor::render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    if (!opened) {
        return 1;
    }
    // Covers the file buffers and the vectors inside renderPages. Running out of memory ends the
    // whole render, whereas a picture that cannot be read is skipped.
    try {
        return renderPages(firstPage, lastPage, sink);
    } catch (const std::bad_alloc&) {
        return reportError(u"Not enough memory to read %s\n", fileName.data());
    }
}

std::int32_t
FolderProcessor::renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    const auto count = static_cast<std::int32_t>(entries.size());
    // With 10 pictures, a request for 3 to -1 becomes 3 to 10. A first page past the end leaves
    // the loop unentered and the result 0.
    if (lastPage == -1 || lastPage > count) {
        lastPage = count;
    }
    firstPage = std::max(firstPage, 1);
    const fs::path root = folderPath(fileName);
    for (std::int32_t page = firstPage; page <= lastPage; ++page) {
        const ArchiveEntry& entry = entries[static_cast<std::size_t>(page - 1)];
        // Opened at its end (ate), so that tellg below gives the size; seekg(0) must then come
        // before the read.
        std::ifstream file(root / entry.name, std::ios::binary | std::ios::ate);
        if (!file) {
            const std::u16string text = platform::fromUtf8(entry.name);
            reportError(u"Cannot read %s in the folder %s\n", text.c_str(), fileName.data());
            continue;
        }
        // The size may have changed since the listing: it is checked again before allocating.
        const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(file.tellg(), 0));
        // A failed tellg gives -1, which the max above turns into 0, so the conversion to unsigned
        // cannot yield a huge size.
        if (size > maxEntryBytes) {
            reportEntryTooLarge(entry.name, size);
            continue;
        }
        std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
        // Trimmed to the bytes that really arrived: a file that shrank after tellg would otherwise
        // be decoded with a tail of zeros.
        buffer.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
        const std::int32_t delivered =
            deliverPicture(buffer.data(), buffer.size(), entry.name, page, sink, grayscale);
        if (delivered != 0) {
            return delivered;
        }
    }
    return 0;
}
