#include "input/djvuprocessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include "platform/diagnostics.h"
#include "platform/errorsink.h"
#include "platform/guarded.h"
#include "platform/text.h"

namespace {

// Ends the running operation; render turns the code into its result: 1 after an error already
// reported, 2 when the sink asked to stop.
struct DjvuAbandon
{
    std::int32_t code;
};

// A DjVu page may claim up to 65535 x 65535 pixels in a few bytes of its INFO chunk. Beyond this
// (a 1200 dpi A4 page has 139 million) the page is reduced before anything is allocated; the
// library needs as much again for its own render buffer.
constexpr std::int64_t maxPagePixels = 160'000'000;

struct FormatRelease
{
    void operator()(ddjvu_format_t* format) const noexcept { ddjvu_format_release(format); }
};

// Reads a run of decimal digits from the front of rest. Saturates at the int32 maximum, which
// the clamp to the page count absorbs.
bool readNumber(std::string_view& rest, std::int64_t& value)
{
    std::size_t digits = 0;
    value = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        value = std::min<std::int64_t>(value * 10 + (rest[digits] - '0'), INT32_MAX);
        ++digits;
    }
    rest.remove_prefix(digits);
    return digits > 0;
}

// The outline is the document's until released; released when the walk is done.
class OutlineHold
{
public:
    OutlineHold(ddjvu_document_t* owner, miniexp_t value) : document(owner), expression(value) {}
    ~OutlineHold() { ddjvu_miniexp_release(document, expression); }
    OutlineHold(const OutlineHold&) = delete;
    OutlineHold& operator=(const OutlineHold&) = delete;

private:
    ddjvu_document_t* document;
    miniexp_t expression;
};

// The 1-based page a bookmark's link names: "#12" a page number, "#name" the page whose
// component file has that id, name or title; 0 when there is no such page, -1 for a link that
// leads out of the document (or none).
std::int32_t linkedPage(ddjvu_document_t* document, std::string_view url)
{
    if (!url.starts_with('#') || url.size() < 2) {
        return -1;
    }
    url.remove_prefix(1);
    const std::int32_t pageCount = ddjvu_document_get_pagenum(document);
    std::string_view digits = url;
    if (std::int64_t number = 0; readNumber(digits, number) && digits.empty()) {
        return number >= 1 && number <= pageCount ? static_cast<std::int32_t>(number) : 0;
    }
    const int files = ddjvu_document_get_filenum(document);
    for (int i = 0; i < files; ++i) {
        ddjvu_fileinfo_t info{};
        if (ddjvu_document_get_fileinfo(document, i, &info) != DDJVU_JOB_OK || info.type != 'P' ||
            info.pageno < 0 || info.pageno >= pageCount) {
            continue;
        }
        for (const char* key : {info.id, info.name, info.title}) {
            if (key != nullptr && url == key) {
                return info.pageno + 1;
            }
        }
    }
    return 0;
}

std::string_view stringOf(miniexp_t value)
{
    const char* text = nullptr;
    const std::size_t size = miniexp_stringp(value) ? miniexp_to_lstr(value, &text) : 0;
    return text != nullptr ? std::string_view(text, size) : std::string_view();
}

} // namespace

void DjvuRelease::operator()(ddjvu_context_s* p) const noexcept
{
    ddjvu_context_release(p);
}

void DjvuRelease::operator()(ddjvu_document_s* p) const noexcept
{
    ddjvu_document_release(p);
}

void DjvuRelease::operator()(ddjvu_page_s* p) const noexcept
{
    ddjvu_page_release(p);
}

