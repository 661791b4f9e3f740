#pragma once

#include <cstdint>

#include "platform/text.h"

// One table-of-contents entry: at most 254 units of title, the 1-based source page it points to
// (0 when the target was not found), its depth (0 at the top) and where on that page it lands, as
// fractions of the page's height (top) and width (left) from its top-left corner; a negative
// value is unknown and means the top (or left edge) of the page.
struct TocEntry
{
    platform::Text256 title{};
    std::int32_t page = 0;
    std::int32_t level = 0;
    float top = -1.0f;
    float left = -1.0f;
};
