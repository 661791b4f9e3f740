#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output/docoutputter.h"

// The text layer of the book formats: the document's words, invisible, over the page pictures,
// each stretched over its box, in reading order, so that a reader finds, selects and copies what
// the picture shows.

// The codes of the text layer's font: printable ASCII is one byte, its own code, so that the
// text costs little and the word spacing applies to the space (32) that parts the words; every
// other character (a space inside a word as U+00A0) gets a two-byte code from 0x8000 on, in
// the order met, up to 32767 of them (later ones become U+FFFD). Its CID is its code.
class PdfTextCodes
{
public:
    // The codes of text, high byte first.
    std::string encode(const std::u16string& text);
    // The font's encoding CMap (/Encoding) for the codes given out.
    std::string encoding() const;
    // The ToUnicode CMap that maps every code back to its character.
    std::string toUnicode() const;

    // Fits the glyph widths to the words (encoding them): those that make the words' lengths in
    // the font nearest to their boxes', over the whole book, so that few words need a scaling of
    // their own. Before, and for a code no word has, Helvetica's widths (556 beyond ASCII).
    void fitWidths(const std::vector<const std::vector<PlacedWord>*>& pages);
    // The width of a code, in thousandths of the font size.
    std::int32_t width(std::uint32_t code) const;
    // The /W array of the font's widths for the codes given out; its default (/DW) is 556.
    std::string widthArray() const;

private:
    std::map<char32_t, std::uint16_t> wide;
    std::map<std::uint32_t, std::int32_t> fitted; // by code
};

// The PDF resource name of the text layer's font in a page's /Font dictionary.
inline constexpr const char* pdfTextFontName = "/Tx";

// Content operators that draw the words, in the text space and (invisible) rendering mode that
// pdfTextSpace sets, with the font named pdfTextFontName, of the widths codes gives and an ascent
// of 999 (a descent of 1): each word fills its box across (a pixel more or less); along it, it
// starts within 20 % of the font size of its box's start, ends no more than 30 % beyond its end
// nor 35 % short of it, and white of 15 % and a space part it from the next. The words of a line
// share one string, one scaling and one word spacing where they can. Empty without words.
std::string pdfTextOperators(const std::vector<PlacedWord>& words, PdfTextCodes& codes);

// The operators that make the user space the text space pdfTextOperators draws in (the pixels
// of a picture pageHeight rows high shown at dpi, rows downward, so that every position and size
// is a whole number) and set the rendering mode 3 it draws in. They are left in force: nothing
// is drawn after the text.
std::string pdfTextSpace(std::int32_t pageHeight, std::int32_t dpi);

// The XHTML elements that lay the words over a page picture of width x height pixels: one
// transparent span a word, absolutely placed in percent of the page, its font's content area
// the box's height and its length scaled to the box's width by the widths pdfTextWidths gives,
// in reading order, with a space after each so that the words stay apart when copied. Empty
// without words.
std::string
xhtmlTextSpans(const std::vector<PlacedWord>& words, std::int32_t width, std::int32_t height);

// The CSS rules the spans rely on, for a page's style sheet.
extern const char* const xhtmlTextStyle;
