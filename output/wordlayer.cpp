#include "output/wordlayer.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"

namespace {

void appendHex(std::string& out, std::uint32_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += hex[(value >> shift) & 0xF];
    }
}

// Appends a number with at most two decimals, no trailing zeros and no exponent: content
// streams take no exponents.
void appendNumber(std::string& out, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string number = text;
    while (number.back() == '0') {
        number.pop_back();
    }
    if (number.back() == '.') {
        number.pop_back();
    }
    out += number == "-0" ? "0" : number;
}

constexpr std::uint16_t firstWideCode = 0xD800;
constexpr std::size_t maxWideCodes = 0x800;

} // namespace

std::string PdfTextCodes::encode(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone half of a pair is no character
        }
        if (c < 0x10000) {
            appendHex(out, c, 4);
            continue;
        }
        auto found = wide.find(c);
        if (found == wide.end()) {
            if (wide.size() >= maxWideCodes) {
                appendHex(out, 0xFFFD, 4);
                continue;
            }
            found = wide.emplace(c, static_cast<std::uint16_t>(firstWideCode + wide.size())).first;
        }
        appendHex(out, found->second, 4);
    }
    return out;
}

std::string PdfTextCodes::toUnicode() const
{
    std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A range may vary in its last byte only, and a block holds at most 100 entries.
    std::vector<std::uint32_t> highs;
    for (std::uint32_t high = 0; high < 0x100; ++high) {
        if (high < 0xD8 || high > 0xDF) {
            highs.push_back(high);
        }
    }
    for (std::size_t at = 0; at < highs.size(); at += 100) {
        const std::size_t count = std::min<std::size_t>(100, highs.size() - at);
        out += std::to_string(count) + " beginbfrange\n";
        for (std::size_t i = at; i < at + count; ++i) {
            out += '<';
            appendHex(out, highs[i] << 8, 4);
            out += "> <";
            appendHex(out, (highs[i] << 8) | 0xFF, 4);
            out += "> <";
            appendHex(out, highs[i] << 8, 4);
            out += ">\n";
        }
        out += "endbfrange\n";
    }
    std::vector<std::pair<std::uint16_t, char32_t>> byCode;
    for (const auto& [c, code] : wide) {
        byCode.emplace_back(code, c);
    }
    std::sort(byCode.begin(), byCode.end());
    for (std::size_t at = 0; at < byCode.size(); at += 100) {
        const std::size_t count = std::min<std::size_t>(100, byCode.size() - at);
        out += std::to_string(count) + " beginbfchar\n";
        for (std::size_t i = at; i < at + count; ++i) {
            const char32_t c = byCode[i].second - 0x10000;
            out += '<';
            appendHex(out, byCode[i].first, 4);
            out += "> <";
            appendHex(out, 0xD800 + (c >> 10), 4);
            appendHex(out, 0xDC00 + (c & 0x3FF), 4);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

std::string pdfTextOperators(const std::vector<PlacedWord>& words,
                             std::int32_t pageHeight,
                             std::int32_t dpi,
                             PdfTextCodes& codes)
{
    std::string out;
    if (words.empty() || dpi < 1) {
        return out;
    }
    const double perPixel = 72.0 / dpi;
    out += "BT 3 Tr ";
    out += pdfTextFontName;
    out += " 1 Tf\n";
    for (const PlacedWord& word : words) {
        const std::string hex = codes.encode(word.text);
        const auto glyphs = static_cast<double>(hex.size() / 4);
        if (glyphs == 0 || word.right <= word.left || word.bottom <= word.top) {
            continue;
        }
        // One glyph is one unit of text space: the matrix makes the glyphs fill the box along
        // the way the letters run, and the font's 1000 units from descent to ascent fill it
        // across. PDF's y axis points up, the picture's rows down.
        const bool upright = word.turn == 0 || word.turn == 180;
        const double along = (upright ? word.right - word.left : word.bottom - word.top) * perPixel;
        const double size = (upright ? word.bottom - word.top : word.right - word.left) * perPixel;
        const double advance = along / glyphs;
        const double left = word.left * perPixel;
        const double right = word.right * perPixel;
        const double top = (pageHeight - word.top) * perPixel;
        const double bottom = (pageHeight - word.bottom) * perPixel;
        const double baseline = 0.2 * size;
        double matrix[6] = {advance, 0, 0, size, left, bottom + baseline};
        if (word.turn == 90) {
            // Letters run down the page, their tops to the right.
            matrix[0] = 0;
            matrix[1] = -advance;
            matrix[2] = size;
            matrix[3] = 0;
            matrix[4] = left + baseline;
            matrix[5] = top;
        } else if (word.turn == -90) {
            // Up the page, their tops to the left.
            matrix[0] = 0;
            matrix[1] = advance;
            matrix[2] = -size;
            matrix[3] = 0;
            matrix[4] = right - baseline;
            matrix[5] = bottom;
        } else if (word.turn == 180) {
            matrix[0] = -advance;
            matrix[3] = -size;
            matrix[4] = right;
            matrix[5] = top - baseline;
        }
        for (const double value : matrix) {
            appendNumber(out, value);
            out += ' ';
        }
        // A space of no width ends the word for text extraction, however close the next one.
        out += "Tm <" + hex + "0020> Tj\n";
    }
    out += "ET\n";
    return out;
}

namespace {

void appendEscaped(std::string& out, const std::u16string& text)
{
    for (const char c : platform::toUtf8(text)) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            // Control characters are not allowed in XML.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
}

void appendPercent(std::string& out, double part, double whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%%", whole > 0 ? 100.0 * part / whole : 0.0);
    out += text;
}

} // namespace

const char* const xhtmlTextStyle =
    "span.w{position:absolute;color:transparent;white-space:pre;line-height:1;"
    "font-family:sans-serif;transform-origin:0 0;}\n";

std::string
xhtmlTextSpans(const std::vector<PlacedWord>& words, std::int32_t width, std::int32_t height)
{
    std::string out;
    if (words.empty() || width < 1 || height < 1) {
        return out;
    }
    for (const PlacedWord& word : words) {
        if (word.text.empty() || word.right <= word.left || word.bottom <= word.top) {
            continue;
        }
        // The font size is the box's size across the letters in the page's own pixels (the
        // viewport's CSS pixels), the width its length along them; a reader that scales the page
        // scales both. A turned word is laid out upright at the corner its first letter's top
        // touches and turned about it.
        const bool upright = word.turn == 0 || word.turn == 180;
        const std::int32_t along = upright ? word.right - word.left : word.bottom - word.top;
        const std::int32_t across = upright ? word.bottom - word.top : word.right - word.left;
        std::int32_t x = word.left;
        std::int32_t y = word.top;
        if (word.turn == 90) {
            x = word.right;
        } else if (word.turn == -90) {
            y = word.bottom;
        } else if (word.turn == 180) {
            x = word.right;
            y = word.bottom;
        }
        char size[128];
        std::snprintf(
            size, sizeof size, "font-size:%dpx;width:%dpx;height:%dpx", across, along, across);
        out += "<span class=\"w\" style=\"left:";
        appendPercent(out, x, width);
        out += ";top:";
        appendPercent(out, y, height);
        out += ';';
        out += size;
        if (word.turn != 0) {
            out += ";transform:rotate(" + std::to_string(word.turn) + "deg)";
        }
        out += "\">";
        appendEscaped(out, word.text);
        out += "</span> ";
    }
    return out;
}
