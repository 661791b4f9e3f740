#pragma once

#include <vector>

#include "input/docprocessor.h"
#include "input/picturedecoder.h"

// A RAR/CBR comic: the archive's picture entries sorted by name are its pages. The
// archive is opened for the listing at construction and again by each render; nothing stays
// open in between. An archive whose headers are encrypted is reported and has no pages.
class RarProcessor : public DocProcessor
{
public:
    bool holdsPictures() const override { return true; }
    explicit RarProcessor(std::u16string_view path, PageOrder order = PageOrder::bytes);
    ~RarProcessor() override;

    // pageCount: the number of pictures; the texts stay as they are. Always 0.
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    // Reads the archive once, in its own order, and delivers the pictures in page order, holding
    // the encoded pictures that arrive before their turn. 1 after a reported archive failure,
    // a picture whose data does not match its recorded checksum included; the sink's non-zero
    // answer. Undecodable or oversized pictures are reported and skipped.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;

    const std::vector<ArchiveEntry>& pictures() const { return entries; }

    const PageOrder order;

private:
    std::int32_t renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink);

    std::vector<ArchiveEntry> entries;
    bool opened = false; // false: the archive could not be listed (reported)
};
