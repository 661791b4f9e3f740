#include "input/popplerprocessor.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <Error.h>
#include <GlobalParams.h>
#include <Link.h>
#include <Outline.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <splash/SplashBitmap.h>

#include "input/picturedecoder.h"
#include "platform/errorsink.h"

namespace {

// Poppler's diagnostics are for whoever reads the log, never for the user.
void writeDiagnostic(ErrorCategory /*category*/, Goffset /*position*/, const char* message)
{
    std::fprintf(stderr, "%s\n", message);
}

// One parameters object for the whole process, made by the first processor and left to
// Poppler's own global owner, which releases it when the program ends.
void initPoppler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!globalParams) {
            globalParams = std::make_unique<GlobalParams>();
        }
        setErrorCallback(writeDiagnostic);
    });
}

// A PDF text string: FE FF and UTF-16BE, or one byte a unit. A trailing odd byte becomes the high
// byte of a last unit. A value that is missing or not a string empties the buffer.
void copyInfoString(platform::Text256& buffer, const char* key, Dict& dictionary)
{
    const Object value = dictionary.lookup(key);
    std::u16string units;
    if (value.isString()) {
        const std::string& bytes = value.getString()->toStr();
        const auto byte = [&bytes](std::size_t i) -> char16_t {
            return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
        };
        // One unit beyond the 255 kept lets the cut see a pair that straddles the end.
        if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
            for (std::size_t i = 2; i < bytes.size() && units.size() < 256; i += 2) {
                units += static_cast<char16_t>(byte(i) << 8 | byte(i + 1));
            }
        } else {
            for (std::size_t i = 0; i < bytes.size() && units.size() < 256; ++i) {
                units += byte(i);
            }
        }
    }
    platform::setText(buffer, units, 255);
}

