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

// The glyph widths of codes 32 .. 126, in thousandths of the font size: Helvetica's, so that a
// line of Latin text needs about one horizontal scaling for all its words. Every other code is
// 556 wide.
constexpr std::int32_t firstWidthCode = 32;
constexpr std::int32_t asciiWidths[] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};
constexpr std::int32_t otherWidth = 556;
constexpr std::uint32_t spaceCode = 32;

std::int32_t widthOf(std::uint32_t code)
{
    const std::uint32_t at = code - firstWidthCode;
    return at < std::size(asciiWidths) ? asciiWidths[at] : otherWidth;
}

constexpr std::uint32_t firstWideCode = 0x8000;
constexpr std::size_t maxWideCodes = 0x8000;

// Appends a code as its bytes: one for printable ASCII, two from firstWideCode on.
void appendCode(std::string& out, std::uint32_t code)
{
    if (code >= firstWideCode) {
        out += static_cast<char>(code >> 8);
    }
    out += static_cast<char>(code & 0xFF);
}

// The position of a line's pen, in text space (the picture's pixels), as a reader keeps it.
struct Pen
{
    std::int32_t fontSize = 0;
    double scaling = 100;   // Tz, percent
    double wordSpacing = 0; // Tw, unscaled text space
    double advance(std::int32_t units, bool space) const
    {
        return (units * fontSize / 1000.0 + (space ? wordSpacing : 0.0)) * scaling / 100.0;
    }
};

} // namespace

std::string PdfTextCodes::encode(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone half of a pair is no character
        }
        if (c > spaceCode && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        if (c == spaceCode) {
            c = 0xA0; // a space inside a word stays in it: the code 32 parts words
        }
        auto found = wide.find(c);
        if (found == wide.end()) {
            if (wide.size() + 1 >= maxWideCodes) {
                c = 0xFFFD; // the last code is kept for it
                found = wide.find(c);
            }
            if (found == wide.end()) {
                found =
                    wide.emplace(c, static_cast<std::uint16_t>(firstWideCode + wide.size())).first;
            }
        }
        appendCode(out, found->second);
    }
    return out;
}

namespace {

void appendUtf16Hex(std::string& out, char32_t c)
{
    if (c < 0x10000) {
        appendHex(out, c, 4);
        return;
    }
    c -= 0x10000;
    appendHex(out, 0xD800 + (c >> 10), 4);
    appendHex(out, 0xDC00 + (c & 0x3FF), 4);
}

// The wide codes in use, by their first byte: a range of a CMap may vary in its last byte only.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
wideRanges(const std::map<char32_t, std::uint16_t>& wide)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    const std::uint32_t end = firstWideCode + static_cast<std::uint32_t>(wide.size());
    for (std::uint32_t code = firstWideCode; code < end; code = (code | 0xFF) + 1) {
        ranges.emplace_back(code, std::min(end, (code | 0xFF) + 1) - 1);
    }
    return ranges;
}

const char* const cmapEnd = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

} // namespace

std::string PdfTextCodes::encoding() const
{
    std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                      "def\n/CMapName /TavrinText-H def\n/CMapType 1 def\n"
                      "2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange\n"
                      "1 begincidrange\n<00> <7F> 0\nendcidrange\n";
    const auto ranges = wideRanges(wide);
    for (std::size_t at = 0; at < ranges.size(); at += 100) {
        const std::size_t count = std::min<std::size_t>(100, ranges.size() - at);
        out += std::to_string(count) + " begincidrange\n";
        for (std::size_t i = at; i < at + count; ++i) {
            out += '<';
            appendHex(out, ranges[i].first, 4);
            out += "> <";
            appendHex(out, ranges[i].second, 4);
            out += "> " + std::to_string(ranges[i].first) + '\n';
        }
        out += "endcidrange\n";
    }
    return out + cmapEnd;
}

