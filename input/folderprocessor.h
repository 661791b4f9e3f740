#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "input/docprocessor.h"
#include "input/picturedecoder.h"

// A folder of pictures given as the input: the pictures of the folder and of its sub-folders,
// named by their path below the folder ("ch1/p01.png") and sorted by that name, are its pages.
// Symbolic links to pictures are read; symbolic links to folders are not followed, so no loop
// can form. The walk is bounded in depth and in entries, and a folder without pictures is
// reported at construction and has no document.
class FolderProcessor : public DocProcessor
{
public:
    bool holdsPictures() const override { return true; }
    explicit FolderProcessor(std::u16string_view path, PageOrder order = PageOrder::bytes);
    ~FolderProcessor() override;

    // pageCount: the number of pictures; the title is the folder's name. 1 without pictures.
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    // Reads and decodes each picture in turn. 1 without pictures; the sink's non-zero answer.
    // Pictures that vanished, cannot be read, cannot be decoded or are too large are reported
    // and skipped.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    // Another processor on this one's listing, for one more render worker: the folder is
    // walked once a job, and its messages come once. Null when there are no pictures.
    std::unique_ptr<DocProcessor> openAnother() const override;

    const std::vector<ArchiveEntry>& pictures() const { return entries; }

    // Deeper sub-folders, and entries past the count, are left out with a message.
    static constexpr int maxDepth = 16;
    static constexpr std::uint64_t maxEntries = 100'000;

    const PageOrder order;

private:
    struct Sharing
    {
    };

public:
    // A processor on original's listing (openAnother's).
    FolderProcessor(const FolderProcessor& original, Sharing);

private:
    std::int32_t renderPages(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink);

    std::vector<ArchiveEntry> entries; // the names are the paths below the folder
    bool opened = false;
};
