#include "input/gstext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The longest line the device writes is a char element with a long entity; anything longer is
// the document's own printing.
constexpr std::size_t maxLineLength = 4096;
// The device gives the baseline only: a word's box reaches this far above and below it, in ems,
// which covers the ink of common text faces.
constexpr double ascent = 0.8;
constexpr double descent = 0.2;
// Gaps along a line, in ems: a typesetter's kerning stays well below the first, a space well
// above it; a glyph this far behind the one before, or off its baseline, is on another line.
constexpr double wordGap = 0.15;
constexpr double lineShift = 0.5;
// No script's letter advances more than a few ems (the widest dashes take three); a page whose
// glyphs do so often, judged once it shows a few, has metrics the device misread.
constexpr double maxAdvance = 3.0;
constexpr std::size_t minJudgedGlyphs = 3;
// Boxes are passed on unclipped: the raster is clipped to where the words are delivered.
constexpr std::int32_t unclipped = std::numeric_limits<std::int32_t>::max();

// The value of the attribute name="..." in an element's line; empty when it has none.
std::string_view attribute(std::string_view element, std::string_view name)
{
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t start = element.find(key);
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t from = start + key.size();
    const std::size_t end = element.find('"', from);
    return end == std::string_view::npos ? std::string_view{} : element.substr(from, end - from);
}

// Numbers separated by spaces; false unless there are exactly count of them.
bool numbers(std::string_view text, double* values, int count)
{
    for (int i = 0; i < count; ++i) {
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), values[i]);
        if (error != std::errc{} || !std::isfinite(values[i])) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    return text.find_first_not_of(' ') == std::string_view::npos;
}

// Appends the code point that starts text (UTF-8) and removes it; U+FFFD for a broken sequence.
void takeUtf8(std::string_view& text, std::u32string& out)
{
    const auto lead = static_cast<unsigned char>(text.front());
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || static_cast<std::size_t>(length) > text.size()) {
        out.push_back(0xFFFD);
        text.remove_prefix(1);
        return;
    }
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) {
            out.push_back(0xFFFD);
            text.remove_prefix(static_cast<std::size_t>(i));
            return;
        }
        c = (c << 6) | (next & 0x3F);
    }
    out.push_back(c);
    text.remove_prefix(static_cast<std::size_t>(length));
}

// Ghostscript 10.00 writes a glyph that stands for several characters (a ligature of a font
// whose Unicode map gives "f" "i") with each UTF-16 unit's bytes swapped, and for three
// characters the last two summed: U+6600 U+CF00 for "ffi". Such a run, all of whose units are a
// byte of Latin text shifted up, is turned back; one unit alone is a real character.
void repairLigature(std::u32string& text)
{
    if (text.size() < 2) {
        return;
    }
    for (const char32_t c : text) {
        if ((c & 0xFF) != 0 || c > 0xFF00 || c < 0x2000) {
            return;
        }
    }
    const char32_t last = text[1] >> 8;
    if (text.size() == 2 && text[0] == 0x6600 && (last == U'f' + U'i' || last == U'f' + U'l')) {
        text = {U'f', U'f', last - U'f'};
        return;
    }
    for (char32_t& c : text) {
        c >>= 8;
    }
}

bool isSpace(const std::u32string& text)
{
    return std::all_of(text.begin(), text.end(), [](char32_t c) {
        return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x2009 || c == 0x3000;
    });
}

// Positions along the line (u, in reading direction) and across it (v, downward as seen by the
// letters) for text of each turn, from raster pixels and back.
struct ReadingFrame
{
    std::int32_t turn;

    std::pair<double, double> in(double x, double y) const
    {
        switch (turn) {
        case 180:
            return {-x, -y};
        case 90: // reads downward, the letters' tops to the right
            return {y, -x};
        case -90: // reads upward, the letters' tops to the left
            return {-y, x};
        default:
            return {x, y};
        }
    }
    std::pair<double, double> out(double u, double v) const
    {
        switch (turn) {
        case 180:
            return {-u, -v};
        case 90:
            return {-v, u};
        case -90:
            return {v, -u};
        default:
            return {u, v};
        }
    }
};

// The word being gathered, in its reading frame.
struct OpenWord
{
    bool open = false;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    std::u32string text;
};

} // namespace

