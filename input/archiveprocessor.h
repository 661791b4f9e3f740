#pragma once

#include <vector>

#include "input/docprocessor.h"
#include "input/picturedecoder.h"

// A 7z/CB7 or tar/CBT comic read through libarchive: the archive's picture entries sorted by name
// are its pages. The archive is opened for the listing at construction and again by each render;
// nothing stays open in between. A damaged archive keeps the pictures listed before the damage.
class ArchiveProcessor : public DocProcessor
{
public:
    enum class Kind
    {
        sevenZip,
        tar,
    };

    ArchiveProcessor(std::u16string_view path, Kind kind, PageOrder order = PageOrder::bytes);
    ~ArchiveProcessor() override;

    // pageCount: the number of pictures; the texts stay as they are. 1 when the archive could
    // not be listed.
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    // Reads the archive once, in its own order (a solid 7z can only be unpacked front to back),
    // and delivers the pictures in page order, holding the encoded pictures that arrive before
    // their turn up to maxHeldBytes. 1 after a reported archive failure; the sink's non-zero
    // answer. Undecodable or oversized pictures are reported and skipped.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    // A tar archive is read again cheaply from any place, so several workers may render it; a 7z
    // archive is not, nor a damaged one, whose damage was reported once already (null). Defined
    // with the other processors' in input/docprocessor.cpp.
    std::unique_ptr<DocProcessor> openAnother() const override;

    const std::vector<ArchiveEntry>& pictures() const { return entries; }

    // The most encoded picture data one render holds for pages that come later in page order
    // than in the archive; past it the render fails with a message instead of exhausting memory.
    static constexpr std::uint64_t maxHeldBytes = 2 * maxEntryBytes;

    const Kind kind;
    const PageOrder order;

private:
    std::int32_t renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink);

    std::vector<ArchiveEntry> entries;
    bool opened = false;  // false: the archive could not be listed (reported)
    bool damaged = false; // the listing ended at damage (reported)
};
