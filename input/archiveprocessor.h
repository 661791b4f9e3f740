#pragma once

#include <memory>
#include <vector>

#include "input/docprocessor.h"
#include "input/picturedecoder.h"

struct ArchiveReading; // defined in the .cpp

// A 7z/CB7 or tar/CBT comic read through libarchive: the archive's picture entries sorted by name
// are its pages, a tar's hard links to an entry before them included. The archive is listed at
// construction. A tar's pictures are then each read at their place; a 7z's are read in one pass
// in the archive's own order (a solid 7z can only be unpacked front to back), shared by this
// processor and every one openAnother makes, so several workers decode the pictures of one
// pass. A damaged archive keeps the pictures listed before the damage. Names convert from the
// archive's encoding to UTF-8 alike in every locale.
class ArchiveProcessor : public DocProcessor
{
public:
    bool holdsPictures() const override { return true; }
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
    // Delivers the pictures in page order. A 7z picture read past before its turn waits, still
    // encoded, up to maxHeldBytes in all; past that, or once delivered, asking for it again reads
    // the archive anew from its start. 1 after a reported archive failure; the sink's non-zero
    // answer. Undecodable or oversized pictures are reported and skipped.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    // Another processor on the same pass over the archive, for one more render worker; null
    // for an archive whose listing ended at damage (reported once already).
    std::unique_ptr<DocProcessor> openAnother() const override;

    const std::vector<ArchiveEntry>& pictures() const { return entries; }

    // The most encoded 7z picture data held for pages asked for later than the archive holds
    // them.
    static constexpr std::uint64_t maxHeldBytes = 2 * maxEntryBytes;

    const Kind kind;
    const PageOrder order;

private:
    struct Sharing
    {
    };

public:
    // A processor on original's listing and pass (openAnother's).
    ArchiveProcessor(const ArchiveProcessor& original, Sharing);

private:
    std::int32_t renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink);

    std::vector<ArchiveEntry> entries;
    bool opened = false;  // false: the archive could not be listed (reported)
    bool damaged = false; // the listing ended at damage (reported)
    // The pass over the archive, owned together by this processor and those openAnother made
    // from it (or from which it was made); its own lock guards it.
    std::shared_ptr<ArchiveReading> reading;
};
