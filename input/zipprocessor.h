#pragma once

#include <memory>
#include <vector>

#include "input/docprocessor.h"
#include "input/picturedecoder.h"

// minizip's unzFile is a plain pointer; closing it also closes an entry left open.
struct ZipArchiveClose
{
    void operator()(void* archive) const noexcept; // defined in the .cpp
};

// A ZIP/CBZ comic: the archive's picture entries sorted by name are its pages. The
// archive stays open from construction to destruction; a failed open is reported and leaves no
// pages. No information texts, page sizes or table of contents.
class ZipProcessor : public DocProcessor
{
public:
    bool holdsPictures() const override { return true; }
    explicit ZipProcessor(std::u16string_view path, PageOrder order = PageOrder::bytes);
    ~ZipProcessor() override;

    // pageCount: the number of pictures; the texts stay as they are. 1 without an archive.
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    // Extracts and decodes each picture in turn. 1 without an archive; a minizip code when the
    // archive fails (a checksum error only after its page was delivered); the sink's non-zero
    // answer. Undecodable or oversized pictures are reported and skipped.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    // Defined with the other processors' in input/docprocessor.cpp.
    std::unique_ptr<DocProcessor> openAnother() const override;

    const std::vector<ArchiveEntry>& pictures() const { return entries; }

    const PageOrder order;

private:
    std::int32_t renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink);

    std::unique_ptr<void, ZipArchiveClose> archive; // null: the archive could not be opened
    std::uint64_t entryCount = 0;
    std::vector<ArchiveEntry> entries;
};
