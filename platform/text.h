#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The fixed 256-unit UTF-16 text of the settings record, the TOC and the outputters: at most 255
// units and a terminating zero.
using Text256 = std::array<char16_t, 256>;

// The longest prefix of text of at most maxUnits code units that does not end in the first half
// of a surrogate pair (a lone surrogate makes readers reject a book).
std::u16string_view cutUtf16(std::u16string_view text, std::size_t maxUnits);

// Stores text cut by cutUtf16 to maxUnits (at most 255) units, zero-terminated.
void setText(Text256& target, std::u16string_view text, std::size_t maxUnits = 255);
Text256 makeText(std::u16string_view text);
std::u16string_view textView(const Text256& text);
std::u16string_view textView(const char16_t* text); // zero-terminated; null gives an empty view

// UTF-8 for file-system and library calls; malformed input becomes U+FFFD, never a failure.
std::string toUtf8(std::u16string_view text);

// Appends one code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t c);
std::u16string fromUtf8(std::string_view text);

} // namespace platform
