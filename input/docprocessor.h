#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/pagetext.h"
#include "platform/text.h"
#include "settings/tocentry.h"

struct ConversionSettings;

// Receives one rendered page: rows top first, the pixel at (x, y) at y * rowStride + x *
// bytesPerPixel; 1 byte a pixel is grey, 3 are red, green, blue. The pixels are the processor's
// and valid only during the call. 0 asks for the next page, anything else stops the processor.
using PageSink = std::function<std::int32_t(std::int32_t page,
                                            const unsigned char* pixels,
                                            std::int32_t width,
                                            std::int32_t height,
                                            std::int32_t rowStride,
                                            std::int32_t bytesPerPixel)>;

// Opens one input document at construction and delivers its pages as rasters. A document that
// could not be opened is reported by the constructor and leaves a processor without a document:
// getInfo reports no pages, render returns 1 without calling the sink, buildToc adds nothing.
class DocProcessor
{
public:
    explicit DocProcessor(std::u16string_view path);
    virtual ~DocProcessor();
    DocProcessor(const DocProcessor&) = delete;
    DocProcessor& operator=(const DocProcessor&) = delete;

    // The texts are 256-unit buffers the caller filled with defaults; a processor that knows the
    // document's texts overwrites them. pageCount: pages, pictures, or -1 when unknown.
    // 0 when a document is open, 1 when none is.
    virtual std::int32_t getInfo(platform::Text256& author,
                                 platform::Text256& title,
                                 platform::Text256& subject,
                                 std::int32_t& pageCount) = 0;
    // Delivers firstPage .. lastPage (1-based, inclusive; lastPage -1 means through the last
    // page) on the calling thread. 0: all delivered; 1: failure already reported; otherwise a
    // processor-specific code or the sink's non-zero answer.
    virtual std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) = 0;
    // Natural page size, in points for PDF and pixels for DjVu; 1 x 1 when unknown.
    virtual void getPageSize(std::int32_t page, double& width, double& height);
    // Fills toc once; called by createDocProcessor only.
    virtual void buildToc();
    // Another processor of the same document for one more render worker, opened anew with this
    // one's renderScale and grayscale; it renders any page exactly as this one does. Null when the
    // document cannot be read by several processors at once (the default: an interpreter that
    // allows one instance a process, an archive read in one pass) or cannot be opened again.
    virtual std::unique_ptr<DocProcessor> openAnother() const;

    // Whether the job this processor renders for has stopped (cancelled or failed): long work
    // inside one page (a library's render loop, an interpreter) polls it and gives up. Any
    // thread; false when no job is attached.
    bool abortRequested() const
    {
        return runningJobStatus != nullptr &&
               runningJobStatus->load(std::memory_order_relaxed) != 0;
    }

    // Comic archives and folders hold pictures, not printed pages: their pages are never
    // reflowed.
    virtual bool holdsPictures() const { return false; }

    std::u16string fileName; // the whole path
    // The running job's status (0 while it goes on), attached by the job runner for the job's
    // length; null otherwise. Not owned.
    const std::atomic<std::int32_t>* runningJobStatus = nullptr;
    std::vector<TocEntry> toc;
    // What getInfo's 255-unit buffers cannot hold, filled by getInfo where the format has it
    // (PDF): the document's texts uncut, and its language as a well-formed BCP 47 tag.
    struct WholeInfo
    {
        std::u16string author;
        std::u16string title;
        std::u16string subject;
        std::string language;
    } wholeInfo;
    float renderScale = 300.0f / 72.0f;
    bool grayscale = true;
    // Whether render also gathers each page's own words, where the processor has a source of
    // them (a PDF's text, a DjVu's hidden text); set by prepareForConversion.
    bool collectWords = false;
    // The words of the page being delivered, in reading order, on its raster: filled before the
    // sink is called and valid during the call; empty without collectWords or a text source.
    std::vector<SourceWord> pageWords;
};

// The resolution every conversion renders at: 300 dpi of a page measured in 72-dpi points.
inline constexpr float conversionRenderScale = 300.0f / 72.0f;

// Prepares a processor to render for a conversion or its output preview: conversionRenderScale,
// grey or colour as the settings ask, and the page words for a text layer (a PDF or EPUB output
// with settings.textLayer). The one place the dialog, the preview, the command line
// and the tests set these.
void prepareForConversion(DocProcessor& processor, const ConversionSettings& settings);

// The file name's final extension in lower case: "BOOK.PDF" is "pdf", the folders of the path
// take no part ("a.pdf.d/book.cbz" is "cbz"); empty without a dot.
std::u16string finalExtension(std::u16string_view path);

// The processor for a path: a folder of pictures, or a file by its name's final extension in any
// case: "pdf" (Ghostscript when useGhostscript is set), "ps"/"eps", "djvu"/"djv" (for "pdf" and
// "djvu"/"djv" the TOC built unless noToc is set), "cbz"/"zip", "cbr"/"rar", "cb7"/"7z",
// "cbt"/"tar"; archives and folders sorted as naturalOrder asks. Null, after the message "Cannot
// recognize file extension for reading %s!", when none matches.
std::unique_ptr<DocProcessor> createDocProcessor(std::u16string_view path,
                                                 const ConversionSettings& settings);

// Chooses path as the input of settings with what processor (made for it) knows of the
// document: the paths, the book texts, its language and the range (see chooseInputDefaults). The
// processor's getInfo result: 0 when a document is open, 1 when none is.
std::int32_t chooseInputDocument(ConversionSettings& settings,
                                 std::u16string_view path,
                                 DocProcessor& processor);
