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
    double advance(double units, bool space) const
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
    double gap; // the least white between two words' texts
};

Tolerance toleranceFor(std::int32_t fontSize)
{
    return {std::max(1.0, 0.2 * fontSize),
            std::max(1.0, 0.3 * fontSize),
            std::max(1.5, 0.35 * fontSize),
            std::max(1.0, 0.15 * fontSize)};
}

std::int64_t unitsOf(const std::string& bytes, const PdfTextCodes& codes)
{
    std::int64_t units = 0; // the text's natural length, in thousandths of the font size
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint32_t code = static_cast<unsigned char>(bytes[i]);
        if (code >= 0x80 && i + 1 < bytes.size()) {
            code = (code << 8) | static_cast<unsigned char>(bytes[++i]);
        }
        units += codes.width(code);
    }
    return units;
}

// A pixel more or less across is the boxes' rounding, not another size.
bool closeSize(std::int32_t size, std::int32_t fontSize)
{
    return std::abs(size - fontSize) <= (fontSize >= 8 ? 1 : 0);
}

struct EncodedWord
{
    const PlacedWord* word;
    std::string bytes;
    std::int64_t units;
};

// Whether word goes on the upright line that first starts: its baseline within a pixel of the
// first's (the boxes' rounding), after the last word, of a size not far from the first's (a word
// in another face).
bool sameLine(const PlacedWord& first, const PlacedWord& last, const PlacedWord& word)
{
    const std::int32_t size = first.bottom - first.top;
    return word.turn == 0 && first.turn == 0 && std::abs(word.bottom - first.bottom) <= 1 &&
           std::abs(word.bottom - word.top - size) * 3 <= size && word.left >= last.right;
}

} // namespace

std::string pdfTextSpace(std::int32_t pageHeight, std::int32_t dpi)
{
    const double perPixel = 72.0 / std::max(dpi, 1);
    std::string out;
    appendNumber(out, perPixel, 6);
    out += " 0 0 ";
    appendNumber(out, -perPixel, 6);
    out += " 0 ";
    appendNumber(out, pageHeight * perPixel, 4);
    return out + " cm 3 Tr\n";
}

