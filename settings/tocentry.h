#pragma once

#include <cstdint>

#include "platform/text.h"

// One table-of-contents entry: at most 254 units of title and the 1-based source page it points
// to (0 when the target was not found).
struct TocEntry
{
    platform::Text256 title{};
    std::int32_t page = 0;
};
