#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <locale.h> // NOLINT(modernize-deprecated-headers): locale_t is POSIX, not in <clocale>

#include "input/docprocessor.h"

// One picture of a comic archive, found again by its place in the archive.
struct ArchiveEntry
{
    std::string name;         // as the archive stores it, whole, up to any zero byte
    std::uint64_t offset = 0; // ZIP: the entry's central directory offset; RAR, tar: its header's
    std::uint64_t index = 0;  // ZIP: the entry's number; others: the header's number in the archive
};

// While it lives, libarchive calls on this thread convert entry names as in a UTF-8 locale,
// whatever locale the program runs in: the library converts a name to and from the thread's
// character set, and in the C locale of a program that never called setlocale a 7z's UTF-16
// names convert to nothing. Only the character classes of this thread change, and only until
// the end of the scope; keep the scope around library calls, not around a PageSink.
class Utf8NamesScope
{
public:
    Utf8NamesScope();
    ~Utf8NamesScope();
    Utf8NamesScope(const Utf8NamesScope&) = delete;
    Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

private:
    locale_t previous = nullptr; // null: the UTF-8 locale is missing, nothing was changed
};

// Untrusted archives are bounded: an entry or picture beyond these limits is reported and
// skipped instead of exhausting memory.
inline constexpr std::uint64_t maxEntryBytes = 256ULL << 20;
inline constexpr std::uint64_t maxPicturePixels = 100'000'000;

// The usable name: up to the first zero byte. Names keep their length: a long path still ends in
// its extension.
std::string entryName(std::string_view stored);
// A page is any non-empty entry whose name holds ".gif", ".png", ".jpg", ".jpeg" or ".webp"
// anywhere, in any case, except the resource forks an archiver of another system leaves: entries
// under "__MACOSX/" and names whose last part starts with "._".
bool isPictureEntry(std::string_view name, std::uint64_t uncompressedSize);

// How the pages of an archive or folder follow from their names.
enum class PageOrder
{
    bytes,   // ascending by name, bytes compared as unsigned values; a prefix sorts first
    natural, // as a person reads them: case ignored, digit runs compared as numbers (p2 < p10)
};
// The natural order of two names, ties (p01 and p1, A and a) broken by byte order.
bool naturalLess(std::string_view a, std::string_view b);
// Sorts in order; stable, so equal names keep their archive order.
void sortEntries(std::vector<ArchiveEntry>& entries, PageOrder order = PageOrder::bytes);
// Reports an entry refused for its size (the run goes on) and returns 0.
std::int32_t reportEntryTooLarge(std::string_view name, std::uint64_t uncompressedSize);

// Decodes one picture held in memory (the decoder chosen by the first of ".gif", ".png", ".jpg"
// or ".jpeg", ".webp" found in name, in any case) and hands it to sink as grey (grayscale) or RGB
// rows, transparent and partly transparent pixels put on white paper. A picture that
// cannot be decoded or is too large is reported and skipped: the result is 0 and the sink is not
// called. Otherwise the sink's result. The data stays the caller's.
std::int32_t deliverPicture(const unsigned char* data,
                            std::size_t size,
                            std::string_view name,
                            std::int32_t page,
                            const PageSink& sink,
                            bool grayscale);
