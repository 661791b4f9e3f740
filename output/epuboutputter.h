#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/booktext.h"
#include "output/docoutputter.h"
#include "output/ziparchive.h"
#include "platform/pendingfile.h"

// An EPUB 3 fixed-layout book: one page document per picture, sized to it, the first picture as
// the cover, a navigation document and an NCX with the table of contents. Written under a
// temporary name and renamed over the output path by a successful close(); close() fails,
// reported, with 1 after no page at all, or with minizip's code when the container could not be
// made or written. The same pages and texts give the same file (SOURCE_DATE_EPOCH fixing the
// modification date).
class EpubOutputter : public BookOutputter
{
public:
    EpubOutputter(std::u16string_view outputPath, const OutputOptions& options);

    std::int32_t addPage(const char* name,
                         const unsigned char* bytes,
                         std::int32_t byteCount,
                         std::int32_t width,
                         std::int32_t height,
                         const char16_t* label) override;
    std::int32_t close() override;
    // The words go over the next page's picture as transparent text (see xhtmlTextSpans).
    void setPageWords(std::vector<PlacedWord> words) override;

private:
    struct PageSize
    {
        std::int32_t width;
        std::int32_t height;
    };

    // Adds one entry unless the container could not be made or an entry already failed.
    void writeEntry(const std::string& name,
                    const void* bytes,
                    std::size_t size,
                    ZipArchive::Method method);
    std::string packageDocument(const std::string& identifier) const;
    std::string navigationDocument() const;
    std::string ncxDocument(const std::string& identifier) const;
    std::string textLayer(std::int32_t width, std::int32_t height);

    OutputOptions options;
    platform::PendingFile file;
    ZipArchive archive{file}; // closed before the file removes an unfinished copy
    std::vector<PageSize> pages;
    std::vector<PlacedWord> pageWords; // for the next page
    std::uint64_t contentHash[2];      // of the pages and texts: the book's identifier
};
