#include "output/wordlayer.h"

#include <algorithm>
#include <cmath>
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

// Appends a number with at most decimals decimals, no trailing zeros and no exponent: content
// streams take no exponents.
void appendNumber(std::string& out, double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string number = text;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') {
            number.pop_back();
        }
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    out += number == "-0" ? "0" : number;
}

// Appends bytes as a literal string: the delimiters and the escape are escaped, and so are the
// line ends, which a reader would otherwise turn into a single newline.
void appendLiteral(std::string& out, const std::string& bytes)
{
    out += '(';
    for (const char c : bytes) {
        switch (c) {
        case '(':
        case ')':
        case '\\':
            out += '\\';
            out += c;
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    out += ')';
}

void appendCode(std::string& out, std::uint32_t code)
{
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
}

// The glyph widths of codes 33 .. 126, in thousandths of the font size: Helvetica's, so that a
// line of Latin text needs about one horizontal scaling for all its words. Every other code is
// 556 wide, and the space (32), which only parts the words, 0.
constexpr std::int32_t firstWidthCode = 33;
constexpr std::int32_t asciiWidths[] = {
    278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611,
    778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667, 667,
    611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500, 222,
    833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};
constexpr std::int32_t otherWidth = 556;

std::int32_t widthOf(std::uint32_t code)
{
    if (code == 32) {
        return 0;
    }
    const std::uint32_t at = code - firstWidthCode;
    return at < std::size(asciiWidths) ? asciiWidths[at] : otherWidth;
}

// A word's scaling may exceed the one in force by this fraction before it is set anew: a box a
// little longer than its word, against a number for every word.
constexpr double scalingTolerance = 0.02;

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
            appendCode(out, c);
            continue;
        }
        auto found = wide.find(c);
        if (found == wide.end()) {
            if (wide.size() >= maxWideCodes) {
                appendCode(out, 0xFFFD);
                continue;
            }
            found = wide.emplace(c, static_cast<std::uint16_t>(firstWideCode + wide.size())).first;
        }
        appendCode(out, found->second);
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
    // Text space in the picture's pixels, rows downward, so that every position and size is a
    // whole number: the layer costs little beside the picture.
    const double perPixel = 72.0 / dpi;
    out += "q ";
    appendNumber(out, perPixel, 6);
    out += " 0 0 ";
    appendNumber(out, -perPixel, 6);
    out += " 0 ";
    appendNumber(out, pageHeight * perPixel, 4);
    out += " cm BT 3 Tr\n";
    std::int32_t fontSize = 0;
    double scaling = 100;
    bool onLine = false; // the last word was upright, and the line matrix stands at its start
    std::int32_t lineLeft = 0;
    std::int32_t lineBottom = 0;
    for (const PlacedWord& word : words) {
        const std::string bytes = codes.encode(word.text);
        if (bytes.empty() || word.right <= word.left || word.bottom <= word.top) {
            continue;
        }
        const bool upright = word.turn == 0 || word.turn == 180;
        const std::int32_t along = upright ? word.right - word.left : word.bottom - word.top;
        const std::int32_t across = upright ? word.bottom - word.top : word.right - word.left;
        if (across != fontSize) {
            fontSize = across;
            out += pdfTextFontName;
            out += ' ' + std::to_string(fontSize) + " Tf ";
            onLine = false;
        }
        // The font's ascent of 999 units fills the box across from its baseline at the box's
        // bottom; a move along the line costs fewer bytes than a matrix.
        if (word.turn == 0 && onLine && word.bottom == lineBottom) {
            out += std::to_string(word.left - lineLeft) + " 0 Td ";
        } else if (word.turn == 0) {
            out += "1 0 0 -1 " + std::to_string(word.left) + ' ' + std::to_string(word.bottom) +
                   " Tm ";
        } else if (word.turn == 90) {
            // Letters run down the picture, their tops to the right.
            out += "0 1 1 0 " + std::to_string(word.left) + ' ' + std::to_string(word.top) + " Tm ";
        } else if (word.turn == -90) {
            out += "0 -1 -1 0 " + std::to_string(word.right) + ' ' + std::to_string(word.bottom) +
                   " Tm ";
        } else {
            out +=
                "-1 0 0 1 " + std::to_string(word.right) + ' ' + std::to_string(word.top) + " Tm ";
        }
        onLine = word.turn == 0;
        lineLeft = word.left;
        lineBottom = word.bottom;
        // The horizontal scaling makes the glyphs fill the box along the letters.
        std::int32_t units = 0; // the word's natural length, in thousandths of the font size
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            units += widthOf((static_cast<unsigned char>(bytes[i]) << 8) |
                             static_cast<unsigned char>(bytes[i + 1]));
        }
        const double wanted = 100000.0 * along / (static_cast<double>(std::max(units, 1)) * across);
        // Never longer than its box: a word at the picture's edge would lose its last letters.
        if (wanted < scaling || wanted - scaling > scalingTolerance * scaling) {
            scaling = std::max(1.0, std::floor(wanted));
            out += std::to_string(static_cast<std::int64_t>(scaling)) + " Tz ";
        }
        // A space of no width ends the word for text extraction, however close the next one.
        appendLiteral(out, bytes + std::string("\0 ", 2));
        out += "Tj\n";
    }
    out += "ET Q\n";
    return out;
}

