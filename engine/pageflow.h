#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CImg.h>

#include "pagemodel/pagemodel.h"

// Reflow re-wraps a page's text to the screen: the words of each text block are cut out of the
// page picture, scaled so that the body text's x-height is the one asked for, and laid out again
// in lines of the screen's width; other blocks (figures, tables, code, formulas) stay pictures.
// This is its first step, one page's flow (any thread, so that pages are scaled in parallel);
// engine/reflow lays the flows of a job's pages onto screens.

struct ReflowLayout
{
    std::int32_t screenWidth = 0;  // the screen before rotation
    std::int32_t screenHeight = 0; // the screen before rotation
    std::int32_t margin = 0;       // white columns at the left and right and rows at top and bottom
    double targetXHeight = 0.0;    // the body text's x-height on the screen, in pixels
    double pictureScale = 1.0;     // screen pixels per page pixel for a page without text
    bool justify = true;           // lines but a paragraph's last end at the right margin
    std::int32_t filterIndex = 0;  // the resampling filter
    std::int32_t thicken = 1;      // erosion of the scaled words, 1 for none
    std::int32_t spectrum = 1;     // channels of the screens: 1 grey, 3 colour
};

// Where a piece of a flow comes from: its source page (1-based) and its box as fractions of that
// page from its top-left corner.
struct FlowSource
{
    std::int32_t sourcePage = 0;
    float left = 0.0f;
    float top = 0.0f;
    float right = 1.0f;
    float bottom = 1.0f;
};

// One word picture, already scaled: rows from the top of its source line's box to its bottom.
struct FlowWord
{
    cimg_library::CImg<unsigned char> image;
    std::int32_t baseline = 0; // rows of the picture above the line's baseline
    std::int32_t gapBefore =
        0;                   // the scaled white before it in its source line; 0 for a line's first
    std::int32_t source = 0; // index into PageFlow::sources: its source line
    FlowSource box;          // the word itself on its source page
    std::u16string text;     // the document's text of the word, or empty
    // A leader (the dots from an entry to its page numbers): image is one dot, repeated every
    // leaderPitch columns over whatever room its line leaves; what follows it ends at the right
    // margin, on the same line.
    bool leader = false;
    std::int32_t leaderPitch = 0;
    FlowWord() = default;
    FlowWord(const FlowWord&) = default;
    FlowWord& operator=(const FlowWord&) = default;
    // CImg's move neither throws nor says so; without these a growing vector would copy
    // every picture it holds.
    FlowWord(FlowWord&&) noexcept = default;
    FlowWord& operator=(FlowWord&&) noexcept = default;
};

// A run of words that reads as one paragraph (or a heading, or a list item).
struct FlowParagraph
{
    std::vector<FlowWord> words;
    std::int32_t indent = 0;      // of its first line, in screen pixels
    std::int32_t wordGap = 0;     // a normal space, in screen pixels
    std::int32_t pitch = 0;       // baseline to baseline, in screen pixels
    std::int32_t spaceBefore = 0; // extra rows above its first line
    bool keepWithNext = false;    // a heading: never the last line of a screen
    bool mayContinue = false;     // starts unindented at its column's left: may go on a paragraph
    bool endsFull = false;        // its last source line reaches its column's right
    std::int32_t xHeight = 0;     // scaled, for telling whether two paragraphs are one
};

// A word of the document inside a block kept as a picture: its box on the picture's pixels.
struct PictureWord
{
    PageBox box;
    FlowSource source;   // the word itself on its source page
    std::u16string text; // never empty
};

// A block kept as a picture, scaled and cut to at most the screen's height.
struct FlowPicture
{
    cimg_library::CImg<unsigned char> image;
    std::int32_t source = 0; // index into PageFlow::sources
    // Columns from the left margin to its left edge, kept where the screen has room (code keeps
    // its indent); -1 for centred.
    std::int32_t indent = -1;
    std::vector<PictureWord> words; // in the page's reading order
    FlowPicture() = default;
    FlowPicture(const FlowPicture&) = default;
    FlowPicture& operator=(const FlowPicture&) = default;
    // CImg's move neither throws nor says so; without these a growing vector would copy
    // every picture it holds.
    FlowPicture(FlowPicture&&) noexcept = default;
    FlowPicture& operator=(FlowPicture&&) noexcept = default;
};

struct FlowElement
{
    bool isPicture = false;
    FlowParagraph paragraph;
    FlowPicture picture;
};

struct PageFlow
{
    std::vector<FlowElement> elements; // reading order
    std::vector<FlowSource> sources;   // the source lines and pictures, for the contents
};

// The flow of one page. page: the raster the model was made of (1 or 3 channels); region: that
// raster's place on its source page (region.sourcePage); leaveOut: boxes of the raster (running
// heads, page numbers) whose blocks and lines are not shown. Blocks the model could not read as
// text become pictures, so no ink of the content is lost; the page's words (words, on page's
// pixels) that lie on a picture's ink go with it, each to the piece of a cut picture that shows
// most of it. Any thread; throws only std::bad_alloc.
PageFlow makePageFlow(const cimg_library::CImg<unsigned char>& page,
                      const PageModel& model,
                      const FlowSource& region,
                      const ReflowLayout& layout,
                      const std::vector<PageBox>& leaveOut = {},
                      const std::vector<LayerWord>& words = {});

// What a work item carries through the stages when its page is reflowed: its flow.
struct ReflowWork
{
    bool active = false;
    PageFlow flow;
};
