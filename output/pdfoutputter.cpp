/*
 * Turns PNG pictures into a PDF of one page each without decompressing them: their IDAT bytes are
 * relabelled as a Flate stream with PNG predictors, and the page's words go with them as invisible
 * text. addPage adds each page at once, but words wait in pendingTexts until the glyph widths are
 * fitted, at close() or once too many have piled up. close() then adds information, outline and
 * font tables, and sends the document through a FileSink to a temporary file that is committed
 * last. Pages are counted in pageCount: pending words keep a 0-based page, the contents a 1-based
 * one.
 */
#include "output/pdfoutputter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "platform/errorsink.h"

namespace {

// The words held for the widths' fit at most: tens of megabytes, a long book's first pages.
constexpr std::size_t maxPendingWords = 500000;

// The parts of a PNG a PDF image takes over: its header fields, the palette and the
// concatenated IDAT data (one zlib stream of filtered rows).
struct PngPicture
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colourType = 0;
    int interlace = 0;
    // Set by a tRNS chunk, whatever it holds; carriesSamples then refuses the picture.
    bool transparency = false;
    std::string palette; // RGB triples
    std::string data;
};

// Each byte is widened before its shift: as an int, a first byte of 0x80 or more would be shifted
// into the sign bit. The bytes 00 00 01 2C give 300.
std::uint32_t bigEndian(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// False for anything but a complete PNG ending in IEND.
bool readPng(const unsigned char* bytes, std::size_t size, PngPicture& png)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0) {
        return false;
    }
    bool header = false;
    // A chunk takes 12 bytes besides its body: length, type and CRC. The subtraction cannot wrap,
    // because at starts at 8 with size at least 8, and the check of length below keeps at within
    // size after every step.
    for (std::size_t at = 8; size - at >= 12;) {
        const std::uint32_t length = bigEndian(bytes + at);
        const unsigned char* type = bytes + at + 4;
        const unsigned char* body = bytes + at + 8;
        // Compared by subtraction, so that a length near 4 GB cannot overflow a sum and pass. This
        // must come before the body is read.
        if (length > size - at - 12) {
            return false;
        }
        const std::string name(reinterpret_cast<const char*>(type), 4);
        // The fields read below reach up to body[12], hence at least 13 bytes; a shorter header
        // leaves header false and the picture is refused at IEND.
        if (name == "IHDR" && length >= 13) {
            png.width = bigEndian(body);
            png.height = bigEndian(body + 4);
            png.depth = body[8];
            png.colourType = body[9];
            png.interlace = body[12];
            header = true;
        } else if (name == "PLTE") {
            png.palette.assign(reinterpret_cast<const char*>(body), length);
        } else if (name == "tRNS") {
            png.transparency = true;
        } else if (name == "IDAT") {
            // A PNG may split its zlib stream over several IDAT chunks at any byte, so the bodies
            // are joined in file order to make one stream again.
            png.data.append(reinterpret_cast<const char*>(body), length);
        } else if (name == "IEND") {
            return header && !png.data.empty();
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

// Writes the PDF to the temporary file, keeping errno of a failed write for the message.
class FileSink : public Pipeline
{
public:
    explicit FileSink(const std::string& path)
        : Pipeline("tavrin output", nullptr), stream(std::fopen(path.c_str(), "wb"))
    {
        // A file that cannot be opened is not reported here: the reason is kept, and the first
        // write() throws it.
        error = stream == nullptr ? errno : 0;
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override
    {
        if (stream != nullptr) {
            std::fclose(stream);
        }
    }
    void write(unsigned char const* data, size_t length) override
    {
        if (stream == nullptr || std::fwrite(data, 1, length, stream) != length) {
            fail();
        }
    }
    // QPDFWriter may finish its pipeline more than once: finishing only flushes, and close()
    // ends the file after the writer is done.
    void finish() override
    {
        if (stream != nullptr && std::fflush(stream) != 0) {
            fail();
        }
    }
    bool close()
    {
        // The member is cleared before the file is closed, so that the destructor does not close
        // it a second time.
        std::FILE* done = stream;
        stream = nullptr;
        const bool flushed = done != nullptr && std::fflush(done) == 0;
        // fclose stands before the test of flushed so that an open file is closed even after a
        // failed flush. An error noted earlier wins over the one found here, and EIO stands in
        // when errno says nothing.
        if (done == nullptr || std::fclose(done) != 0 || !flushed) {
            error = error != 0 ? error : (errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }
    int error = 0;

private:
    // Keeps the first error, the likely cause of later ones, and throws to stop QPDFWriter in the
    // middle of its work; close() of the outputter catches it.
    void fail()
    {
        if (error == 0) {
            error = errno != 0 ? errno : EIO;
        }
        throw std::runtime_error(platform::systemReason(error));
    }
    std::FILE* stream;
};

// A length in points for a size in pixels at dpi, to four decimals: the page then maps back to
// whole pixels at that resolution.
std::string points(std::int64_t pixels, std::int32_t dpi)
{
    // Whole numbers throughout, with half of dpi added to round to nearest: 100 pixels at 167 dpi
    // give (72000000 + 83) / 167 = 431138, written as 43.1138. The point is part of the format, so
    // no locale can turn it into a comma, which a content stream could not take. dpi must be at
    // least 1; the constructor sees to that.
    const std::int64_t tenThousandths = (pixels * 72 * 10000 + dpi / 2) / dpi;
    char text[48];
    std::snprintf(text,
                  sizeof text,
                  "%lld.%04lld",
                  static_cast<long long>(tenThousandths / 10000),
                  static_cast<long long>(tenThousandths % 10000));
    return text;
}

std::shared_ptr<Buffer> bufferOf(const std::string& bytes)
{
    // The stream gets a copy of its own, since the PngPicture it comes from is gone when addPage
    // returns while the document is written at close().
    auto buffer = std::make_shared<Buffer>(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
    }
    return buffer;
}

// The PDF colour space of a PNG's samples; a grey palette needs one byte per entry, not three.
QPDFObjectHandle colourSpaceOf(const PngPicture& png)
{
    if (png.colourType == 0) {
        return QPDFObjectHandle::newName("/DeviceGray");
    }
    if (png.colourType == 2) {
        return QPDFObjectHandle::newName("/DeviceRGB");
    }
    // Colour type 3 is what is left here, because carriesSamples lets through 0, 2 and 3. The
    // samples stay indices into the table. A palette 00 00 00 FF FF FF has 2 entries, is grey, and
    // becomes /Indexed /DeviceGray 1 with the two bytes 00 FF; the number is the highest index,
    // not the count.
    const std::size_t entries = png.palette.size() / 3;
    bool grey = true;
    std::string greys;
    for (std::size_t i = 0; i < entries; ++i) {
        grey = grey && png.palette[3 * i] == png.palette[3 * i + 1] &&
               png.palette[3 * i] == png.palette[3 * i + 2];
        greys += png.palette[3 * i];
    }
    auto space = QPDFObjectHandle::newArray();
    space.appendItem(QPDFObjectHandle::newName("/Indexed"));
    space.appendItem(QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
    space.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(entries) - 1));
    space.appendItem(
        QPDFObjectHandle::newString(grey ? greys : png.palette.substr(0, 3 * entries)));
    return space;
}

// Whether the compressed rows can serve as PDF image data as they stand. Interlaced rows do not
// follow the plain row layout the predictor expects, and alpha samples (colour types 4 and 6) or a
// tRNS chunk have no place in the one image written here.
bool carriesSamples(const PngPicture& png)
{
    // The palette may hold no more entries than the depth can address: at depth 4 that is 3 << 4 =
    // 48 bytes, 16 entries. The test of depth comes first because it also keeps the shift in range
    // for whatever byte the header held.
    const bool paletteFits = png.depth <= 8 && !png.palette.empty() &&
                             png.palette.size() % 3 == 0 && png.palette.size() <= 3u << png.depth;
    const bool depthFits = png.colourType == 3 ? png.depth <= 8 && paletteFits
                                               : (png.colourType == 0 || png.colourType == 2) &&
                                                     (png.depth >= 8 || png.colourType == 0);
    const bool depthValid = png.depth == 1 || png.depth == 2 || png.depth == 4 || png.depth == 8 ||
                            (png.depth == 16 && png.colourType != 3);
    return depthFits && depthValid && png.interlace == 0 && !png.transparency && png.width > 0 &&
           png.height > 0;
}

// A text string: printable ASCII as it is (the same bytes in PDFDocEncoding), anything else as
// UTF-16BE with its byte order mark. PDFDocEncoding leaves bytes undefined that qpdf would use
// (U+FFFD becomes 0x9F, which cuts the text in readers) and readers disagree on 0x80-0x9F.
QPDFObjectHandle pdfText(const std::string& utf8)
{
    // Bytes of a multibyte UTF-8 character fail this test whether char is signed (they are
    // negative) or unsigned (they are above 0x7E). An accented é therefore sends the whole text to
    // UTF-16BE: FE FF 00 E9.
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    return QPDFObjectHandle::newString(ascii ? utf8 : QUtil::utf8_to_utf16(utf8));
}

} // namespace

PdfOutputter::PdfOutputter(std::u16string_view path, const OutputOptions& outputOptions)
    : BookOutputter(path), options(outputOptions), file(platform::toUtf8(outputPath)),
      document(std::make_unique<QPDF>())
{
    // points() divides by this value, so a resolution below 1 is replaced by the default.
    if (options.screenDpi < 1) {
        options.screenDpi = OutputOptions{}.screenDpi;
    }
    document->emptyPDF();
}

// Defined here and not in the header, where QPDF and QPDFObjectHandle are only declared:
// unique_ptr needs the complete types to delete them.
PdfOutputter::~PdfOutputter() = default;

// The page's size comes from the PNG's own header, so the width and height passed in are ignored,
// as is the name.
std::int32_t PdfOutputter::addPage(const char* /*name*/,
                                   const unsigned char* bytes,
                                   std::int32_t byteCount,
                                   std::int32_t /*width*/,
                                   std::int32_t /*height*/,
                                   const char16_t* label)
{
    PngPicture png;
    if (bytes == nullptr || byteCount <= 0 ||
        !readPng(bytes, static_cast<std::size_t>(byteCount), png) || !carriesSamples(png)) {
        return reportError(u"Cannot write page %d to %s: its picture is not a PNG a PDF page "
                           u"can hold unchanged.\n",
                           pageCount + 1,
                           outputPath.c_str());
    }
    try {
        QPDF& pdf = *document;
        // A palette picture has one component per pixel, its index, although its colours are RGB.
        const int colours = png.colourType == 2 ? 3 : 1;
        auto image = pdf.newStream();
        // Predictor 15 stands for PNG filtering, where each row names its filter in a leading
        // byte. Colors, BitsPerComponent and Columns must match the PNG, since a reader works out
        // the row length from them: 600 pixels of 4 bits make 300 bytes and the filter byte.
        auto parameters = QPDFObjectHandle::parse("<< /Predictor 15 >>");
        parameters.replaceKey("/Colors", QPDFObjectHandle::newInteger(colours));
        parameters.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(png.depth));
        parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(png.width));
        image.replaceStreamData(
            bufferOf(png.data), QPDFObjectHandle::newName("/FlateDecode"), parameters);
        auto imageDict = image.getDict();
        imageDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        imageDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        imageDict.replaceKey("/Width", QPDFObjectHandle::newInteger(png.width));
        imageDict.replaceKey("/Height", QPDFObjectHandle::newInteger(png.height));
        imageDict.replaceKey("/ColorSpace", colourSpaceOf(png));
        imageDict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(png.depth));

        const std::string w = points(png.width, options.screenDpi);
        const std::string h = points(png.height, options.screenDpi);
        auto page = QPDFObjectHandle::parse("<< /Type /Page /Resources << /XObject << >> >> >>");
        auto resources = page.getKey("/Resources");
        // An image fills the unit square, which the matrix stretches to the page's width and
        // height. Q undoes that scale, so that the text space appended later starts from plain
        // points.
        auto content = pdf.newStream("q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");
        // Called before pageCount goes up, so that the count is still this page's 0-based index.
        // resources refers to the same dictionary as the page's, so a font added to it reaches the
        // page.
        keepTextLayer(static_cast<std::int32_t>(png.height), resources);
        page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + w + " " + h + "]"));
        page.replaceKey("/Contents", content);
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
        // false appends the page after the existing ones. It has to be in the document before
        // writePendingTexts(), which finds pages by their index.
        QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
        ++pageCount;
        // The widths are fitted to the words of the first pages of a long book, so that the
        // words held for them stay bounded.
        if (widthsFitted || pendingWordCount > maxPendingWords) {
            writePendingTexts();
        }
        // After the increment pageCount is this page's 1-based number, the numbering
        // writeOutline() expects.
        contents.notePage(pageCount, label);
        return 0;
    } catch (const std::exception& failure) {
        return reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), failure.what());
    }
}