DjvuProcessor::DjvuProcessor(std::u16string_view path) : DocProcessor(path)
{
    const std::u16string text(path);
    context.reset(ddjvu_context_create("tavrin"));
    if (!context) {
        reportError(u"Cannot create djvu context.");
        return;
    }
    // The UTF-8 entry point, because the plain one reads the name in the locale's encoding.
    const std::string utf8 = platform::toUtf8(path);
    document.reset(ddjvu_document_create_by_filename_utf8(context.get(), utf8.c_str(), 1));
    bool failed = !document;
    while (!failed && ddjvu_document_decoding_status(document.get()) < DDJVU_JOB_OK) {
        // A file that is no DjVu at all posts its error and stays "started" for ever.
        failed = handleMessages(true);
    }
    if (failed || ddjvu_document_decoding_status(document.get()) > DDJVU_JOB_OK) {
        // Also for a damaged file, whose library message reaches only standard error: without
        // this the user would be left with an empty document and no word why.
        reportError(u"Cannot open djvu document '%s'.", text.c_str());
        document.reset();
    }
}

DjvuProcessor::~DjvuProcessor() = default;

std::int32_t DjvuProcessor::getInfo(platform::Text256& /*author*/,
                                    platform::Text256& /*title*/,
                                    platform::Text256& /*subject*/,
                                    std::int32_t& pageCount)
{
    if (!document) {
        return 1;
    }
    pageCount = ddjvu_document_get_pagenum(document.get());
    return 0;
}

void DjvuProcessor::getPageSize(std::int32_t page, double& width, double& height)
{
    if (!document) {
        return;
    }
    width = 0;
    height = 0;
    platform::guarded("DjvuProcessor::getPageSize", [&]() -> std::int32_t {
        try {
            const auto decoded = decodePage(page);
            width = ddjvu_page_get_width(decoded.get());
            height = ddjvu_page_get_height(decoded.get());
        } catch (const DjvuAbandon&) {
            // already reported; the sizes stay 0
        }
        return 0;
    });
}

void DjvuProcessor::buildToc()
{
    if (!document) {
        return;
    }
    miniexp_t outline = miniexp_dummy;
    bool failed = false;
    // The outline comes with the document's directory, which is decoded already; the wait only
    // ends the library's own work, and an error ends it as no outline.
    while (!failed && (outline = ddjvu_document_get_outline(document.get())) == miniexp_dummy) {
        failed = handleMessages(true);
    }
    if (failed || !miniexp_consp(outline)) {
        return;
    }
    const OutlineHold hold(document.get(), outline);
    if (miniexp_car(outline) != miniexp_symbol("bookmarks")) {
        return;
    }
    // (bookmarks (title url subitem...)...), walked depth first with a stack of our own: one
    // level an entry, each the rest of its list.
    try {
        walkOutline(miniexp_cdr(outline));
    } catch (const std::exception& e) {
        // The entries found so far stay: a partial TOC still serves the book.
        reportErrorWithReason(std::string("DjvuProcessor::buildToc: ") + e.what(),
                              u"The table of contents of %s ends early: its outline could not be "
                              u"read further\n",
                              fileName.data());
    }
}

void DjvuProcessor::walkOutline(miniexp_t bookmarks)
{
    std::vector<miniexp_t> stack{bookmarks};
    while (!stack.empty()) {
        const miniexp_t rest = stack.back();
        if (!miniexp_consp(rest)) {
            stack.pop_back();
            continue;
        }
        stack.back() = miniexp_cdr(rest);
        const miniexp_t item = miniexp_car(rest);
        if (!miniexp_consp(item) || !miniexp_stringp(miniexp_car(item))) {
            continue;
        }
        const miniexp_t link = miniexp_cdr(item);
        const std::int32_t page = linkedPage(document.get(), stringOf(miniexp_car(link)));
        if (page != -1) {
            TocEntry entry;
            // Titles are UTF-8; the cut to 254 units keeps pairs whole.
            setTocTitle(entry, platform::fromUtf8(stringOf(miniexp_car(item))));
            entry.page = page;
            entry.level = static_cast<std::int32_t>(stack.size()) - 1;
            toc.push_back(entry);
        }
        stack.push_back(miniexp_cdr(link));
    }
}

