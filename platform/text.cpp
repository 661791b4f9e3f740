/*
 * Converts between UTF-16 and UTF-8 and moves text in and out of fixed zero-terminated arrays.
 * Both decoders replace what they cannot read with U+FFFD and go on at the next unit or byte, so
 * one bad spot does not cost the text after it. Storing into an array goes through the same cut
 * that keeps surrogate pairs whole.
 */
#include "platform/text.h"

#include <algorithm>

namespace platform {

namespace {

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits
        // 0x200 give 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

} // namespace

// Picks the shortest form by range, with six payload bits in each following byte: U+20AC becomes
// E2 82 AC. Surrogate values are not checked here, so toUtf8 replaces lone ones before calling.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string_view cutUtf16(std::u16string_view text, std::size_t maxUnits)
{
    if (text.size() <= maxUnits) {
        return text;
    }
    std::size_t n = maxUnits;
    // text[n] can be read because text is longer than maxUnits here. With maxUnits 1, the pair
    // D83D DE00 is cut to nothing rather than to half a character.
    if (n > 0 && isHighSurrogate(text[n - 1]) && isLowSurrogate(text[n])) {
        --n;
    }
    return text.substr(0, n);
}

void setText(Text256& target, std::u16string_view text, std::size_t maxUnits)
{
    const auto kept = cutUtf16(text, std::min<std::size_t>(maxUnits, target.size() - 1));
    // Everything after the kept text is zeroed, which writes the terminator and leaves no remains
    // of a longer earlier text.
    std::fill(std::copy(kept.begin(), kept.end(), target.begin()), target.end(), u'\0');
}

Text256 makeText(std::u16string_view text)
{
    Text256 t{};
    setText(t, text);
    return t;
}

// The view ends at the first zero, or spans the whole array if there is none. It points into text
// and must not outlive it.
std::u16string_view textView(const Text256& text)
{
    const auto end = std::find(text.begin(), text.end(), u'\0');
    return {text.data(), static_cast<std::size_t>(end - text.begin())};
}

std::u16string_view textView(const char16_t* text)
{
    return text == nullptr ? std::u16string_view{} : std::u16string_view{text};
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            appendUtf16(out, 0xFFFD);
            ++i;
            continue;
        }
        // A sequence that runs past the end of text fails here, before its missing bytes would be
        // read.
        bool ok = i + extra < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code point that needs each number of extra bytes. Anything lower is an
        // overlong form: C0 80 decodes to 0, which is below 0x80, and is refused.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            appendUtf16(out, 0xFFFD);
            // Only the lead byte is skipped, so a good character behind it survives: E2 41 gives
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        appendUtf16(out, c);
        i += extra + 1;
    }
    return out;
}

} // namespace platform