// Takes the texts given to finish(), which has to be called before close() for them to appear. A
// text that is empty once cleaned gets no key.
void PdfOutputter::writeInformation()
{
    QPDF& pdf = *document;
    auto info = QPDFObjectHandle::newDictionary();
    const auto put = [&](const char* key, const std::u16string& text) {
        const std::string value = cleanText(text);
        if (!value.empty()) {
            info.replaceKey(key, pdfText(value));
        }
    };
    put("/Title", texts.title);
    put("/Author", texts.author);
    put("/Subject", texts.category);
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Tavrin"));
    info.replaceKey("/Producer",
                    QPDFObjectHandle::newUnicodeString("Tavrin with qpdf " + QPDF::QPDFVersion()));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    pdf.getRoot().replaceKey(
        "/Lang", QPDFObjectHandle::newString(options.language.empty() ? "en" : options.language));
    if (options.rightToLeft) {
        pdf.getRoot().replaceKey("/ViewerPreferences",
                                 QPDFObjectHandle::parse("<< /Direction /R2L >>"));
    }
}

// Builds the tree in one pass over the flat list of entries. parents, lastChild and childCount
// grow and shrink together, and their last elements belong to the innermost open entry; the root
// stays at the bottom until the end. Levels 0, 1, 1, 0 give the root a count of 2 and its first
// child a count of -2.
void PdfOutputter::writeOutline()
{
    const std::vector<ContentsEntry> entries = contents.entries(pageCount);
    if (entries.empty()) {
        return;
    }
    QPDF& pdf = *document;
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    // Each open parent by level, and the last child each one has so far.
    std::vector<QPDFObjectHandle> parents{outlines};
    std::vector<QPDFObjectHandle> lastChild{QPDFObjectHandle::newNull()};
    std::vector<long long> childCount{0};
    const auto closeLevel = [&] {
        auto parent = parents.back();
        if (childCount.back() > 0) {
            parent.replaceKey("/Last", lastChild.back());
            // Entries below the top start closed: a negative count of their children.
            parent.replaceKey("/Count",
                              QPDFObjectHandle::newInteger(
                                  parents.size() == 1 ? childCount.back() : -childCount.back()));
        }
        parents.pop_back();
        lastChild.pop_back();
        childCount.pop_back();
    };
    for (const ContentsEntry& entry : entries) {
        // An entry of level n hangs below n + 1 open parents, the root included, so deeper ones
        // are closed first. If a level is skipped, as in 0 then 2, the entry goes under the
        // innermost parent there is. Levels must not be negative, or the root would be closed too.
        while (static_cast<std::int32_t>(parents.size()) > entry.level + 1) {
            closeLevel();
        }
        auto item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        std::string title = cleanText(entry.title);
        if (title.empty()) {
            title = "Page " + std::to_string(entry.outputPage);
        }
        item.replaceKey("/Title", pdfText(title));
        item.replaceKey("/Parent", parents.back());
        auto destination = QPDFObjectHandle::newArray();
        // at() throws on a page number outside the book, and close() reports it as a failed write.
        destination.appendItem(pages.at(static_cast<std::size_t>(entry.outputPage - 1)));
        destination.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", destination);
        if (childCount.back() == 0) {
            parents.back().replaceKey("/First", item);
        } else {
            item.replaceKey("/Prev", lastChild.back());
            lastChild.back().replaceKey("/Next", item);
        }
        // The parent's record is brought up to date before the item opens a level of its own;
        // after the pushes back() means the item.
        lastChild.back() = item;
        ++childCount.back();
        parents.push_back(item);
        lastChild.push_back(QPDFObjectHandle::newNull());
        childCount.push_back(0);
    }
    while (!parents.empty()) {
        closeLevel();
    }
    pdf.getRoot().replaceKey("/Outlines", outlines);
    pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
}