std::string PdfTextCodes::toUnicode() const
{
    std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange\n"
                      "1 beginbfrange\n<20> <7E> <0020>\nendbfrange\n";
    std::vector<std::pair<std::uint16_t, char32_t>> byCode;
    for (const auto& [c, code] : wide) {
        byCode.emplace_back(code, c);
    }
    std::sort(byCode.begin(), byCode.end());
    for (std::size_t at = 0; at < byCode.size(); at += 100) {
        const std::size_t count = std::min<std::size_t>(100, byCode.size() - at);
        out += std::to_string(count) + " beginbfchar\n";
        for (std::size_t i = at; i < at + count; ++i) {
            out += '<';
            appendHex(out, byCode[i].first, 4);
            out += "> <";
            appendUtf16Hex(out, byCode[i].second);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    return out + cmapEnd;
}

namespace {

// How far a word's text may stray from its box before it is moved or scaled anew, in pixels
// and at least a share of the font size: its start either way, its end beyond the box, and its
// end short of it (a box within the word's ink still finds and selects it).
struct Tolerance
{
    double start;
    double over;
    double under;
};

Tolerance toleranceFor(std::int32_t fontSize)
{
    return {std::max(1.0, 0.15 * fontSize),
            std::max(1.0, 0.1 * fontSize),
            std::max(1.5, 0.35 * fontSize)};
}

std::int32_t unitsOf(const std::string& bytes)
{
    std::int32_t units = 0; // the text's natural length, in thousandths of the font size
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 && i + 1 < bytes.size()) {
            units += otherWidth;
            ++i;
        } else {
            units += widthOf(b);
        }
    }
    return units;
}

struct EncodedWord
{
    const PlacedWord* word;
    std::string bytes;
    std::int32_t units;
};

// Whether word goes on the upright line that first starts: the same font size and baseline,
// after the last word. (Joining words a pixel off as well saves a few bytes but reorders the
// columns of printed tables in text extraction.)
bool sameLine(const PlacedWord& first, const PlacedWord& last, const PlacedWord& word)
{
    return word.turn == 0 && first.turn == 0 &&
           word.bottom - word.top == first.bottom - first.top && word.bottom == first.bottom &&
           word.left >= last.right;
}

} // namespace

