#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "output/booktext.h"
#include "output/docoutputter.h"
#include "output/wordlayer.h"
#include "platform/pendingfile.h"

class QPDF;
class QPDFObjectHandle;

// A PDF with one page per picture, sized to it at the reader's dots per inch. Each PNG's own
// compressed rows become the page's image unchanged (Flate with PNG predictors), in its palette
// or colour space, so the pages are exact and no larger than the pictures; the document
// information and the nested outline come from finish() and setContents(). Written under a
// temporary name at close() and renamed over the output path when complete; close() fails,
// reported, with 1 after no page at all or when the file could not be written. addPage refuses
// (1, reported) a picture that is no PNG it can carry (interlaced, with an alpha channel).
class PdfOutputter : public BookOutputter
{
public:
    PdfOutputter(std::u16string_view outputPath, const OutputOptions& options);
    ~PdfOutputter() override;

    std::int32_t addPage(const char* name,
                         const unsigned char* bytes,
                         std::int32_t byteCount,
                         std::int32_t width,
                         std::int32_t height,
                         const char16_t* label) override;
    std::int32_t close() override;
    // The words go under the next page's picture as invisible text (see pdfTextOperators).
    void setPageWords(std::vector<PlacedWord> words) override;

private:
    void writeInformation();
    void writeOutline();
    void keepTextLayer(std::int32_t pictureHeight, QPDFObjectHandle& resources);
    void writePendingTexts();
    void writeTextLayers();

    OutputOptions options;
    platform::PendingFile file;
    std::unique_ptr<QPDF> document;
    std::int32_t pageCount = 0;
    std::vector<PlacedWord> pageWords; // for the next page
    // A page's words wait for close(): the font's widths are fitted to the whole book's.
    struct PendingText
    {
        std::int32_t page = 0; // 0-based
        std::int32_t pictureHeight = 0;
        std::vector<PlacedWord> words;
    };
    std::vector<PendingText> pendingTexts;
    std::size_t pendingWordCount = 0;
    bool widthsFitted = false; // from then on each page's words are written with the page
    // The content before the words (picture, text space) by page size, one stream for each.
    std::map<std::string, std::unique_ptr<QPDFObjectHandle>> sharedPrefixes;
    PdfTextCodes textCodes;
    std::unique_ptr<QPDFObjectHandle> textFont; // made with the first words
};