std::int32_t PdfOutputter::close()
{
    if (!file.ok()) {
        return reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), file.problem().c_str());
    }
    if (pageCount == 0) {
        return reportError(u"Error: No pages were generated!\n");
    }
    // From here a failure returns before commit(), so the output path is not touched until the
    // temporary file is complete and closed.
    FileSink sink(file.tempPath());
    std::string reason;
    try {
        writeInformation();
        writeOutline();
        writeTextLayers();
        QPDFWriter writer(*document);
        writer.setOutputPipeline(&sink);
        // The pictures' streams go out as they are; only the small objects are compressed.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setDeterministicID(true);
        writer.write();
        // Cleared so that an errno left over from earlier calls is not given as the reason when
        // closing fails.
        errno = 0;
        if (!sink.close()) {
            throw std::runtime_error(platform::systemReason(sink.error));
        }
    } catch (const std::exception& failure) {
        // The sink's own error comes first, as it names the cause in the system's words; qpdf's
        // message serves for failures that did not come from writing.
        reason = sink.error != 0 ? platform::systemReason(sink.error) : failure.what();
    }
    if (reason.empty() && sink.error != 0) {
        reason = platform::systemReason(sink.error);
    }
    if (!reason.empty()) {
        return reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), reason.c_str());
    }
    if (!file.commit()) {
        return reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), file.problem().c_str());
    }
    return 0;
}