std::int32_t
DjvuProcessor::render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& pageSink)
{
    if (!document) {
        return 1;
    }
    runningSink = &pageSink;
    const std::int32_t result = platform::guarded("DjvuProcessor::render", [&]() -> std::int32_t {
        char text[32];
        if (lastPage == -1) {
            std::snprintf(text, sizeof text, "%d-$", firstPage);
        } else {
            std::snprintf(text, sizeof text, "%d-%d", firstPage, lastPage);
        }
        try {
            parsePageSpec(text, ddjvu_document_get_pagenum(document.get()));
        } catch (const DjvuAbandon& abandon) {
            return abandon.code;
        }
        return 0;
    });
    runningSink = nullptr;
    return result;
}

bool DjvuProcessor::handleMessages(bool wait)
{
    if (!context) {
        return false;
    }
    if (wait) {
        ddjvu_message_wait(context.get());
    }
    // An error leaves the queue like any other message: kept there, it would end every later
    // wait at once and hide the message that names the failed page.
    bool error = false;
    while (const ddjvu_message_t* message = ddjvu_message_peek(context.get())) {
        if (message->m_any.tag == DDJVU_ERROR) {
            error = true;
            const ddjvu_message_error_s& e = message->m_error;
            platform::libraryDiagnostic("ddjvu", e.message != nullptr ? e.message : "");
            if (e.filename != nullptr) {
                platform::libraryDiagnostic(
                    "ddjvu", std::string(e.filename) + ":" + std::to_string(e.lineno));
            }
        }
        ddjvu_message_pop(context.get());
    }
    return error;
}

void DjvuProcessor::fatalError(const std::u16string& message)
{
    handleMessages(false);
    const std::u16string text = u"ddjvu: " + message + u"\n";
    reportError(u"%s", text.c_str());
    throw DjvuAbandon{1};
}

std::unique_ptr<ddjvu_page_s, DjvuRelease> DjvuProcessor::decodePage(std::int32_t n)
{
    // What an earlier page left behind (say a render error) is not this page's failure.
    handleMessages(false);
    std::unique_ptr<ddjvu_page_s, DjvuRelease> page;
    // The library does not refuse index -1: it quietly hands out the first page.
    if (n >= 1 && n <= ddjvu_document_get_pagenum(document.get())) {
        page.reset(ddjvu_page_create_by_pageno(document.get(), n - 1));
    }
    if (!page) {
        fatalError(platform::formatMessage(u"Cannot access page %d.", n));
    }
    bool failed = false;
    while (!failed && ddjvu_page_decoding_status(page.get()) < DDJVU_JOB_OK) {
        // A truncated page may post its error and never leave the "started" state.
        failed = handleMessages(true);
    }
    if (failed || ddjvu_page_decoding_status(page.get()) > DDJVU_JOB_OK) {
        fatalError(platform::formatMessage(u"Cannot decode page %d.", n));
    }
    return page;
}

void DjvuProcessor::parsePageSpec(const std::string& text, std::int32_t pageCount)
{
    std::string_view rest = text;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool valid = readNumber(rest, start) && rest.starts_with('-');
    if (valid) {
        rest.remove_prefix(1);
        if (rest == "$") {
            end = pageCount;
        } else {
            valid = readNumber(rest, end) && rest.empty();
        }
    }
    if (!valid) {
        fatalError(platform::formatMessage(u"invalid page specification: %hs", text.c_str()));
    }
    // The lower bound is 1, not 0: there is no page 0 to ask the library for. With no pages at
    // all the range becomes 0 .. 0 and page 0 is reported as not accessible.
    const auto clamp = [pageCount](std::int64_t value) {
        return static_cast<std::int32_t>(
            std::min<std::int64_t>(std::max<std::int64_t>(value, 1), pageCount));
    };
    const std::int32_t first = clamp(start);
    const std::int32_t last = clamp(end);
    const std::int32_t step = first <= last ? 1 : -1;
    for (std::int32_t n = first;; n += step) {
        renderPageNumber(n);
        if (n == last) {
            break;
        }
    }
}