std::string pdfTextOperators(const std::vector<PlacedWord>& words,
                             std::int32_t pageHeight,
                             std::int32_t dpi,
                             PdfTextCodes& codes)
{
    std::string out;
    if (words.empty() || dpi < 1) {
        return out;
    }
    std::vector<EncodedWord> encoded;
    encoded.reserve(words.size());
    for (const PlacedWord& word : words) {
        std::string bytes = codes.encode(word.text);
        if (bytes.empty() || word.right <= word.left || word.bottom <= word.top) {
            continue;
        }
        const std::int32_t units = unitsOf(bytes);
        encoded.push_back(EncodedWord{&word, std::move(bytes), units});
    }
    if (encoded.empty()) {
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
    Pen pen;
    bool upright = false; // the line matrix stands at the start of the last upright line
    std::int32_t lineLeft = 0;
    std::int32_t lineBottom = 0;
    for (std::size_t first = 0; first < encoded.size();) {
        const PlacedWord& head = *encoded[first].word;
        std::size_t end = first + 1;
        while (end < encoded.size() && sameLine(head, *encoded[end - 1].word, *encoded[end].word)) {
            ++end;
        }
        const bool turned = head.turn != 0;
        const std::int32_t along =
            turned && head.turn != 180 ? head.bottom - head.top : head.right - head.left;
        const std::int32_t across =
            turned && head.turn != 180 ? head.right - head.left : head.bottom - head.top;
        if (across != pen.fontSize) {
            pen.fontSize = across;
            out += pdfTextFontName;
            out += ' ' + std::to_string(across) + " Tf ";
        }
        // The font's ascent of 999 units fills the box across from its baseline at the box's
        // bottom; a move from the last line's start costs fewer bytes than a matrix.
        if (!turned && upright) {
            // Rows run downward in text space, the other way from the line matrix's.
            out += std::to_string(head.left - lineLeft) + ' ' +
                   std::to_string(lineBottom - head.bottom) + " Td ";
        } else if (!turned) {
            out += "1 0 0 -1 " + std::to_string(head.left) + ' ' + std::to_string(head.bottom) +
                   " Tm ";
        } else if (head.turn == 90) {
            // Letters run down the picture, their tops to the right.
            out += "0 1 1 0 " + std::to_string(head.left) + ' ' + std::to_string(head.top) + " Tm ";
        } else if (head.turn == -90) {
            out += "0 -1 -1 0 " + std::to_string(head.right) + ' ' + std::to_string(head.bottom) +
                   " Tm ";
        } else {
            out +=
                "-1 0 0 1 " + std::to_string(head.right) + ' ' + std::to_string(head.top) + " Tm ";
        }
        upright = !turned;
        lineLeft = head.left;
        lineBottom = head.bottom;

        // One scaling for the line's words and one word spacing for its gaps, as the source set
        // them; a word that strays from its box anyway is moved or scaled on its own.
        std::int64_t lineUnits = 0;
        std::int64_t lineLength = 0;
        std::int64_t gaps = 0;
        for (std::size_t i = first; i < end; ++i) {
            lineUnits += encoded[i].units;
            lineLength += turned ? along : encoded[i].word->right - encoded[i].word->left;
            if (i > first) {
                gaps += encoded[i].word->left - encoded[i - 1].word->right;
            }
        }
        const auto scalingFor = [&](double length, double units) {
            return std::max(1.0, std::floor(100000.0 * length / (std::max(units, 1.0) * across)));
        };
        const double lineScaling =
            scalingFor(static_cast<double>(lineLength), static_cast<double>(lineUnits));
        // Written with the first word that needs it: one that strays sets its own.
        double written = pen.scaling;
        if (std::abs(lineScaling - pen.scaling) > 0.02 * pen.scaling) {
            pen.scaling = lineScaling;
        }
        if (end - first > 1) {
            const double gap = static_cast<double>(gaps) / static_cast<double>(end - first - 1);
            const double spacing =
                std::round((gap * 100.0 / pen.scaling - widthOf(spaceCode) * across / 1000.0) *
                           10) /
                10;
            if (std::abs(spacing - pen.wordSpacing) > 0.25) {
                pen.wordSpacing = spacing;
                appendNumber(out, spacing, 1);
                out += " Tw ";
            }
        }
        const Tolerance tolerance = toleranceFor(across);
        std::string pieces; // of the array being written
        std::string text;   // of the string being written
        bool moved = false; // pieces holds a move: an array, not a string
        const auto closeString = [&] {
            if (!text.empty()) {
                appendLiteral(pieces, text);
                text.clear();
            }
        };
        const auto closeArray = [&] {
            closeString();
            if (pieces.empty()) {
                return;
            }
            out += moved ? '[' + pieces + "]TJ " : pieces + "Tj ";
            pieces.clear();
            moved = false;
        };
        double x = turned ? 0.0 : head.left; // the pen along the line
        for (std::size_t i = first; i < end; ++i) {
            const EncodedWord& w = encoded[i];
            const double left = turned ? 0.0 : w.word->left;
            const double length = turned ? along : w.word->right - w.word->left;
            if (i > first) {
                x += pen.advance(widthOf(spaceCode), true);
            }
            if (std::abs(left - x) > tolerance.start) {
                const auto move = static_cast<std::int64_t>(
                    std::lround((x - left) * 100000.0 / (pen.scaling * across)));
                closeString();
                if (move != 0) {
                    if (!pieces.empty() && pieces.back() != ')') {
                        pieces += ' ';
                    }
                    pieces += std::to_string(move);
                    moved = true;
                }
                x -= move * across * pen.scaling / 100000.0;
            }
            double shown = pen.advance(w.units, false);
            // Never much longer than its box: a word at the picture's edge would lose its last
            // letters, and one in a line would reach into the next.
            if (shown > length + tolerance.over || shown < length - tolerance.under) {
                pen.scaling = scalingFor(length, w.units);
                shown = pen.advance(w.units, false);
            }
            if (pen.scaling != written) {
                closeArray();
                out += std::to_string(static_cast<std::int64_t>(pen.scaling)) + " Tz ";
                written = pen.scaling;
            }
            text += w.bytes;
            // The code 32 parts the words for text extraction, however close the next one.
            text += static_cast<char>(spaceCode);
            x += shown;
        }
        closeArray();
        out += '\n';
        first = end;
    }
    out += "ET Q\n";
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

std::string pdfTextWidths()
{
    std::string widths = "[" + std::to_string(firstWidthCode) + " [";
    for (const std::int32_t width : asciiWidths) {
        widths += std::to_string(width) + ' ';
    }
    widths.back() = ']';
    return widths + ']';
}
