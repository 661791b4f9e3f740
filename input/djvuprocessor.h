#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "input/docprocessor.h"

struct ddjvu_context_s;
struct ddjvu_document_s;
struct ddjvu_page_s;
struct miniexp_s;

// The library's release functions are partly macros, so the deleters live in the .cpp.
struct DjvuRelease
{
    void operator()(ddjvu_context_s* p) const noexcept;
    void operator()(ddjvu_document_s* p) const noexcept;
    void operator()(ddjvu_page_s* p) const noexcept;
};

// Reads DjVu documents through DjVuLibre's ddjvu interface. Pages come at their own resolution
// (reduced when renderScale is below 1, or with a message to the highest that fits when the
// raster would exceed 160 million pixels), grey or RGB, rows packed without padding. DjVu
// gives no information texts here; its outline becomes the table of contents. Every library call
// of one processor happens on the thread that calls the operation.
class DjvuProcessor : public DocProcessor
{
public:
    // Opens and decodes the document directory at once; a file that cannot be opened or whose
    // decoding fails is reported as "Cannot open djvu document '%s'." and leaves no document.
    explicit DjvuProcessor(std::u16string_view path);
    ~DjvuProcessor() override;

    // The page count; the three texts stay as the caller set them. 1, changing nothing, without
    // a document.
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    // Delivers firstPage .. lastPage, both clamped to 1 .. the page count (lastPage -1 is the
    // last page); a reversed range is delivered backwards. 0 when all were delivered, 1 after a
    // failure already reported (or without a document), 2 when the sink answered non-zero.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    // Defined with the other processors' in input/docprocessor.cpp.
    std::unique_ptr<DocProcessor> openAnother() const override;
    // The page's size in its own pixels; 0 x 0 after a reported failure, unchanged without a
    // document.
    void getPageSize(std::int32_t page, double& width, double& height) override;
    // The outline's bookmarks, nested, that link to a page of the document ("#12" or "#name";
    // page 0 when the name is not one of its pages); other links are left out.
    void buildToc() override;

private:
    bool handleMessages(bool wait);
    void walkOutline(miniexp_s* bookmarks);
    [[noreturn]] void fatalError(const std::u16string& message);
    std::unique_ptr<ddjvu_page_s, DjvuRelease> decodePage(std::int32_t n);
    void parsePageSpec(const std::string& text, std::int32_t pageCount);
    void renderPageNumber(std::int32_t n);
    void renderDjvuPage(ddjvu_page_s* page, std::int32_t n);
    // Fills pageWords from page n's hidden text (word level), scaled from the page's iw x ih
    // pixels onto the w x h raster; none from a page without one or with a damaged one.
    void
    readPageWords(std::int32_t n, std::int32_t iw, std::int32_t ih, std::int32_t w, std::int32_t h);

    // Declared in the order they are made: the document is released before its context.
    std::unique_ptr<ddjvu_context_s, DjvuRelease> context;   // null: it could not be created
    std::unique_ptr<ddjvu_document_s, DjvuRelease> document; // null: opening failed
    const PageSink* runningSink = nullptr;                   // set for the duration of render
};
