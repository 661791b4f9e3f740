#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output/docoutputter.h"

// The text layer of the book formats: the document's words, invisible, over the page pictures,
// each stretched over its box, in reading order, so that a reader finds, selects and copies what
// the picture shows.

// The two-byte codes of an Identity-H font: a character of the Basic Multilingual Plane is its
// own code; one beyond it (U+10000 up) gets a code of the surrogate range, which no character
// has, in the order met, up to 2048 of them (later ones become U+FFFD).
class PdfTextCodes
{
public:
    // The codes of text, two bytes each, as hexadecimal digits.
    std::string encode(const std::u16string& text);
    // The ToUnicode CMap that maps every code back to its character.
    std::string toUnicode() const;

private:
    std::map<char32_t, std::uint16_t> wide;
};

// The PDF resource name of the text layer's font in a page's /Font dictionary.
inline constexpr const char* pdfTextFontName = "/Tx";

// Content operators that draw the words in rendering mode 3 (invisible) with the font named
// pdfTextFontName, of 1000 units a glyph, ascent 800 and descent -200: each word's text matrix
// stretches it over its box of a picture pageHeight pixels tall shown at dpi, and a space of no
// width (code 32, which the font must give width 0) parts it from the next. Empty without words.
std::string pdfTextOperators(const std::vector<PlacedWord>& words,
                             std::int32_t pageHeight,
                             std::int32_t dpi,
                             PdfTextCodes& codes);

// The XHTML elements that lay the words over a page picture of width x height pixels: one
// transparent span a word, absolutely placed in percent of the page and scaled across its box,
// in reading order, with a space after each so that the words stay apart when copied. Empty
// without words.
std::string
xhtmlTextSpans(const std::vector<PlacedWord>& words, std::int32_t width, std::int32_t height);

// The CSS rules the spans rely on, for a page's style sheet.
extern const char* const xhtmlTextStyle;