void PdfOutputter::setPageWords(std::vector<PlacedWord> words)
{
    pageWords = std::move(words);
}

// Keeps the next page's words for close(), with the text font added to its resources; without
// words the page stays as it always was.
void PdfOutputter::keepTextLayer(std::int32_t pictureHeight, QPDFObjectHandle& resources)
{
    // Taken out of the member so that the words serve one page and are not repeated on the next;
    // the clear() is needed because a moved-from vector need not be empty.
    std::vector<PlacedWord> words = std::move(pageWords);
    pageWords.clear();
    if (words.empty()) {
        return;
    }
    if (!textFont) {
        // A font without glyphs: invisible text needs none, and its widths, encoding and
        // ToUnicode map (written at close, once every character is known) are all a reader uses.
        textFont = std::make_unique<QPDFObjectHandle>(document->makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /TavrinText "
                                    "/DescendantFonts [ << /Type /Font "
                                    "/Subtype /CIDFontType2 /BaseFont /TavrinText /CIDSystemInfo "
                                    "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                                    "/FontDescriptor << /Type /FontDescriptor /FontName "
                                    "/TavrinText /Flags 4 /FontBBox [0 -1 1000 999] "
                                    "/ItalicAngle 0 /Ascent 999 /Descent -1 /CapHeight 999 "
                                    "/StemV 80 >> /DW 556 /CIDToGIDMap /Identity >> ] >>")));
    }
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey(pdfTextFontName, *textFont);
    resources.replaceKey("/Font", fonts);
    pendingWordCount += words.size();
    pendingTexts.push_back(PendingText{pageCount, pictureHeight, std::move(words)});
}