void DjvuProcessor::renderPageNumber(std::int32_t n)
{
    const auto page = decodePage(n);
    renderDjvuPage(page.get(), n);
}

void DjvuProcessor::renderDjvuPage(ddjvu_page_s* page, std::int32_t n)
{
    if (!(renderScale > 0.0f)) {
        // Zero, negative or NaN would make sizes that mean nothing (and NaN an undefined cast).
        fatalError(platform::formatMessage(u"Invalid render scale %g.", double(renderScale)));
    }
    const std::int32_t iw = ddjvu_page_get_width(page);
    const std::int32_t ih = ddjvu_page_get_height(page);
    // A page of no pixels has nothing to show, and its sizes would divide zero by zero below.
    if (iw <= 0 || ih <= 0) {
        reportError(u"Skipped page %d: it declares %d x %d pixels\n", n, iw, ih);
        return;
    }
    // The raster at the factor g: iw and ih cut on their own, then the side cut more decides the
    // other, so the aspect ratio holds. Single precision before the cut, so 749.9999... does not
    // lose a pixel.
    const auto rasterAt = [iw, ih](float g) {
        std::int32_t w = std::max(1, static_cast<std::int32_t>(static_cast<float>(iw) * g));
        std::int32_t h = std::max(1, static_cast<std::int32_t>(static_cast<float>(ih) * g));
        const double dw = static_cast<double>(iw) / static_cast<unsigned>(w);
        const double dh = static_cast<double>(ih) / static_cast<unsigned>(h);
        if (dw > dh) {
            h = std::max(1, static_cast<std::int32_t>(static_cast<float>(ih / dw)));
        } else {
            w = std::max(1, static_cast<std::int32_t>(static_cast<float>(iw / dh)));
        }
        return std::pair{w, h};
    };
    const auto fits = [](std::pair<std::int32_t, std::int32_t> raster) {
        return static_cast<std::int64_t>(raster.first) * raster.second <= maxPagePixels;
    };
    // A job's scale (dots per inch / 72) is above 1 and keeps the page's own resolution; only
    // the preview reduces.
    const float requested = renderScale > 1.0f ? 1.0f : renderScale;
    float f = requested;
    const auto full = rasterAt(f);
    auto raster = full;
    if (!fits(full)) {
        // A page beyond the bound comes at the highest resolution that fits rather than not at
        // all. The cuts only shrink the raster, so the square root is at most a few steps of
        // single precision too high.
        f = std::min(f,
                     static_cast<float>(std::sqrt(static_cast<double>(maxPagePixels) /
                                                  (static_cast<double>(iw) * ih))));
        while (!fits(rasterAt(f))) {
            f = std::nextafter(f, 0.0f);
        }
        raster = rasterAt(f);
        const double dpi = ddjvu_page_get_resolution(page);
        reportError(u"Rendered page %d at %g dpi, %d x %d pixels: at %g dpi its %d x %d pixels "
                    u"would exceed the limit of %lld pixels.\n",
                    n,
                    dpi * f,
                    raster.first,
                    raster.second,
                    dpi * requested,
                    full.first,
                    full.second,
                    static_cast<long long>(maxPagePixels));
    }
    const auto [w, h] = raster;

    const std::unique_ptr<ddjvu_format_t, FormatRelease> format(
        ddjvu_format_create(grayscale ? DDJVU_FORMAT_GREY8 : DDJVU_FORMAT_RGB24, 0, nullptr));
    if (!format) {
        fatalError(u"Cannot determine pixel style");
    }
    ddjvu_format_set_row_order(format.get(), 1);

    const std::int32_t bytesPerPixel = grayscale ? 1 : 3;
    const std::int32_t rowSize = w * bytesPerPixel; // at most 3 x 65535
    std::unique_ptr<unsigned char[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(rowSize) *
                                                                 static_cast<std::size_t>(h));
    } catch (const std::bad_alloc&) {
        fatalError(u"Cannot allocate image buffer");
    }

    ddjvu_rect_t rect{0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h)};
    if (ddjvu_page_render(page,
                          DDJVU_RENDER_COLOR,
                          &rect,
                          &rect,
                          format.get(),
                          static_cast<unsigned long>(rowSize),
                          reinterpret_cast<char*>(buffer.get())) == 0) {
        reportError(u"Cannot render image for page: %d!\n", n);
        return;
    }
    pageWords.clear();
    if (collectWords) {
        readPageWords(n, iw, ih, w, h);
    }
    if ((*runningSink)(n, buffer.get(), w, h, rowSize, bytesPerPixel) != 0) {
        throw DjvuAbandon{2};
    }
}

