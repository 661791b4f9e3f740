#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/lrf/lrfobject.h"

// The LRF book of full-page pictures that one LrfOutputter builds while its job runs.

// Object type codes of a picture book.
enum : std::uint16_t
{
    lrfPageTree = 0x01,
    lrfPage = 0x02,
    lrfPageLayout = 0x05,
    lrfBlock = 0x06,
    lrfBlockLayout = 0x07,
    lrfTextStyle = 0x0B,
    lrfPicture = 0x0C,
    lrfPictureData = 0x11,
    lrfInfoRecord = 0x1A,
    lrfBookRoot = 0x1C,
    lrfTocObject = 0x1E,
};

// The largest page picture a book takes: larger ones are left out (addPicturePage), and a job
// asking for larger pages is refused before it starts (checkOutputPageSize).
constexpr std::int32_t maxLrfPageWidth = 600;
constexpr std::int32_t maxLrfPageHeight = 800;

// The most pages one book can hold: ids are 16 bits, and a book of n pages takes 7 + 7 n of them,
// so more pages would give two objects of the file the same id.
constexpr std::int32_t maxLrfPages = (65536 - 7) / 7;

struct LrfTocEntry
{
    std::uint32_t pageId = 0;
    std::uint32_t blockId = 0;
    std::u16string label; // at most 255 code units
};

struct LrfBook
{
    LrfObjectList objects;
    std::int32_t pageCount = 0;
    std::vector<LrfTocEntry> tocEntries;
    LrfObject* root = nullptr;
    LrfObject* tocObject = nullptr;
    LrfObject* pageTree = nullptr;
    std::u16string title;
    std::u16string author;
    std::u16string category;
    std::u16string publisher;
    std::u16string bookId;
    std::u16string creationDate;
    std::unique_ptr<LrfBlock> info;
    std::unique_ptr<LrfBlock> thumbnail; // null until finish
    bool refused = false;                // a failure already reported: the book is not written
    bool written = false;                // finishBook has run
};

// Starts a new book: page count 0 and the six book-level objects.
void startBook(LrfBook& book);

// Adds one page picture as seven objects. 0: added; 1: too big (or the book is refused), left
// out; -1: unsupported name, book not started, or no bytes. Messages go through reportError.
// bytes are copied; label (null: none) starts a TOC entry on this page.
std::int32_t addPicturePage(LrfBook& book,
                            const char* name,
                            const unsigned char* bytes,
                            std::int32_t byteCount,
                            std::int32_t width,
                            std::int32_t height,
                            const char16_t* label);

// Keeps the four texts (each cut to 255 code units), a new BookID, the creation date and a copy
// of the thumbnail (null or empty: none). Returns 1.
std::int32_t finish(LrfBook& book,
                    const unsigned char* thumbnailBytes,
                    std::int32_t thumbnailByteCount,
                    std::u16string_view author,
                    std::u16string_view title,
                    std::u16string_view category,
                    std::u16string_view publisher);

// Adds the page index, the page list and the TOC, then writes the file (writeLrfFile). 0 on
// success, -1 when the file could not be written, 1 when the book cannot be written as built
// (page records that do not add up, or a failure reported earlier).
std::int32_t finishBook(LrfBook& book, std::u16string_view path);

// Replaces the TOC object's stream by the entries: count, offsets, then id pairs and labels.
void buildTocStream(LrfBook& book);

// Frees the objects, the TOC entries and both blocks; the texts stay until the next finish.
void releaseBook(LrfBook& book);