std::u32string decodeXmlText(std::string_view value)
{
    std::u32string out;
    while (!value.empty()) {
        if (value.front() != '&') {
            takeUtf8(value, out);
            continue;
        }
        const std::size_t end = value.find(';');
        const std::string_view name = value.substr(1, end == std::string_view::npos ? 0 : end - 1);
        value.remove_prefix(end == std::string_view::npos ? value.size() : end + 1);
        static constexpr std::pair<std::string_view, char32_t> named[] = {
            {"lt", U'<'}, {"gt", U'>'}, {"amp", U'&'}, {"quot", U'"'}, {"apos", U'\''}};
        char32_t c = 0xFFFD;
        for (const auto& [entity, character] : named) {
            if (name == entity) {
                c = character;
            }
        }
        if (name.size() > 1 && name.front() == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [rest, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (error == std::errc{} && rest == digits.data() + digits.size() && !digits.empty()) {
                c = code; // addSourceWord makes U+FFFD of what is no character
            }
        }
        out.push_back(c);
    }
    return out;
}

GsTextParser::GsTextParser(double dpi, std::function<void(std::vector<SourceWord>)> page)
    : pixelsPerPoint(dpi / 72.0), deliver(std::move(page))
{
}

void GsTextParser::feed(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        if (!skipping) {
            if (pending.size() + piece.size() > maxLineLength) {
                skipping = true;
                pending.clear();
            } else {
                pending.append(piece);
            }
        }
        if (end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
        if (!skipping) {
            line(pending);
        }
        pending.clear();
        skipping = false;
    }
}

void GsTextParser::line(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(' ');
    text.remove_prefix(std::min(start, text.size()));
    if (text.starts_with("<page>")) {
        inPage = true;
        spans.clear();
        characters = 0;
        return;
    }
    if (!inPage) {
        return;
    }
    if (text.starts_with("</page>")) {
        endPage();
        return;
    }
    double box[4];
    if (text.starts_with("<span ")) {
        double size = 0;
        if (numbers(attribute(text, "bbox"), box, 4) &&
            numbers(attribute(text, "size"), &size, 1)) {
            spans.push_back({box[0], box[1], box[2], box[3], std::abs(size) * pixelsPerPoint, {}});
        }
        return;
    }
    if (!text.starts_with("<char ") || spans.empty() || characters >= maxPageCharacters ||
        !numbers(attribute(text, "bbox"), box, 4)) {
        return;
    }
    std::u32string character = decodeXmlText(attribute(text, "c"));
    if (character.empty()) {
        return;
    }
    ++characters;
    std::vector<Glyph>& glyphs = spans.back().glyphs;
    // A glyph that stands for several characters comes as the first with the glyph's width and
    // the others with none where it ends.
    if (!glyphs.empty() && box[0] == box[2] && box[1] == box[3] && glyphs.back().x1 == box[0] &&
        glyphs.back().y1 == box[1]) {
        glyphs.back().text += character;
        return;
    }
    glyphs.push_back({box[0], box[1], box[2], box[3], std::move(character)});
}

void GsTextParser::endPage()
{
    inPage = false;
    std::vector<SourceWord> words;
    OpenWord word;
    bool lineOpen = false;
    bool nextStartsLine = true;
    std::int32_t lineTurn = 0;
    double lineV = 0;
    double lastU1 = 0;
    bool full = false;
    const auto flush = [&](const ReadingFrame& frame) {
        if (!word.open || full) {
            word = {};
            return;
        }
        const auto [xa, ya] = frame.out(word.u0, word.v0);
        const auto [xb, yb] = frame.out(word.u1, word.v1);
        full = !addSourceWord(words,
                              std::min(xa, xb),
                              std::min(ya, yb),
                              std::max(xa, xb),
                              std::max(ya, yb),
                              word.text,
                              nextStartsLine,
                              unclipped,
                              unclipped,
                              frame.turn);
        nextStartsLine = false;
        word = {};
    };
    // Some documents' fonts give the device advances that are not their glyphs' (PostScript made
    // from PDF by pdftops shows ten ems and more a letter): such a page's words would lie far
    // from their ink, and most fall beyond the page, so the page gets none.
    std::size_t glyphCount = 0;
    std::size_t implausible = 0;
    for (Span& span : spans) {
        const double dx = span.x1 - span.x0;
        const double dy = span.y1 - span.y0;
        const std::int32_t turn = std::abs(dx) >= std::abs(dy) ? (dx >= 0 ? 0 : 180)
                                  : dy > 0                     ? 90
                                                               : -90;
        const ReadingFrame frame{turn};
        const double em = std::max(span.em, 1.0);
        const auto count = static_cast<double>(span.glyphs.size());
        for (std::size_t i = 0; i < span.glyphs.size() && !full; ++i) {
            Glyph& glyph = span.glyphs[i];
            repairLigature(glyph.text);
            double x0 = glyph.x0;
            double y0 = glyph.y0;
            double x1 = glyph.x1;
            double y1 = glyph.y1;
            // Turned text comes with every glyph at its span's box: its glyphs share the span's
            // length evenly instead.
            if (turn != 0 && count > 1 && x0 == span.x0 && y0 == span.y0 && x1 == span.x1 &&
                y1 == span.y1) {
                const double a = static_cast<double>(i) / count;
                const double b = static_cast<double>(i + 1) / count;
                x0 = span.x0 + dx * a;
                y0 = span.y0 + dy * a;
                x1 = span.x0 + dx * b;
                y1 = span.y0 + dy * b;
            }
            const auto [u0, v] = frame.in(x0, y0);
            const double u1 = std::max(frame.in(x1, y1).first, u0);
            const bool sameLine = lineOpen && turn == lineTurn &&
                                  std::abs(v - lineV) <= lineShift * em &&
                                  u0 >= lastU1 - lineShift * em;
            if (!sameLine) {
                flush(ReadingFrame{lineTurn});
                nextStartsLine = true;
                lineOpen = true;
                lineTurn = turn;
                lineV = v;
            } else if (word.open && u0 - lastU1 > wordGap * em) {
                flush(frame);
            }
            lastU1 = u1;
            if (isSpace(glyph.text)) {
                flush(frame);
                continue;
            }
            ++glyphCount;
            if (u1 - u0 > maxAdvance * em) {
                ++implausible;
            }
            if (!word.open) {
                word = {true, u0, u1, v - ascent * em, v + descent * em, {}};
            }
            word.u0 = std::min(word.u0, u0);
            word.u1 = std::max(word.u1, u1);
            word.v0 = std::min(word.v0, v - ascent * em);
            word.v1 = std::max(word.v1, v + descent * em);
            word.text += glyph.text;
        }
    }
    flush(ReadingFrame{lineTurn});
    spans.clear();
    characters = 0;
    if (glyphCount >= minJudgedGlyphs && implausible * 5 > glyphCount) {
        words.clear();
    }
    deliver(std::move(words));
}
