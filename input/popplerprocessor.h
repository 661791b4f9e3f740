#pragma once

#include <memory>

#include "input/docprocessor.h"

class PDFDoc;
class SplashOutputDev;

// Reads PDF files with Poppler: pages through its Splash rasteriser, the Info dictionary and the
// outline. Also the reader of information, page sizes and TOC when Ghostscript renders a PDF.
class PopplerProcessor : public DocProcessor
{
public:
    // Opens the document at once; one that cannot be opened (not a PDF, damaged beyond repair,
    // needs a password) is reported as "Cannot open %s as a pdf file\n" and leaves no document.
    explicit PopplerProcessor(std::u16string_view path);
    ~PopplerProcessor() override;

    // Title, subject and author from the Info dictionary when there is one (a missing entry
    // gives an empty text), decoded as PDF text strings; the caller's defaults stay otherwise.
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    // renderScale x 72 dpi, grey or RGB rows packed without padding; a page whose raster would
    // exceed maxPicturePixels comes at the highest resolution that fits, with a message. A first
    // page below 1 counts as 1, a last page of -1 or beyond the document as the last. 0, 1
    // without a document, the sink's non-zero answer, which stops at once, or the job's status
    // once it has stopped: the page being drawn then is not delivered.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    // Defined with the other processors' in input/docprocessor.cpp.
    std::unique_ptr<DocProcessor> openAnother() const override;
    // The crop box in whole points, unrotated; unchanged outputs without a document or page.
    void getPageSize(std::int32_t page, double& width, double& height) override;
    // The outline depth first, parents before children, one entry per item that leads to a
    // page of this document. Reads at most 100,000 items and 1,000 levels; what lies beyond is
    // left out with one message.
    void buildToc() override;

private:
    std::unique_ptr<PDFDoc> document; // null: opening failed
    // Kept from one render call to the next: a renderer given one page a call would otherwise
    // load the fonts and fault in a fresh raster for every page. Made by the first call, again
    // when grayscale changes, and dropped after a failure or a stop inside a page.
    std::unique_ptr<SplashOutputDev> device;
    bool deviceGrey = false;
};
