#pragma once

// The Ghostscript library locator (TAVRIN_GS_LIBRARY, else the highest installed libgs.so.N).
// Filled in with the Ghostscript processor.
namespace platform {
} // namespace platform
