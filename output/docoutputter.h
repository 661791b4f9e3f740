#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

// One entry of a book's table of contents, as the outputters receive it: the output page (1-based)
// that shows the top of its destination, and its depth (0 for a top-level entry).
struct ContentsEntry
{
    std::u16string title;
    std::int32_t level = 0;
    std::int32_t outputPage = 1;
};

// A word of the document's own text where a finished page's picture shows it: columns left ..
// right - 1, rows top .. bottom - 1 of the picture; text in UTF-16. turn: the way the picture
// shows its letters, in degrees clockwise from upright: 0 (read left to right), 90 (top to
// bottom), 180 (upside down) or -90 (bottom to top).
struct PlacedWord
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::u16string text;
    std::int32_t turn = 0;
};

// Receives the finished pages of one job as PNG pictures and writes the output file. All calls
// come from one thread at a time: addPage per page, then finish and close once at the end.
class DocOutputter
{
public:
    explicit DocOutputter(std::u16string_view outputPath);
    virtual ~DocOutputter();
    DocOutputter(const DocOutputter&) = delete;
    DocOutputter& operator=(const DocOutputter&) = delete;

    // name: "pageNNNN.png"; bytes are borrowed for the call; label: a TOC title starting on this
    // page, or null. 1: the page was refused and the failure reported (a page limit, a size the
    // format cannot hold), which ends the job; other non-zero values are the format's own codes,
    // which close() reports.
    virtual std::int32_t addPage(const char* name,
                                 const unsigned char* bytes,
                                 std::int32_t byteCount,
                                 std::int32_t width,
                                 std::int32_t height,
                                 const char16_t* label) = 0;
    // The words the picture of the next addPage shows, in reading order, for the formats with a
    // text layer (PDF, EPUB); the others, and a page without this call, have none.
    virtual void setPageWords(std::vector<PlacedWord> words);
    // Completes the output file: 0 on success, else the failure code that becomes the job status.
    virtual std::int32_t close() = 0;
    // The book's table of contents in reading order, once after the last addPage and before
    // finish; formats with a nested table keep it (LRF takes its labels from addPage instead).
    virtual void setContents(std::vector<ContentsEntry> entries);
    // The 60 x 80 thumbnail as PNG and the book texts; the caller ignores the result.
    virtual std::int32_t finish(const unsigned char* thumbnailBytes,
                                std::int32_t thumbnailByteCount,
                                std::u16string_view author,
                                std::u16string_view title,
                                std::u16string_view category,
                                std::u16string_view publisher);

    std::u16string outputPath; // the whole path
};

// The formats an output path can name, by its file name's final extension, ignoring case.
enum class OutputFormat
{
    none,
    lrf,
    zip, // ".cbz" or ".zip"
    epub,
    pdf,
};
OutputFormat outputFormatOf(std::u16string_view outputPath);

// The known output extensions, for messages: ".lrf, .cbz, .zip, .epub or .pdf".
extern const char16_t* const outputFormatList;

// Refuses, with a message and 1, a page size the format cannot hold; 0 otherwise.
std::int32_t checkOutputPageSize(OutputFormat format, std::int32_t width, std::int32_t height);

// Refuses an output path that names no format, with a message naming the known ones: 1 when
// refused (reported), 0 when the path names a format.
std::int32_t refuseUnknownOutputFormat(std::u16string_view outputPath);

// What the book formats take from the job's settings besides the pages and texts.
struct OutputOptions
{
    bool rightToLeft = false;     // pages are read right to left (EPUB, ComicInfo)
    std::int32_t screenDpi = 166; // the reader's dots per inch: a PDF page's size in points
    bool writeMetadata = true;    // a CBZ's ComicInfo.xml
    std::string language;         // a well-formed BCP 47 tag (see languageTag); empty: "en"
};

// The outputter for the path's format (see outputFormatOf); null when it names none.
std::unique_ptr<DocOutputter> createDocOutputter(std::u16string_view outputPath,
                                                 const OutputOptions& options = {});
