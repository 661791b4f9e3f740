#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "output/booktext.h"
#include "output/docoutputter.h"
#include "platform/pendingfile.h"

class QPDF;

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

private:
    void writeInformation();
    void writeOutline();

    OutputOptions options;
    platform::PendingFile file;
    std::unique_ptr<QPDF> document;
    std::int32_t pageCount = 0;
};
