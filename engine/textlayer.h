#pragma once

#include <cstdint>
#include <vector>

#include "engine/stagequeue.h"
#include "input/pagetext.h"

// The document's words carried with the pixels: every stage that moves, scales, cuts, joins or
// turns an image moves its words the same way, so that each output page gets the words it shows
// at the places it shows them. A word keeps its box in the pixels of the image it travels with.

// Gives each item of one delivered page the words whose centre lies in the part of the page it
// shows (its region of the width x height raster), moved onto its image; words in no item (a trim,
// a running head left out) show nowhere and are dropped. Items of a spread turned to portrait
// (turned) get none: their regions are not where their pixels came from.
void placeWords(std::vector<StageItem>& items,
                const std::vector<SourceWord>& words,
                std::int32_t width,
                std::int32_t height,
                bool turned);

// Moves each box's centre as levelledRaster moves the pixels of a width x height raster turned by
// angle degrees; the boxes keep their size (a small turn).
void levelWords(std::vector<SourceWord>& words,
                std::int32_t width,
                std::int32_t height,
                double angle);

// Scales the boxes from an image of fromWidth x fromHeight to one of toWidth x toHeight (rounded
// outward, kept inside); sizes below 1 leave the words alone.
void scaleWords(std::vector<PlacedWord>& words,
                std::int32_t fromWidth,
                std::int32_t fromHeight,
                std::int32_t toWidth,
                std::int32_t toHeight);

// Turns the boxes, and the letters' turn, with a width x height page as rotatePage turns it (90
// clockwise, -90 counter-clockwise, 180); other angles leave the words alone.
void rotateWords(std::vector<PlacedWord>& words,
                 std::int32_t width,
                 std::int32_t height,
                 std::int32_t rotation);

// Appends to page the words of image rows first .. last whose height lies mostly in those rows and
// that taken does not mark yet (it marks them), moved down by offset rows (the page row of image
// row first, minus first). A word cut between two pages so goes with the one showing most of it,
// and a row shown twice (an overlap) gives its words once.
void takeWords(std::vector<PlacedWord>& page,
               const std::vector<PlacedWord>& image,
               std::vector<bool>& taken,
               std::int32_t first,
               std::int32_t last,
               std::int32_t offset);

// Moves the words as rollRows moves the rows of a height-row page: up by amount, cyclically.
void rollWords(std::vector<PlacedWord>& words, std::int32_t height, std::int32_t amount);

// The placed words of a list of shown words, each with an onScreen box (left, top, right, bottom)
// and a text, in the list's order: how a reflowed screen hands its words to the output.
template <typename Shown>
std::vector<PlacedWord> placedWordsOf(const std::vector<Shown>& shown)
{
    std::vector<PlacedWord> words;
    words.reserve(shown.size());
    for (const Shown& word : shown) {
        words.push_back(PlacedWord{word.onScreen.left,
                                   word.onScreen.top,
                                   word.onScreen.right,
                                   word.onScreen.bottom,
                                   word.text,
                                   0});
    }
    return words;
}