void DjvuProcessor::readPageWords(
    std::int32_t n, std::int32_t iw, std::int32_t ih, std::int32_t w, std::int32_t h)
{
    miniexp_t text = miniexp_dummy;
    bool failed = false;
    while (!failed &&
           (text = ddjvu_document_get_pagetext(document.get(), n - 1, "word")) == miniexp_dummy) {
        failed = handleMessages(true);
    }
    if (failed || !miniexp_consp(text)) {
        return;
    }
    const OutlineHold hold(document.get(), text);
    // (page x0 y0 x1 y1 (column ... (line x0 y0 x1 y1 (word x0 y0 x1 y1 "text") ...))): zones
    // nest a few levels deep, walked with a stack of our own. Coordinates are the page's pixels
    // from its bottom-left corner. Anything of another shape (a damaged layer) is passed over.
    const double sx = static_cast<double>(w) / iw;
    const double sy = static_cast<double>(h) / ih;
    const miniexp_t wordSymbol = miniexp_symbol("word");
    const miniexp_t lineSymbol = miniexp_symbol("line");
    constexpr std::size_t maxDepth = 32;
    std::vector<miniexp_t> stack{text};
    bool lineStart = false;
    std::u32string codePoints;
    while (!stack.empty()) {
        const miniexp_t zone = stack.back();
        stack.pop_back();
        if (!miniexp_consp(zone) || !miniexp_symbolp(miniexp_car(zone))) {
            continue;
        }
        long box[4] = {0, 0, 0, 0};
        miniexp_t rest = miniexp_cdr(zone);
        bool boxed = true;
        for (long& edge : box) {
            if (!miniexp_consp(rest) || !miniexp_numberp(miniexp_car(rest))) {
                boxed = false;
                break;
            }
            edge = miniexp_to_int(miniexp_car(rest));
            rest = miniexp_cdr(rest);
        }
        if (!boxed) {
            continue;
        }
        const miniexp_t kind = miniexp_car(zone);
        if (kind == wordSymbol) {
            const std::u16string word =
                platform::fromUtf8(miniexp_consp(rest) ? stringOf(miniexp_car(rest)) : "");
            codePoints.clear();
            for (std::size_t i = 0; i < word.size(); ++i) {
                char32_t c = word[i];
                if (c >= 0xD800 && c < 0xDC00 && i + 1 < word.size() && word[i + 1] >= 0xDC00 &&
                    word[i + 1] <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (word[++i] - 0xDC00);
                }
                codePoints.push_back(c);
            }
            if (!addSourceWord(pageWords,
                               box[0] * sx,
                               (ih - box[3]) * sy,
                               box[2] * sx,
                               (ih - box[1]) * sy,
                               codePoints,
                               lineStart,
                               w,
                               h)) {
                return;
            }
            lineStart = false;
            continue;
        }
        if (kind == lineSymbol) {
            lineStart = true;
        }
        // Children pushed last first, so that they come off the stack in reading order.
        std::vector<miniexp_t> children;
        for (; miniexp_consp(rest); rest = miniexp_cdr(rest)) {
            children.push_back(miniexp_car(rest));
        }
        if (stack.size() + children.size() > maxPageWords * 2 || stack.size() > maxDepth * 4096) {
            continue;
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}