std::string pdfTextOperators(const std::vector<PlacedWord>& words, PdfTextCodes& codes)
{
    std::string out;
    if (words.empty()) {
        return out;
    }
    std::vector<EncodedWord> encoded;
    encoded.reserve(words.size());
    for (const PlacedWord& word : words) {
        std::string bytes = codes.encode(word.text);
        if (bytes.empty() || word.right <= word.left || word.bottom <= word.top) {
            continue;
        }
        const std::int64_t units = unitsOf(bytes, codes);
        encoded.push_back(EncodedWord{&word, std::move(bytes), units});
    }
    if (encoded.empty()) {
        return out;
    }
    out += "BT\n";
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
        if (turned ? across != pen.fontSize : !closeSize(across, pen.fontSize)) {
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
        // The font size each word is set in: the one in force while it is close to the word's.
        std::vector<std::int32_t> sizes;
        for (std::size_t i = first; i < end; ++i) {
            const std::int32_t own =
                turned ? across : encoded[i].word->bottom - encoded[i].word->top;
            const std::int32_t before = i == first ? pen.fontSize : sizes.back();
            sizes.push_back(closeSize(own, before) ? before : own);
        }
        double lineUnits = 0; // in pixels
        std::int64_t lineLength = 0;
        for (std::size_t i = first; i < end; ++i) {
            lineUnits += encoded[i].units * sizes[i - first] / 1000.0;
            lineLength += turned ? along : encoded[i].word->right - encoded[i].word->left;
        }
        // The scaling that makes pixels of natural length as long as length.
        const auto scalingFor = [&](double length, double pixels) {
            return std::max(2.0, std::round(50.0 * length / std::max(pixels, 0.001)) * 2);
        };
        const double lineScaling = scalingFor(static_cast<double>(lineLength), lineUnits);
        // Written with the first word that needs it: one that strays sets its own.
        double written = pen.scaling;
        if (std::abs(lineScaling - pen.scaling) > 0.03 * pen.scaling) {
            pen.scaling = lineScaling;
        }
        if (end - first > 1) {
            // The white the words' starts leave after their texts at this scaling, on average.
            double white = 0;
            for (std::size_t i = first + 1; i < end; ++i) {
                const double size = sizes[i - 1 - first];
                white += encoded[i].word->left - encoded[i - 1].word->left -
                         (encoded[i - 1].units + codes.width(spaceCode)) * size / 1000.0 *
                             pen.scaling / 100.0;
            }
            const double spacing =
                std::round(white / static_cast<double>(end - first - 1) * 100.0 / pen.scaling * 2) /
                2;
            if (std::abs(spacing - pen.wordSpacing) > 0.25) {
                pen.wordSpacing = spacing;
                appendNumber(out, spacing, 1);
                out += " Tw ";
            }
        }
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
        double lastEnd = x;                  // where the last word's text ends
        for (std::size_t i = first; i < end; ++i) {
            const EncodedWord& w = encoded[i];
            const double left = turned ? 0.0 : w.word->left;
            const double length = turned ? along : w.word->right - w.word->left;
            if (i > first) {
                x += pen.advance(codes.width(spaceCode), true);
            }
            if (sizes[i - first] != pen.fontSize) {
                closeArray();
                pen.fontSize = sizes[i - first];
                out += pdfTextFontName;
                out += ' ' + std::to_string(pen.fontSize) + " Tf ";
            }
            const Tolerance tolerance = toleranceFor(pen.fontSize);
            // A word apart from the last keeps a gap that text extraction reads as a space.
            const double start = i > first ? std::max(left, lastEnd + tolerance.gap) : left;
            if (std::abs(start - x) > tolerance.start ||
                (i > first && x < start - 0.01 && x < lastEnd + tolerance.gap)) {
                // In tenths of the font size: finer costs bytes the boxes' accuracy does not need.
                const auto move = static_cast<std::int64_t>(
                    std::lround((x - start) * 100000.0 / (pen.scaling * pen.fontSize) / 100) * 100);
                if (move != 0) {
                    closeString();
                    if (!pieces.empty() && pieces.back() != ')') {
                        pieces += ' ';
                    }
                    pieces += std::to_string(move);
                    moved = true;
                }
                x -= move * pen.fontSize * pen.scaling / 100000.0;
            }
            // Never much longer than its box: a word at the picture's edge would lose its last
            // letters, and one in a line would reach into the next. The scaling in force, else
            // the line's, else the word's own.
            const auto fits = [&](double scaling) {
                Pen at = pen;
                at.scaling = scaling;
                const double shown = at.advance(w.units, false);
                return shown <= length + tolerance.over && shown >= length - tolerance.under;
            };
            if (!fits(pen.scaling)) {
                pen.scaling = fits(lineScaling)
                                  ? lineScaling
                                  : scalingFor(length, w.units * pen.fontSize / 1000.0);
            }
            const double shown = pen.advance(w.units, false);
            if (pen.scaling != written) {
                closeArray();
                out += std::to_string(static_cast<std::int64_t>(pen.scaling)) + " Tz ";
                written = pen.scaling;
            }
            text += w.bytes;
            // The code 32 parts the words for text extraction, however close the next one.
            text += static_cast<char>(spaceCode);
            x += shown;
            lastEnd = x;
        }
        closeArray();
        out += '\n';
        first = end;
    }
    out += "ET\n";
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

std::string PdfTextCodes::widthArray() const
{
    std::string widths = "[" + std::to_string(firstWidthCode) + " [";
    for (std::uint32_t code = firstWidthCode; code < 0x7F; ++code) {
        widths += std::to_string(width(code)) + ' ';
    }
    widths.back() = ']';
    if (!wide.empty()) {
        widths += ' ' + std::to_string(firstWideCode) + " [";
        for (std::uint32_t code = firstWideCode; code < firstWideCode + wide.size(); ++code) {
            widths += std::to_string(width(code)) + ' ';
        }
        widths.back() = ']';
    }
    return widths + ']';
}

std::int32_t PdfTextCodes::width(std::uint32_t code) const
{
    const auto found = fitted.find(code);
    return found != fitted.end() ? found->second : widthOf(code);
}

void PdfTextCodes::fitWidths(const std::vector<const std::vector<PlacedWord>*>& pages)
{
    // Each word asks that the widths of its codes add up to its length in thousandths of its
    // size; least squares over the words, drawn gently towards the default widths (so that a
    // code of few words keeps about its default), by conjugate gradients.
    struct Row
    {
        std::vector<std::pair<std::size_t, std::int32_t>> counts; // unknown, count
        double length;
    };
    std::size_t total = 0;
    for (const auto* words : pages) {
        total += words->size();
    }
    // Enough words fit every code that matters; a long book costs no more time than this.
    constexpr std::size_t maxRows = 60000;
    const std::size_t stride = std::max<std::size_t>(1, (total + maxRows - 1) / maxRows);
    std::map<std::uint32_t, std::size_t> unknowns;
    std::vector<std::uint32_t> codeOf;
    std::vector<Row> rows;
    std::size_t seen = 0;
    for (const auto* words : pages) {
        for (const PlacedWord& word : *words) {
            const std::string bytes = encode(word.text);
            const bool upright = word.turn == 0 || word.turn == 180;
            const std::int32_t along = upright ? word.right - word.left : word.bottom - word.top;
            const std::int32_t across = upright ? word.bottom - word.top : word.right - word.left;
            if (seen++ % stride != 0 || bytes.empty() || along <= 0 || across <= 0) {
                continue;
            }
            Row row{{}, 1000.0 * along / across};
            // Counted by sorting, so that a word of any length costs its length's logarithm a
            // code.
            std::vector<std::size_t> indices;
            for (std::size_t k = 0; k < bytes.size(); ++k) {
                auto code = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
                if (code >= 0x80 && k + 1 < bytes.size()) {
                    code = (code << 8) | static_cast<unsigned char>(bytes[++k]);
                }
                const auto [at, added] = unknowns.emplace(code, codeOf.size());
                if (added) {
                    codeOf.push_back(code);
                }
                indices.push_back(at->second);
            }
            std::sort(indices.begin(), indices.end());
            for (const std::size_t index : indices) {
                if (row.counts.empty() || row.counts.back().first != index) {
                    row.counts.emplace_back(index, 1);
                } else {
                    ++row.counts.back().second;
                }
            }
            rows.push_back(std::move(row));
        }
    }
    if (rows.empty()) {
        return;
    }
    const std::size_t n = codeOf.size();
    constexpr double pull = 1.0;
    std::vector<double> prior(n);
    for (std::size_t i = 0; i < n; ++i) {
        prior[i] = widthOf(codeOf[i]);
    }
    const auto apply = [&](const std::vector<double>& x) {
        std::vector<double> y(n);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = pull * x[i];
        }
        for (const Row& row : rows) {
            double sum = 0;
            for (const auto& [i, count] : row.counts) {
                sum += count * x[i];
            }
            for (const auto& [i, count] : row.counts) {
                y[i] += count * sum;
            }
        }
        return y;
    };
    std::vector<double> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = pull * prior[i];
    }
    for (const Row& row : rows) {
        for (const auto& [i, count] : row.counts) {
            b[i] += count * row.length;
        }
    }
    std::vector<double> x = prior;
    std::vector<double> r = apply(x);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = b[i] - r[i];
    }
    std::vector<double> p = r;
    double rr = 0;
    for (const double v : r) {
        rr += v * v;
    }
    for (int iteration = 0; iteration < 100 && rr > 1e-6; ++iteration) {
        const std::vector<double> ap = apply(p);
        double pap = 0;
        for (std::size_t i = 0; i < n; ++i) {
            pap += p[i] * ap[i];
        }
        if (pap <= 0) {
            break;
        }
        const double alpha = rr / pap;
        double next = 0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * ap[i];
            next += r[i] * r[i];
        }
        for (std::size_t i = 0; i < n; ++i) {
            p[i] = r[i] + next / rr * p[i];
        }
        rr = next;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // A width stays a plausible glyph's, whatever odd boxes a document gives.
        fitted[codeOf[i]] = static_cast<std::int32_t>(std::lround(std::clamp(x[i], 50.0, 3000.0)));
    }
}
