#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The layout of one page: blocks found along white gaps, in reading order, each classed as text
// or other; text blocks split into lines and words; the page's first and last lines kept apart as
// the candidates for running heads and feet. All positions are pixels of the raster the model was
// made from, which is what every later reader (column splitting, header stripping, reflow, a text
// layer) cuts.

// Columns left .. right - 1, rows top .. bottom - 1; empty while right <= left or bottom <= top.
struct PageBox
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

// A grey or colour raster lent to the model: the pixel at (x, y) at y * rowStride + x *
// bytesPerPixel; a pixel is ink when its least channel is below inkLimit.
struct GreyView
{
    const unsigned char* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t rowStride = 0;
    std::int32_t bytesPerPixel = 1;
    std::int32_t inkLimit = 201;
};

// One word of a document's own text, placed on the same raster (a PDF's text output, scaled to
// the rendered pixels). startsLine: the first word of a line in the document's reading order.
struct LayerWord
{
    PageBox box;
    std::u16string text;
    bool startsLine = false;
    bool fixedPitch = false; // set in a face whose letters are all of one width (typewriter)
};

struct PageWord
{
    PageBox box;
    std::u16string text; // empty when the word was found in the picture only
    // A leader: the run of dots that leads the eye from an entry to its page numbers (contents,
    // indexes), one word however many dots it has; its text is empty.
    bool leader = false;
};

struct PageLine
{
    PageBox box;
    std::int32_t xHeight = 0; // rows of the line's main body of ink
    // Its letters are all of one width: every word of the text layer in a fixed-pitch face, or,
    // from the picture, letters centred on a regular grid.
    bool fixedPitch = false;
    std::vector<PageWord> words;
};

enum class BlockKind
{
    text,  // lines of regular height and pitch: may be re-wrapped
    other, // figure, table, formula, code, or anything the model cannot read: one picture
};

struct PageBlock
{
    PageBox box;
    BlockKind kind = BlockKind::other;
    // An other block of text whose lines must keep their breaks and indents (code, typewriter
    // lines set apart from the prose around them): shown at its place in the line, not centred.
    bool preformatted = false;
    std::int32_t section = 0;    // index into PageModel::sections
    std::int32_t column = 0;     // index into that section's columns, in reading order
    std::vector<PageLine> lines; // text blocks only
};

// A horizontal stretch of the page: full width (one column) or cut into columns by gutters
// between text blocks. columns are in reading order and span the section's rows.
struct PageSection
{
    PageBox box;
    std::vector<PageBox> columns;
};

// The page's topmost or bottommost line when white sets it apart from the rest: where a running
// head, foot or page number would be. pieces: its ink parted by gaps wider than two line heights.
struct PageBand
{
    bool found = false;
    PageBox box;
    std::vector<PageBox> pieces;
    std::u16string text; // the text layer's words in it, or empty
};

struct PageModel
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t lineHeight = 0;       // the typical height of a line of ink, 0 on a white page
    std::vector<PageBlock> blocks;     // reading order
    std::vector<PageSection> sections; // top to bottom
    PageBand head;
    PageBand foot;
    bool fromText = false; // words came from the text layer
};

struct PageModelOptions
{
    bool rightToLeft = false; // columns are read right to left
    std::int32_t maxColumns = 4;
    bool words = true; // split lines into words (column finding and head stripping need none)
};

// The model of the page's ink. words, when given, is the page's own text on the same raster: it
// gives the words (and their texts) of the lines it covers; a text layer that disagrees with the
// ink (invisible or off-page text) is ignored where it covers no ink. Bounded: at most
// maxModelWords words, beyond which blocks keep their lines without words. Any thread.
PageModel buildPageModel(const GreyView& page,
                         const PageModelOptions& options,
                         const std::vector<LayerWord>* words = nullptr);

inline constexpr std::size_t maxModelWords = 50000;

// Whether band (a head when head, else a foot) is a running head or foot: a band of the same
// place and height is found on most of the other pages of the run (of the pages whose order
// parity is the page's, or of all of them), with text equal up to digits and roman numerals
// where both have text, with ink of the same shape otherwise. others: the neighbours' models in
// page order, the page's own left out; sameParity tells which of them share its parity. A run
// too short to tell (no neighbour of the page's parity, one other at most) takes a band that
// shows a page number, alone or set apart at one end.
bool bandRepeats(const PageModel& page,
                 bool head,
                 const std::vector<const PageModel*>& others,
                 const std::vector<bool>& sameParity);

// text with every run of digits and every word of roman numerals replaced by '#', spaces folded.
std::u16string foldNumbers(std::u16string_view text);