namespace {

void appendEscaped(std::string& out, const std::u16string& text)
{
    for (const char c : platform::toUtf8(text)) {
        // Character references rather than entities, which EPUBCheck points out in content.
        switch (c) {
        case '<':
            out += "&#60;";
            break;
        case '>':
            out += "&#62;";
            break;
        case '&':
            out += "&#38;";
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

// The span's line is the content area (ascent and descent) of the fonts named first, which share
// Helvetica's widths: a search's selection then covers the word's box across and along. Kerning
// and ligatures would make the word shorter than its widths say. A word that reaches past the
// page before its turn (one running down the right edge) must not give the page scroll bars,
// which would narrow the viewport the places are percentages of.
constexpr double xhtmlContentArea = 1.117; // the line-height below

const char* const xhtmlTextStyle =
    "html,body{overflow:hidden}"
    "span.w{position:absolute;color:transparent;white-space:pre;line-height:1.117;"
    "font-family:'Liberation Sans',Arimo,Arial,Helvetica,sans-serif;font-kerning:none;"
    "font-variant-ligatures:none;transform-origin:0 0;}\n";

namespace {

// The length of text in thousandths of the font size, by the widths of the text layer's font,
// which are Helvetica's; a pair of surrogates is one character.
std::int32_t xhtmlUnitsOf(const std::u16string& text)
{
    std::int32_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] < 0xDC00) {
            continue;
        }
        units += c == u' ' ? 278 : widthOf(c);
    }
    return units;
}

} // namespace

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
        // Sizes are in the page's own pixels (the viewport's CSS pixels); a reader that scales
        // the page scales them alike. The font's content area fills the box across the letters,
        // and a horizontal scale stretches the word along it. A turned word is laid out upright
        // at the corner its first letter's top touches and turned about it.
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
        const double fontSize = across / xhtmlContentArea;
        const double scale = along * 1000.0 / (std::max(xhtmlUnitsOf(word.text), 1) * fontSize);
        out += "<span class=\"w\" style=\"left:";
        appendPercent(out, x, width);
        out += ";top:";
        appendPercent(out, y, height);
        out += ";font-size:";
        appendNumber(out, fontSize, 2);
        out += "px";
        std::string transform;
        if (word.turn != 0) {
            transform += "rotate(" + std::to_string(word.turn) + "deg)";
        }
        if (std::abs(scale - 1) >= 0.005) {
            transform += transform.empty() ? "scaleX(" : " scaleX(";
            appendNumber(transform, scale, 3);
            transform += ')';
        }
        if (!transform.empty()) {
            out += ";transform:" + transform;
        }
        out += "\">";
        appendEscaped(out, word.text);
        out += "</span> ";
    }
    return out;
}

std::string pdfTextWidths()
{
    std::string widths = "[32 [0] " + std::to_string(firstWidthCode) + " [";
    for (const std::int32_t width : asciiWidths) {
        widths += std::to_string(width) + ' ';
    }
    widths.back() = ']';
    return widths + ']';
}
