// Hostile book texts (title, author, category, contents entries and page labels) through the PDF
// writer; the book must be written and read back with every page and every contents entry, and
// each text string must be one a reader decodes whole: UTF-16BE with its byte order mark and no
// unpaired surrogate, or PDFDocEncoding without its undefined codes (U+FFFD has none there).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>
#include <goo/GooString.h>

#include "output/booktext.h"
#include "output/pdfoutputter.h"
#include "platform/text.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

// Below 0x18 only tab, line feed and carriage return have a meaning in this encoding, and 0x7F,
// 0x9F and 0xAD are holes above it. The parameter is unsigned so that codes from 0x80 up compare
// as 128 to 255 even where plain char is signed.
bool definedInPdfDocEncoding(unsigned char byte)
{
    return byte == 0x09 || byte == 0x0A || byte == 0x0D ||
           (byte >= 0x18 && byte != 0x7F && byte != 0x9F && byte != 0xAD);
}

// An absent key arrives as a null object and passes; any other value that is not a string is
// reported under where. The first two bytes then choose the rule: FE FF means UTF-16BE, judged
// unit by unit, and everything else is judged byte by byte.
void checkText(const Object& value, const char* where)
{
    if (value.isNull()) {
        return;
    }
    if (!value.isString()) {
        fuzzing::broken(where);
    }
    const std::string& bytes = value.getString()->toStr();
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
        if (bytes.size() % 2 != 0) {
            fuzzing::broken("pdf: a UTF-16 text of an odd number of bytes");
        }
        bool highBefore = false;
        // The even length checked above keeps bytes[i + 1] inside the string.
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            const unsigned unit = (static_cast<unsigned char>(bytes[i]) << 8) |
                                  static_cast<unsigned char>(bytes[i + 1]);
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            // D83D DE00 passes: the high unit sets highBefore and the low one uses it up. DE00
            // alone fails on the left half of the test, D83D 0041 on the right half, and so does
            // D83D D83D.
            if ((low && !highBefore) || (highBefore && !low)) {
                fuzzing::broken("pdf: a UTF-16 text with an unpaired surrogate");
            }
            highBefore = high;
        }
        // A high unit is judged only when its successor is read, so one in last place needs this
        // test.
        if (highBefore) {
            fuzzing::broken("pdf: a UTF-16 text ends in half a pair");
        }
        return;
    }
    for (const char byte : bytes) {
        if (!definedInPdfDocEncoding(static_cast<unsigned char>(byte))) {
            std::fprintf(stderr, "undefined code 0x%02X\n", static_cast<unsigned char>(byte));
            fuzzing::broken("pdf: a PDFDocEncoding text with an undefined code");
        }
    }
}

// The outline's items depth first, each title checked; the number of items found.
std::size_t walkOutline(XRef& xref, const Object& first)
{
    std::size_t items = 0;
    // An explicit stack keeps the depth of a hostile outline off the call stack.
    std::vector<Object> stack;
    stack.push_back(first.copy());
    while (!stack.empty()) {
        const Object current = std::move(stack.back());
        stack.pop_back();
        // A missing First or Next is no reference and ends its branch here.
        if (!current.isRef()) {
            continue;
        }
        // Visited items are not remembered, so a cycle shows only by its count: item 100001 is
        // reported.
        if (++items > 100000) {
            fuzzing::broken("pdf: the outline loops");
        }
        const Object item = xref.fetch(current.getRef());
        if (!item.isDict()) {
            fuzzing::broken("pdf: an outline item is no dictionary");
        }
        checkText(item.dictLookup("Title"), "pdf: an outline title is no string");
        // NF leaves the reference unfetched, so the stack holds references and not whole items.
        // First goes on last and comes off first: children are visited before the next sibling.
        stack.push_back(item.dictLookupNF("Next").copy());
        stack.push_back(item.dictLookupNF("First").copy());
    }
    return items;
}

void checkBook(const std::string& path, std::int32_t pageCount, std::size_t contentsCount)
{
    // Poppler needs its global parameters before a document is opened; they are made once and
    // serve later inputs of the same process.
    if (!globalParams) {
        globalParams = std::make_unique<GlobalParams>();
    }
    PDFDoc document(std::make_unique<GooString>(path));
    if (!document.isOk()) {
        fuzzing::broken("pdf: the book does not open");
    }
    if (document.getNumPages() != pageCount) {
        fuzzing::broken("pdf: pages were lost");
    }
    const Object info = document.getDocInfo();
    if (info.isDict()) {
        for (const char* key : {"Title", "Author", "Subject", "Creator", "Producer"}) {
            checkText(info.dictLookup(key), "pdf: a document text is no string");
        }
    }
    const Object catalog = document.getXRef()->getCatalog();
    const Object outlines = catalog.dictLookup("Outlines");
    // A book without an outline counts as 0 items, which passes only when no entries were
    // expected.
    const std::size_t items =
        outlines.isDict() ? walkOutline(*document.getXRef(), outlines.dictLookupNF("First")) : 0;
    if (items != contentsCount) {
        fuzzing::broken("pdf: contents entries were lost or added");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::installQuietSink();
    FuzzedDataProvider in(data, size);
    const fuzzing::HostileBook hostile = fuzzing::hostileBook(in);

    // The entries the writer must keep, as it is told to keep them.
    BookContents expected;
    for (std::int32_t page = 0; page < hostile.pageCount; ++page) {
        expected.notePage(page + 1, hostile.label(page));
    }
    expected.set(hostile.entries);
    const std::size_t contentsCount = expected.entries(hostile.pageCount).size();

    const std::u16string path = fuzzing::outputPath(".pdf");
    std::int32_t result = 0;
    {
        // The inner scope destroys the outputter before checkBook opens the same path.
        PdfOutputter book(path, hostile.options);
        if (!fuzzing::addHostilePages(book, hostile)) {
            fuzzing::broken("pdf: a valid page was refused");
        }
        book.setContents(hostile.entries);
        book.finish(nullptr, 0, hostile.author, hostile.title, hostile.category, hostile.publisher);
        result = book.close();
    }
    if (result != 0) {
        fuzzing::broken("pdf: a book of valid pages was not written");
    }
    checkBook(platform::toUtf8(path), hostile.pageCount, contentsCount);
    return 0;
}
