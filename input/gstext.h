#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "input/pagetext.h"

// The words of Ghostscript's text extraction device (txtwrite with TextFormat 0): per page an
// element "page" holding "span" elements (one font and size, a bounding box along the baseline)
// that hold "char" elements (a box along the baseline, the character as XML text), in the order
// the document shows them, boxes in pixels of the page's raster at the device's resolution.

// The words of one page's characters are grouped as a reader sees them: characters of one span or
// consecutive spans on one baseline join while the gap between them stays below a space (a kerned
// letter is shown alone by many typesetters), a space or a larger gap ends a word, and a move to
// another baseline or backwards starts a line. Boxes span the baseline from the font's ascent to
// its descent, as the device gives the baseline only. Boxes are not clipped: the caller knows the
// raster.
class GsTextParser
{
public:
    // dpi: the device's resolution, by which a span's size in points becomes pixels. page is
    // called with each page's words, in the order the pages end.
    GsTextParser(double dpi, std::function<void(std::vector<SourceWord> words)> page);

    // Takes the device's output in pieces of any size, mixed with whatever the document prints:
    // only whole lines that are the device's elements count, and a line longer than any of them
    // is skipped.
    void feed(std::string_view text);

    // A page holds at most this many characters; the rest are left out, so that a document that
    // shows text without end costs bounded memory.
    static constexpr std::size_t maxPageCharacters = 1'000'000;

private:
    struct Glyph
    {
        double x0, y0, x1, y1; // the box along the baseline, as the device gives it
        std::u32string text;   // one character, or the parts of a ligature
    };
    struct Span
    {
        double x0, y0, x1, y1;
        double em; // pixels
        std::vector<Glyph> glyphs;
    };

    void line(std::string_view text);
    void endPage();

    double pixelsPerPoint;
    std::function<void(std::vector<SourceWord>)> deliver;
    std::string pending;   // the line being received
    bool skipping = false; // the line being received is too long to be the device's
    bool inPage = false;
    std::vector<Span> spans;
    std::size_t characters = 0;
};

// The characters of an XML attribute value with its entities (&lt; &#x66; ...) resolved; a
// reference that names no character gives U+FFFD.
std::u32string decodeXmlText(std::string_view value);
