#pragma once

#include "output/booktext.h"
#include "output/docoutputter.h"
#include "output/ziparchive.h"
#include "platform/pendingfile.h"

// A ZIP (or CBZ) archive of the PNG pages, written under a temporary name and renamed over the
// output path by a successful close(). close() fails, reported, with 1 after no page at all, or
// with minizip's code when the archive could not be made or written. With writeMetadata, the
// book texts and contents go last, as ComicInfo.xml, and in the ZIP comment as ComicBookInfo's
// JSON (else the comment is "Generated From Tavrin"): the page entries stay the same bytes.
class ZipOutputter : public BookOutputter
{
public:
    explicit ZipOutputter(std::u16string_view outputPath, const OutputOptions& options = {});

    std::int32_t addPage(const char* name,
                         const unsigned char* bytes,
                         std::int32_t byteCount,
                         std::int32_t width,
                         std::int32_t height,
                         const char16_t* label) override;
    std::int32_t close() override;

private:
    std::string comicInfo() const;
    std::string comicBookInfo() const; // the ZIP comment: ComicBookInfo's JSON
    std::string language() const;

    OutputOptions options;
    platform::PendingFile file;
    ZipArchive archive{file};    // closed before the file removes an unfinished copy
    std::int32_t pageCount = 0;  // pages written whole
    std::int32_t pagesAdded = 0; // pages given, written or not: the contents count these
};