// Code points beyond the basic plane become surrogate pairs and lone surrogates U+FFFD: a book
// whose TOC holds half a pair is refused by readers. The cut to 254 units keeps pairs whole.
void setOutlineTitle(platform::Text256& title, const Unicode* text, int length)
{
    std::u16string units;
    for (int i = 0; i < length && units.size() < 255; ++i) {
        const Unicode c = text[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            units += u'\uFFFD';
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    platform::setText(title, units, 254);
}

// The 1-based page a go-to action inside the document leads to, 0 when its page object is not
// one of the document's pages, -1 for no action, another kind of action or no destination.
std::int32_t targetPage(PDFDoc& document, const LinkAction* action)
{
    if (action == nullptr || action->getKind() != actionGoTo) {
        return -1;
    }
    const auto* goTo = static_cast<const LinkGoTo*>(action);
    const LinkDest* destination = goTo->getDest();
    std::unique_ptr<LinkDest> named;
    if (destination == nullptr && goTo->getNamedDest() != nullptr) {
        named = document.findDest(goTo->getNamedDest());
        destination = named.get();
    }
    if (destination == nullptr) {
        return -1;
    }
    if (destination->isPageRef()) {
        return document.findPage(destination->getPageRef());
    }
    return destination->getPageNum();
}

} // namespace

PopplerProcessor::PopplerProcessor(std::u16string_view path) : DocProcessor(path)
{
    const std::u16string text(path);
    try {
        initPoppler();
        auto opened = std::make_unique<PDFDoc>(std::make_unique<GooString>(platform::toUtf8(path)));
        if (opened->isOk()) {
            document = std::move(opened);
            return;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PopplerProcessor: %s\n", e.what());
    }
    reportError(u"Cannot open %s as a pdf file\n", text.c_str());
}

PopplerProcessor::~PopplerProcessor() = default;

std::int32_t PopplerProcessor::getInfo(platform::Text256& author,
                                       platform::Text256& title,
                                       platform::Text256& subject,
                                       std::int32_t& pageCount)
{
    if (!document) {
        return 1;
    }
    pageCount = document->getNumPages();
    Object info = document->getDocInfo();
    if (info.isDict()) {
        copyInfoString(title, "Title", *info.getDict());
        copyInfoString(subject, "Subject", *info.getDict());
        copyInfoString(author, "Author", *info.getDict());
    }
    return 0;
}

std::int32_t
PopplerProcessor::render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    if (!document) {
        return 1;
    }
    const std::int32_t pageCount = document->getNumPages();
    if (lastPage == -1 || lastPage > pageCount) {
        lastPage = pageCount;
    }
    // A user can type a range from 0; page 0 does not exist, so it counts as the first.
    firstPage = std::max(firstPage, 1);
    if (firstPage > lastPage) {
        return 0;
    }
    // Widened from the single-precision scale first: the default gives 299.99998855590820 dpi.
    const double dpi = static_cast<double>(renderScale) * 72.0;
    if (!std::isfinite(dpi) || dpi <= 0) {
        return reportError(u"Cannot render %s at a scale of %g\n",
                           fileName.data(),
                           static_cast<double>(renderScale));
    }
    const std::int32_t bytesPerPixel = grayscale ? 1 : 3;
    std::int32_t page = firstPage;
    try {
        SplashColor paper{255, 255, 255};
        SplashOutputDev device(grayscale ? splashModeMono8 : splashModeRGB8, 1, false, paper, true);
        device.setFontAntialias(true);
        device.setVectorAntialias(true);
        device.startDoc(document.get());
        for (; page <= lastPage; ++page) {
            Page* source = document->getPage(page);
            if (source == nullptr) {
                // Without its page object Poppler draws nothing, and the device would still hold
                // the previous page.
                reportError(u"Skipped page %d of %s: it cannot be read\n", page, fileName.data());
                continue;
            }
            // The raster Poppler would allocate, checked first: a hostile page box at 300 dpi
            // asks for gigabytes.
            const bool turned = source->getRotate() % 180 != 0;
            const double width = std::floor(
                (turned ? source->getCropHeight() : source->getCropWidth()) * dpi / 72 + 0.5);
            const double height = std::floor(
                (turned ? source->getCropWidth() : source->getCropHeight()) * dpi / 72 + 0.5);
            if (!(width * height <= static_cast<double>(maxPicturePixels))) {
                reportError(u"Skipped page %d of %s: its %.0f x %.0f pixels exceed the limit of "
                            u"%llu pixels\n",
                            page,
                            fileName.data(),
                            width,
                            height,
                            static_cast<unsigned long long>(maxPicturePixels));
                continue;
            }
            document->displayPage(&device, page, dpi, dpi, 0, false, true, false);
            SplashBitmap* bitmap = device.getBitmap();
            const std::int32_t answer = sink(page,
                                             bitmap->getDataPtr(),
                                             bitmap->getWidth(),
                                             bitmap->getHeight(),
                                             bitmap->getRowSize(),
                                             bytesPerPixel);
            if (answer != 0) {
                return answer;
            }
        }
    } catch (const std::exception& e) {
        return reportError(u"Cannot render page %d of %s: %hs\n", page, fileName.data(), e.what());
    }
    return 0;
}

void PopplerProcessor::getPageSize(std::int32_t page, double& width, double& height)
{
    if (!document) {
        return;
    }
    Page* source = document->getPage(page);
    if (source == nullptr) {
        return;
    }
    width = std::trunc(source->getCropWidth());
    height = std::trunc(source->getCropHeight());
}

void PopplerProcessor::buildToc()
{
    if (!document) {
        return;
    }
    try {
        Outline* outline = document->getOutline();
        const std::vector<OutlineItem*>* items = outline ? outline->getItems() : nullptr;
        if (items == nullptr || items->empty()) {
            return;
        }
        // Depth first with a stack of our own: a hostile outline nested thousands of levels
        // deep must not exhaust the thread's stack, and an item met again ends a loop.
        struct Level
        {
            const std::vector<OutlineItem*>* items;
            std::size_t next;
        };
        std::vector<Level> stack{{items, 0}};
        std::set<std::pair<int, int>> seen;
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next >= level.items->size()) {
                stack.pop_back();
                continue;
            }
            OutlineItem* item = (*level.items)[level.next++];
            if (item == nullptr || !seen.insert({item->getRef().num, item->getRef().gen}).second) {
                continue;
            }
            const std::int32_t page = targetPage(*document, item->getAction());
            if (page != -1) {
                TocEntry entry;
                setOutlineTitle(entry.title, item->getTitle(), item->getTitleLength());
                entry.page = page;
                toc.push_back(entry);
            }
            if (item->hasKids()) {
                item->open();
                const std::vector<OutlineItem*>* kids = item->getKids();
                if (kids != nullptr && !kids->empty()) {
                    stack.push_back({kids, 0});
                }
            }
        }
    } catch (const std::exception& e) {
        // The entries found so far stay: a partial TOC still serves the book.
        std::fprintf(stderr, "PopplerProcessor::buildToc: %s\n", e.what());
    }
}
