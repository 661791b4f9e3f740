#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

// One table-of-contents entry: at most 254 units of title (the LRF's), the 1-based source page it
// points to (0 when the target was not found), its depth (0 at the top) and where on that page it
// lands, as fractions of the page's height (top) and width (left) from its top-left corner; a
// negative value is unknown and means the top (or left edge) of the page.
struct TocEntry
{
    platform::Text256 title{};
    std::int32_t page = 0;
    std::int32_t level = 0;
    float top = -1.0f;
    float left = -1.0f;
    std::u16string wholeTitle; // the title uncut where title holds only its start; else empty
};

// Longer titles are cut here: a bound for damaged or hostile documents, far beyond real ones.
inline constexpr std::size_t wholeTitleUnits = 4096;

// Sets both titles of an entry from the document's text.
inline void setTocTitle(TocEntry& entry, std::u16string_view title)
{
    platform::setText(entry.title, title, 254);
    if (title.size() > 254) {
        entry.wholeTitle = platform::cutUtf16(title, wholeTitleUnits);
    }
}

// The title the formats with a nested table of contents (EPUB, PDF, CBZ) write.
inline std::u16string_view tocTitle(const TocEntry& entry)
{
    return entry.wholeTitle.empty() ? platform::textView(entry.title) : entry.wholeTitle;
}
