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
    // The codes of text, two bytes each, high byte first.
    std::string encode(const std::u16string& text);
    // The ToUnicode CMap that maps every code back to its character.
    std::string toUnicode() const;

private:
    std::map<char32_t, std::uint16_t> wide;
};

// The PDF resource name of the text layer's font in a page's /Font dictionary.
inline constexpr const char* pdfTextFontName = "/Tx";

// Content operators that draw the words in rendering mode 3 (invisible) with the font named
// pdfTextFontName, of the widths pdfTextWidths gives (the space 0) and an ascent of 999 (a
// descent of 1): each word starts at its box's corner, fills it across, is scaled to between 98
// and 100 percent of its length (never beyond its box), and a space parts it from the next.
// Empty without words.
std::string pdfTextOperators(const std::vector<PlacedWord>& words,
                             std::int32_t pageHeight,
                             std::int32_t dpi,
                             PdfTextCodes& codes);

// The /W array of the font pdfTextOperators draws with, whose default width (/DW) is 556.
std::string pdfTextWidths();

// The XHTML elements that lay the words over a page picture of width x height pixels: one
// transparent span a word, absolutely placed in percent of the page, its font's content area
// the box's height and its length scaled to the box's width by the widths pdfTextWidths gives,
// in reading order, with a space after each so that the words stay apart when copied. Empty
// without words.
std::string
xhtmlTextSpans(const std::vector<PlacedWord>& words, std::int32_t width, std::int32_t height);

// The CSS rules the spans rely on, for a page's style sheet.
extern const char* const xhtmlTextStyle;
