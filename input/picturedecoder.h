#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/docprocessor.h"

// One picture of a comic archive, found again by its place in the archive.
struct ArchiveEntry
{
    std::string name;         // as the archive stores it: at most 254 bytes, no zero byte
    std::uint64_t offset = 0; // ZIP: the entry's central directory offset; RAR: its header's
    std::uint64_t index = 0;  // ZIP: the entry's number; RAR: the header's number in the archive
};

// Untrusted archives are bounded: an entry or picture beyond these limits is reported and
// skipped instead of exhausting memory.
inline constexpr std::uint64_t maxEntryBytes = 256ULL << 20;
inline constexpr std::uint64_t maxPicturePixels = 100'000'000;

// The longest usable name: up to the first zero byte, at most 254 bytes.
std::string entryName(std::string_view stored);
// A page is any non-empty entry whose name holds ".gif", ".png", ".jpg" or ".jpeg" anywhere,
// with exact case.
bool isPictureEntry(std::string_view name, std::uint64_t uncompressedSize);
// Ascending by name, bytes compared as unsigned values; a prefix sorts first.
void sortEntries(std::vector<ArchiveEntry>& entries);
// Reports an entry refused for its size (the run goes on) and returns 0.
std::int32_t reportEntryTooLarge(std::string_view name, std::uint64_t uncompressedSize);

// Decodes one picture held in memory (the decoder chosen by the first of ".gif", ".png", ".jpg",
// ".jpeg" found in name) and hands it to sink as grey (grayscale) or RGB rows. A picture that
// cannot be decoded or is too large is reported and skipped: the result is 0 and the sink is not
// called. Otherwise the sink's result. The data stays the caller's.
std::int32_t deliverPicture(const unsigned char* data,
                            std::size_t size,
                            std::string_view name,
                            std::int32_t page,
                            const PageSink& sink,
                            bool grayscale);