// Fits the widths on the first call and writes the words of the waiting pages. The fit is not
// repeated: words are placed by these widths, so changing them later would shift text already
// written. Codes that turn up afterwards have their default widths.
void PdfOutputter::writePendingTexts()
{
    if (!widthsFitted) {
        std::vector<const std::vector<PlacedWord>*> pages;
        for (const PendingText& text : pendingTexts) {
            pages.push_back(&text.words);
        }
        textCodes.fitWidths(pages);
        widthsFitted = true;
    }
    if (pendingTexts.empty()) {
        return;
    }
    std::vector<QPDFObjectHandle> all = document->getAllPages();
    // The pages' content up to the text (the picture, the text space) is the same on every page
    // of a size: one stream of it serves them all, and each page's own holds its words.
    for (PendingText& text : pendingTexts) {
        if (static_cast<std::size_t>(text.page) >= all.size()) {
            continue; // its page was refused
        }
        QPDFObjectHandle page = all[static_cast<std::size_t>(text.page)];
        const std::string operators = pdfTextOperators(text.words, textCodes);
        // Frees each page's words as soon as they are written, which matters when a full backlog
        // is worked off.
        text.words = {};
        if (operators.empty()) {
            continue;
        }
        // The raw data is the plain content, because addPage made this stream without a filter. A
        // page comes by here once, before its /Contents becomes an array.
        auto data = page.getKey("/Contents").getRawStreamData();
        const std::string prefix =
            std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()) +
            pdfTextSpace(text.pictureHeight, options.screenDpi);
        // Sharing works although the pictures differ, because /Im0 is looked up in each page's own
        // resources. The key is the content itself, so pages of equal size at the book's one
        // resolution meet in the same entry.
        auto found = sharedPrefixes.find(prefix);
        if (found == sharedPrefixes.end()) {
            found = sharedPrefixes
                        .emplace(prefix,
                                 std::make_unique<QPDFObjectHandle>(document->newStream(prefix)))
                        .first;
        }
        // A reader joins the streams of the array in order, so the matrix and the invisible text
        // mode set at the end of the prefix hold for the words that follow.
        auto streams = QPDFObjectHandle::newArray();
        streams.appendItem(*found->second);
        streams.appendItem(document->newStream(operators));
        page.replaceKey("/Contents", streams);
    }
    pendingTexts.clear();
    pendingWordCount = 0;
}

// The remaining words go first, since encoding them may hand out new codes; the width array, the
// encoding and the ToUnicode map written after them then cover every code in use. Without a font
// no page had words, and nothing is added.
void PdfOutputter::writeTextLayers()
{
    if (!textFont) {
        return;
    }
    writePendingTexts();
    auto descendant = textFont->getKey("/DescendantFonts").getArrayItem(0);
    descendant.replaceKey("/W", QPDFObjectHandle::parse(textCodes.widthArray()));
    auto encoding = document->newStream(textCodes.encoding());
    encoding.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/CMap"));
    // Has to be the name that the CMap's own text defines in PdfTextCodes::encoding().
    encoding.getDict().replaceKey("/CMapName", QPDFObjectHandle::newName("/TavrinText-H"));
    encoding.getDict().replaceKey(
        "/CIDSystemInfo",
        QPDFObjectHandle::parse("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"));
    textFont->replaceKey("/Encoding", encoding);
    textFont->replaceKey("/ToUnicode", document->newStream(textCodes.toUnicode()));
}
