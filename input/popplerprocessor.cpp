#include "input/popplerprocessor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Catalog.h>
#include <Error.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Link.h>
#include <PDFDoc.h>
#include <PDFDocEncoding.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <XRef.h>
#include <splash/SplashBitmap.h>

#include "input/picturedecoder.h"
#include "output/booktext.h"
#include "platform/diagnostics.h"
#include "platform/errorsink.h"

namespace {

// Poppler's diagnostics are for whoever reads the log, never for the user.
void writeDiagnostic(ErrorCategory /*category*/, Goffset /*position*/, const char* message)
{
    platform::libraryDiagnostic("poppler", message != nullptr ? message : "");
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
        // The first GfxState makes Poppler's shared colour profiles, without a lock: made here,
        // before several render threads could race to make them (the loser's leaked).
        const PDFRectangle box(0, 0, 1, 1);
        const GfxState first(72.0, 72.0, &box, 0, false);
    });
}

// A PDF text string, cut to maxUnits units: FE FF and UTF-16BE, FF FE and UTF-16LE (which
// Poppler reads too), EF BB BF and UTF-8 (PDF 2.0), or else PDFDocEncoding through Poppler's own
// table, which differs from Latin-1 in 0x18-0x1F and 0x80-0xA0 and holds U+FFFD for the bytes it
// leaves undefined. A trailing odd byte of UTF-16 is the first byte of a last unit whose other
// byte is 0. Pairs stay pairs and a lone surrogate becomes U+FFFD: a book whose TOC holds half a
// pair is refused by readers. The text ends at a zero unit, as producers that write C strings
// mean it to.
std::u16string decodeTextString(const std::string& bytes, std::size_t maxUnits)
{
    std::u16string units;
    const auto byte = [&bytes](std::size_t i) -> char16_t {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    };
    const bool bigEndian = GooString::hasUnicodeMarker(bytes);
    if (bigEndian || GooString::hasUnicodeMarkerLE(bytes)) {
        const auto unitAt = [&](std::size_t i) -> char16_t {
            return bigEndian ? static_cast<char16_t>(byte(i) << 8 | byte(i + 1))
                             : static_cast<char16_t>(byte(i + 1) << 8 | byte(i));
        };
        const auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
        const auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
        for (std::size_t i = 2; i < bytes.size() && units.size() < maxUnits; i += 2) {
            const char16_t unit = unitAt(i);
            if (unit == 0) {
                break;
            }
            if (isHigh(unit) && i + 2 < bytes.size() && isLow(unitAt(i + 2))) {
                units += unit;
                units += unitAt(i + 2);
                i += 2;
            } else if (isHigh(unit) || isLow(unit)) {
                units += u'\uFFFD';
            } else {
                units += unit;
            }
        }
    } else if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        // A code point takes at most four bytes and gives at least one unit, so these bytes
        // hold every unit that is kept; a sequence cut at their end lies beyond the kept units.
        units = platform::fromUtf8(std::string_view(bytes).substr(3, 4 * maxUnits));
        if (const std::size_t end = units.find(u'\0'); end != std::u16string::npos) {
            units.resize(end);
        }
    } else {
        for (std::size_t i = 0; i < bytes.size() && units.size() < maxUnits && bytes[i] != 0; ++i) {
            units += static_cast<char16_t>(pdfDocEncoding[byte(i)]);
        }
    }
    return units;
}

// A value that is missing or not a string empties the buffer; whole gets the text uncut, up to
// the bound titles have too. One unit beyond what is kept lets the cuts see a pair that
// straddles their end.
void copyInfoString(platform::Text256& buffer,
                    std::u16string& whole,
                    const char* key,
                    Dict& dictionary)
{
    const Object value = dictionary.lookup(key);
    std::u16string units;
    if (value.isString()) {
        units = decodeTextString(value.getString()->toStr(), wholeTitleUnits + 1);
    }
    platform::setText(buffer, units, 255);
    whole = platform::cutUtf16(units, wholeTitleUnits);
}

// The catalogue's /Lang, where it is a well-formed language tag (an underscore read as the dash
// that some producers write it for); empty otherwise.
std::string documentLanguage(XRef& xref)
{
    const Object catalog = xref.getCatalog();
    if (!catalog.isDict()) {
        return {};
    }
    const Object lang = catalog.dictLookup("Lang");
    if (!lang.isString()) {
        return {};
    }
    std::string text = platform::toUtf8(decodeTextString(lang.getString()->toStr(), 64));
    std::replace(text.begin(), text.end(), '_', '-');
    return languageTag(text).value_or(std::string());
}

// Poppler reads both a chain of actions (/Next) and a name tree (/Kids) by recursion, and one
// a few tens of thousands of objects long overflows the thread's stack. The outline reads
// neither through it: only an item's own go-to matters, and named destinations are read here.

// A destination array, or a dictionary whose /D is one, as Poppler's catalogue reads it.
std::unique_ptr<LinkDest> makeDestination(const Object& value)
{
    std::unique_ptr<LinkDest> destination;
    if (value.isArray()) {
        destination = std::make_unique<LinkDest>(value.getArray());
    } else if (value.isDict()) {
        if (const Object array = value.dictLookup("D"); array.isArray()) {
            destination = std::make_unique<LinkDest>(array.getArray());
        }
    }
    if (destination && !destination->isOk()) {
        destination.reset();
    }
    return destination;
}

// The document's named destinations: the catalogue's /Dests dictionary, then its /Names /Dests
// tree, read whole on first use with a stack of our own and each node once.
class NamedDestinations
{
public:
    explicit NamedDestinations(PDFDoc& pdf) : document(pdf) {}

    std::unique_ptr<LinkDest> find(const GooString& name)
    {
        if (Object* dests = document.getCatalog()->getDests();
            dests != nullptr && dests->isDict()) {
            if (const Object value = dests->dictLookup(name.c_str()); !value.isNull()) {
                return makeDestination(value);
            }
        }
        if (!tree) {
            tree = readTree();
        }
        const auto found = tree->find(name.toStr());
        return found != tree->end() ? makeDestination(found->second) : nullptr;
    }

private:
    std::map<std::string, Object> readTree()
    {
        std::map<std::string, Object> names;
        XRef* xref = document.getXRef();
        const Object catalog = xref->getCatalog();
        std::vector<Object> stack;
        if (catalog.isDict()) {
            stack.push_back(catalog.dictLookup("Names").dictLookup("Dests"));
        }
        std::set<Ref> seen;
        while (!stack.empty()) {
            const Object node = std::move(stack.back());
            stack.pop_back();
            if (!node.isDict()) {
                continue;
            }
            if (const Object leaf = node.dictLookup("Names"); leaf.isArray()) {
                for (int i = 0; i + 1 < leaf.arrayGetLength(); i += 2) {
                    if (const Object key = leaf.arrayGet(i); key.isString()) {
                        names.emplace(key.getString()->toStr(), leaf.arrayGet(i + 1));
                    }
                }
            }
            if (const Object kids = node.dictLookup("Kids"); kids.isArray()) {
                for (int i = kids.arrayGetLength() - 1; i >= 0; --i) {
                    const Object& kid = kids.arrayGetNF(i);
                    if (!kid.isRef()) {
                        stack.push_back(kids.arrayGet(i));
                    } else if (seen.insert(kid.getRef()).second) {
                        stack.push_back(xref->fetch(kid.getRef()));
                    }
                }
            }
        }
        return names;
    }

    PDFDoc& document;
    std::optional<std::map<std::string, Object>> tree;
};

// An outline item's go-to: its /Dest, or else its /A action when that is a go-to. The actions
// that follow the go-to are left unread.
std::unique_ptr<LinkAction> outlineGoTo(const Dict& item)
{
    if (const Object destination = item.lookup("Dest"); !destination.isNull()) {
        return LinkAction::parseDest(&destination);
    }
    const Object action = item.lookup("A");
    if (!action.isDict() || !action.dictLookup("S").isName("GoTo")) {
        return nullptr;
    }
    const Object destination = action.dictLookup("D");
    return LinkAction::parseDest(&destination);
}

// Where a destination lands on its page, as fractions from the rendered page's top-left corner:
// the crop box is what is rendered, turned by the page's rotation (90 is clockwise). A coordinate
// the destination leaves unchanged stays negative (unknown).
void placeOnPage(const Page& page, const LinkDest& destination, TocEntry& entry)
{
    const PDFRectangle* box = page.getCropBox();
    const double width = box->x2 - box->x1;
    const double height = box->y2 - box->y1;
    if (!(width > 0) || !(height > 0)) {
        return;
    }
    const bool fitRectangle = destination.getKind() == destFitR;
    const auto fraction = [](double value) {
        return std::isfinite(value) ? static_cast<float>(std::clamp(value, 0.0, 1.0)) : -1.0f;
    };
    const float x = destination.getChangeLeft() || fitRectangle
                        ? fraction((destination.getLeft() - box->x1) / width)
                        : -1.0f;
    const float y = destination.getChangeTop() || fitRectangle
                        ? fraction((box->y2 - destination.getTop()) / height)
                        : -1.0f;
    const auto flip = [](float value) { return value < 0 ? value : 1.0f - value; };
    switch (((page.getRotate() % 360) + 360) % 360) {
    case 90:
        entry.top = x;
        entry.left = flip(y);
        break;
    case 180:
        entry.top = flip(y);
        entry.left = flip(x);
        break;
    case 270:
        entry.top = flip(x);
        entry.left = y;
        break;
    default:
        entry.top = y;
        entry.left = x;
        break;
    }
}

// The 1-based page a go-to leads to, 0 when its page object is not one of the document's
// pages, -1 for no go-to or no destination; the place on the page goes into entry.
std::int32_t
targetPage(PDFDoc& document, NamedDestinations& named, const LinkAction* action, TocEntry& entry)
{
    if (action == nullptr || action->getKind() != actionGoTo) {
        return -1;
    }
    const auto* goTo = static_cast<const LinkGoTo*>(action);
    const LinkDest* destination = goTo->getDest();
    std::unique_ptr<LinkDest> found;
    if (destination == nullptr && goTo->getNamedDest() != nullptr) {
        found = named.find(*goTo->getNamedDest());
        destination = found.get();
    }
    if (destination == nullptr) {
        return -1;
    }
    const std::int32_t page = destination->isPageRef()
                                  ? document.findPage(destination->getPageRef())
                                  : destination->getPageNum();
    if (page >= 1 && page <= document.getNumPages()) {
        if (const Page* target = document.getPage(page); target != nullptr) {
            placeOnPage(*target, *destination, entry);
        }
    }
    return page;
}

// Splash draws an image in one loop over all its samples that no abort callback reaches: a
// 65535 x 65535 image keeps a cancelled job for half a minute. Beyond stripThreshold samples an
// image is drawn as strips of rows, and the job is asked between them. A seam may move content by
// one device row, which no one sees in an image that large.
constexpr std::int64_t stripSamples = std::int64_t{1} << 24; // about a tenth of a second each
constexpr std::int64_t stripThreshold = 4 * stripSamples;

// Hands the rows of an image to its strips one after another. Every strip's drawing resets and
// closes the stream it is given, so only the first reset and none of the closes reach the image
// stream. A strip that lies outside the clip is not read at all; the next strip read skips its
// rows first, so that every strip reads its own rows.
class StripStream final : public Stream
{
public:
    explicit StripStream(Stream& imageStream) : image(imageStream) {}

    // The byte at which the next strip's rows begin.
    void startStrip(std::int64_t offset) { stripStart = offset; }
    bool wasReset() const { return started; }
    // Reads on to offset, as drawing the image whole would have.
    void skipTo(std::int64_t offset)
    {
        startStrip(offset);
        catchUp();
    }

    StreamKind getKind() const override { return strWeird; }
    void reset() override
    {
        if (!started) {
            started = true;
            image.reset();
        }
    }
    void close() override {}
    int getChar() override
    {
        catchUp();
        const int c = image.getChar();
        position += c != EOF ? 1 : 0;
        return c;
    }
    int lookChar() override
    {
        catchUp();
        return image.lookChar();
    }
    int getUnfilteredChar() override { return image.getUnfilteredChar(); }
    void unfilteredReset() override { image.unfilteredReset(); }
    Goffset getPos() override { return image.getPos(); }
    void setPos(Goffset pos, int dir) override { image.setPos(pos, dir); }
    bool isBinary(bool last) const override { return image.isBinary(last); }
    BaseStream* getBaseStream() override { return image.getBaseStream(); }
    Stream* getUndecodedStream() override { return image.getUndecodedStream(); }
    Dict* getDict() override { return image.getDict(); }
    Object* getDictObject() override { return image.getDictObject(); }
    Stream* getNextStream() const override { return &image; }

private:
    bool hasGetChars() override { return true; }
    int getChars(int count, unsigned char* buffer) override
    {
        catchUp();
        const int read = image.doGetChars(count, buffer);
        position += read;
        return read;
    }
    void catchUp()
    {
        while (position < stripStart) {
            const auto step =
                static_cast<unsigned>(std::min<std::int64_t>(stripStart - position, 1 << 20));
            const unsigned skipped = image.discardChars(step);
            position =
                skipped == step ? position + skipped : stripStart; // at the end: nothing left
        }
    }

    Stream& image;
    std::int64_t position = 0; // bytes read from the image stream
    std::int64_t stripStart = 0;
    bool started = false;
};

// Splash's output device for one render call: images honour the job's stop.
class JobOutputDev final : public SplashOutputDev
{
public:
    JobOutputDev(SplashColorMode mode, SplashColorPtr paper, const DocProcessor& job)
        : SplashOutputDev(mode, 1, false, paper, true), processor(job)
    {
    }

    void drawImage(GfxState* state,
                   Object* ref,
                   Stream* str,
                   int width,
                   int height,
                   GfxImageColorMap* colorMap,
                   bool interpolate,
                   const int* maskColors,
                   bool inlineImg) override
    {
        drawInStrips(state,
                     str,
                     width,
                     height,
                     colorMap->getNumPixelComps() * colorMap->getBits(),
                     inlineImg,
                     [&](Stream* rows, int rowCount) {
                         SplashOutputDev::drawImage(state,
                                                    ref,
                                                    rows,
                                                    width,
                                                    rowCount,
                                                    colorMap,
                                                    interpolate,
                                                    maskColors,
                                                    inlineImg);
                     });
    }
    void drawImageMask(GfxState* state,
                       Object* ref,
                       Stream* str,
                       int width,
                       int height,
                       bool invert,
                       bool interpolate,
                       bool inlineImg) override
    {
        drawInStrips(state, str, width, height, 1, inlineImg, [&](Stream* rows, int rowCount) {
            SplashOutputDev::drawImageMask(
                state, ref, rows, width, rowCount, invert, interpolate, inlineImg);
        });
    }
    // Splash blends these with their masks over the whole image, so they cannot be cut into
    // strips; an image that starts after the stop is not drawn.
    void drawMaskedImage(GfxState* state,
                         Object* ref,
                         Stream* str,
                         int width,
                         int height,
                         GfxImageColorMap* colorMap,
                         bool interpolate,
                         Stream* maskStr,
                         int maskWidth,
                         int maskHeight,
                         bool maskInvert,
                         bool maskInterpolate) override
    {
        if (!processor.abortRequested()) {
            SplashOutputDev::drawMaskedImage(state,
                                             ref,
                                             str,
                                             width,
                                             height,
                                             colorMap,
                                             interpolate,
                                             maskStr,
                                             maskWidth,
                                             maskHeight,
                                             maskInvert,
                                             maskInterpolate);
        }
    }
    void drawSoftMaskedImage(GfxState* state,
                             Object* ref,
                             Stream* str,
                             int width,
                             int height,
                             GfxImageColorMap* colorMap,
                             bool interpolate,
                             Stream* maskStr,
                             int maskWidth,
                             int maskHeight,
                             GfxImageColorMap* maskColorMap,
                             bool maskInterpolate) override
    {
        if (!processor.abortRequested()) {
            SplashOutputDev::drawSoftMaskedImage(state,
                                                 ref,
                                                 str,
                                                 width,
                                                 height,
                                                 colorMap,
                                                 interpolate,
                                                 maskStr,
                                                 maskWidth,
                                                 maskHeight,
                                                 maskColorMap,
                                                 maskInterpolate);
        }
    }

private:
    // draw(rows, rowCount) draws rowCount rows from rows under the state's CTM. bitsPerPixel
    // gives the stream's row length as ImageStream reads it: whole bytes a row. An inline image
    // is read to its end even where the clip hides it, since Poppler looks for the content's
    // next operator after it.
    template <typename Draw>
    void drawInStrips(GfxState* state,
                      Stream* str,
                      int width,
                      int height,
                      int bitsPerPixel,
                      bool inlineImage,
                      Draw draw)
    {
        if (processor.abortRequested()) {
            return;
        }
        const std::int64_t rowBits = std::int64_t{width} * bitsPerPixel;
        if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || rowBits > INT_MAX - 7 ||
            std::int64_t{width} * height <= stripThreshold) {
            draw(str, height);
            return;
        }
        const std::int64_t rowBytes = (rowBits + 7) / 8;
        const int stripRows = static_cast<int>(std::max<std::int64_t>(1, stripSamples / width));
        const double* m = state->getCTM();
        const std::array<double, 6> ctm{m[0], m[1], m[2], m[3], m[4], m[5]};
        StripStream strip(*str);
        for (int first = 0; first < height && !processor.abortRequested(); first += stripRows) {
            const int count = std::min(stripRows, height - first);
            // The image fills the unit square with its first row at the top; this strip fills
            // the band of it that its rows cover.
            const double scale = static_cast<double>(count) / height;
            const double offset = 1.0 - static_cast<double>(first + count) / height;
            state->setCTM(ctm[0],
                          ctm[1],
                          ctm[2] * scale,
                          ctm[3] * scale,
                          ctm[2] * offset + ctm[4],
                          ctm[3] * offset + ctm[5]);
            strip.startStrip(first * rowBytes);
            draw(&strip, count);
        }
        state->setCTM(ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]);
        if (inlineImage && strip.wasReset() && !processor.abortRequested()) {
            strip.skipTo(height * rowBytes);
        }
        if (strip.wasReset()) {
            str->close();
        }
    }

    const DocProcessor& processor;
};

// Poppler asks between content operators; whatever it drew before it stopped is dropped.
bool jobStopped(void* processor)
{
    return static_cast<const DocProcessor*>(processor)->abortRequested();
}

// Poppler's text pages are shared by count: takeText hands over one reference.
struct TextPageRelease
{
    void operator()(TextPage* page) const noexcept { page->decRefCnt(); }
};

// Whether a face sets every letter at one advance: its descriptor says so, or, for a descriptor
// whose flags are left unset, its name is one of the common typewriter faces'.
bool fixedPitchFace(const TextFontInfo* font)
{
    if (font == nullptr) {
        return false;
    }
    if (font->isFixedWidth()) {
        return true;
    }
    const GooString* name = font->getFontName();
    if (name == nullptr) {
        return false;
    }
    std::string lower = name->toStr();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    // A subset's six-letter prefix ("ABCDEF+") is no part of the name.
    const std::size_t plus = lower.find('+');
    if (plus != std::string::npos) {
        lower.erase(0, plus + 1);
    }
    for (const char* face : {"mono", "courier", "typewriter", "consol", "menlo", "cmtt", "lmtt"}) {
        if (lower.find(face) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The page's own words from Poppler's text output, laid out at the render's resolution, rotation
// and crop box so that their boxes are pixels of the raster; in Poppler's reading order (flows,
// blocks, lines). A cancel midway leaves the words found so far, which the render then drops.
void readPageWords(PDFDoc& document,
                   int page,
                   double dpi,
                   DocProcessor& processor,
                   std::int32_t width,
                   std::int32_t height)
{
    std::vector<SourceWord>& words = processor.pageWords;
    words.clear();
    TextOutputDev device(nullptr, false, 0, false, false);
    if (!device.isOk()) {
        return;
    }
    document.displayPage(&device, page, dpi, dpi, 0, false, true, false, jobStopped, &processor);
    const std::unique_ptr<TextPage, TextPageRelease> text(device.takeText());
    if (!text) {
        return;
    }
    std::u32string codePoints;
    for (const TextFlow* flow = text->getFlows(); flow != nullptr; flow = flow->getNext()) {
        for (const TextBlock* block = flow->getBlocks(); block != nullptr;
             block = block->getNext()) {
            for (const TextLine* line = block->getLines(); line != nullptr;
                 line = line->getNext()) {
                bool first = true;
                for (const TextWord* word = line->getWords(); word != nullptr;
                     word = word->getNext()) {
                    codePoints.clear();
                    bool fixedPitch = word->getLength() > 0;
                    for (int i = 0; i < word->getLength(); ++i) {
                        codePoints.push_back(static_cast<char32_t>(*word->getChar(i)));
                        fixedPitch = fixedPitch && fixedPitchFace(word->getFontInfo(i));
                    }
                    double xMin = 0;
                    double yMin = 0;
                    double xMax = 0;
                    double yMax = 0;
                    word->getBBox(&xMin, &yMin, &xMax, &yMax);
                    // Poppler's rotations are quarter turns clockwise: 3 reads bottom to top.
                    static constexpr std::int32_t turns[4] = {0, 90, 180, -90};
                    if (!addSourceWord(words,
                                       xMin,
                                       yMin,
                                       xMax,
                                       yMax,
                                       codePoints,
                                       first,
                                       width,
                                       height,
                                       turns[word->getRotation() & 3],
                                       fixedPitch)) {
                        return;
                    }
                    first = false;
                }
            }
        }
    }
}

// The raster Poppler allocates for a page box of boxWidth x boxHeight points at dpi, computed as
// its GfxState and SplashOutputDev::startPage do: rounded, and at least one pixel each way. A box
// that is no size (a number too long for a double is infinite) gives no size either.
std::pair<double, double> rasterSize(double boxWidth, double boxHeight, double dpi)
{
    const double perPoint = dpi / 72.0;
    const auto pixels = [perPoint](double points) {
        const double rounded = std::floor(perPoint * points + 0.5);
        return rounded < 1 ? 1.0 : rounded; // NaN stays NaN
    };
    return {pixels(boxWidth), pixels(boxHeight)};
}

bool fitsBound(std::pair<double, double> raster)
{
    return raster.first * raster.second <= static_cast<double>(maxPicturePixels);
}

// The highest resolution below dpi whose raster fits the bound, 0 when none does. The raster
// grows with the resolution, so halving the interval between one that fits and one that does not
// converges on it; a finite box fits long before the interval reaches the smallest double.
double fittingDpi(double boxWidth, double boxHeight, double dpi)
{
    double fits = 0;
    double tooLarge = dpi;
    for (;;) {
        const double middle = fits + (tooLarge - fits) / 2;
        if (middle <= fits || middle >= tooLarge) {
            return fits;
        }
        (fitsBound(rasterSize(boxWidth, boxHeight, middle)) ? fits : tooLarge) = middle;
    }
}

// Bounds on the outline. A loop of references never passes them (the visited set ends it), but a
// deep or wide outline can: no book needs more, and a hostile file must not hold the job.
constexpr std::size_t maxOutlineEntries = 100'000;
constexpr std::size_t maxOutlineDepth = 1'000;

} // namespace

PopplerProcessor::PopplerProcessor(std::u16string_view path) : DocProcessor(path)
{
    const std::u16string text(path);
    std::string why;
    try {
        initPoppler();
        auto opened = std::make_unique<PDFDoc>(std::make_unique<GooString>(platform::toUtf8(path)));
        if (opened->isOk()) {
            document = std::move(opened);
            return;
        }
    } catch (const std::exception& e) {
        why = std::string("PopplerProcessor: ") + e.what();
    }
    reportErrorWithReason(why, u"Cannot open %s as a pdf file\n", text.c_str());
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
    wholeInfo = {};
    Object info = document->getDocInfo();
    if (info.isDict()) {
        copyInfoString(title, wholeInfo.title, "Title", *info.getDict());
        copyInfoString(subject, wholeInfo.subject, "Subject", *info.getDict());
        copyInfoString(author, wholeInfo.author, "Author", *info.getDict());
    }
    wholeInfo.language = documentLanguage(*document->getXRef());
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
    // The job's own status: the failure was reported where it happened, a cancel needs none.
    const auto stopped = [this] {
        const std::int32_t status = runningJobStatus->load(std::memory_order_relaxed);
        return status != 0 ? status : 2;
    };
    const std::int32_t bytesPerPixel = grayscale ? 1 : 3;
    std::int32_t page = firstPage;
    try {
        if (!device || deviceGrey != grayscale) {
            device.reset();
            SplashColor paper{255, 255, 255};
            device = std::make_unique<JobOutputDev>(
                grayscale ? splashModeMono8 : splashModeRGB8, paper, *this);
            device->setFontAntialias(true);
            device->setVectorAntialias(true);
            device->startDoc(document.get());
            deviceGrey = grayscale;
        }
        for (; page <= lastPage; ++page) {
            if (abortRequested()) {
                return stopped();
            }
            Page* source = document->getPage(page);
            if (source == nullptr) {
                // Without its page object Poppler draws nothing, and the device would still hold
                // the previous page.
                reportError(u"Skipped page %d of %s: it cannot be read\n", page, fileName.data());
                continue;
            }
            // The raster Poppler would allocate, checked first: a hostile page box at 300 dpi
            // asks for gigabytes, and a real A0 drawing for 139 million pixels. Such a page
            // comes at the highest resolution that fits rather than not at all.
            const bool turned = source->getRotate() % 180 != 0;
            const double boxWidth = turned ? source->getCropHeight() : source->getCropWidth();
            const double boxHeight = turned ? source->getCropWidth() : source->getCropHeight();
            double pageDpi = dpi;
            if (const auto full = rasterSize(boxWidth, boxHeight, dpi); !fitsBound(full)) {
                pageDpi = fittingDpi(boxWidth, boxHeight, dpi);
                if (pageDpi == 0) {
                    reportError(u"Skipped page %d of %s: its %.0f x %.0f pixels exceed the limit "
                                u"of %llu pixels\n",
                                page,
                                fileName.data(),
                                full.first,
                                full.second,
                                static_cast<unsigned long long>(maxPicturePixels));
                    continue;
                }
                const auto reduced = rasterSize(boxWidth, boxHeight, pageDpi);
                reportError(u"Rendered page %d of %s at %g dpi, %.0f x %.0f pixels: at %g dpi its "
                            u"%.0f x %.0f pixels would exceed the limit of %llu pixels\n",
                            page,
                            fileName.data(),
                            pageDpi,
                            reduced.first,
                            reduced.second,
                            dpi,
                            full.first,
                            full.second,
                            static_cast<unsigned long long>(maxPicturePixels));
            }
            document->displayPage(
                device.get(), page, pageDpi, pageDpi, 0, false, true, false, jobStopped, this);
            if (abortRequested()) {
                device.reset(); // the page may be drawn in part only
                return stopped();
            }
            SplashBitmap* bitmap = device->getBitmap();
            pageWords.clear();
            if (collectWords) {
                readPageWords(
                    *document, page, pageDpi, *this, bitmap->getWidth(), bitmap->getHeight());
                if (abortRequested()) {
                    return stopped();
                }
            }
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
        device.reset();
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
    bool tooDeep = false;
    bool tooMany = false;
    try {
        // The outline's own dictionaries rather than Poppler's Outline, which reads a whole
        // level at once and checks each level against all its ancestors: bounds are kept only
        // by reading no further than them.
        Object* outlines = document->getCatalog()->getOutline();
        if (outlines == nullptr || !outlines->isDict() ||
            !outlines->dictLookupNF("First").isRef()) {
            return;
        }
        XRef* xref = document->getXRef();
        NamedDestinations named(*document);
        // Depth first with a stack of our own, one level an entry: the next item to read there.
        // An item met again ends its level, which ends a loop.
        std::vector<Ref> stack{outlines->dictLookupNF("First").getRef()};
        std::set<Ref> seen;
        std::size_t read = 0;
        while (!stack.empty()) {
            const Ref ref = stack.back();
            if (ref == Ref::INVALID() || !seen.insert(ref).second) {
                stack.pop_back();
                continue;
            }
            if (read == maxOutlineEntries) {
                tooMany = true;
                break;
            }
            ++read;
            const Object item = xref->fetch(ref);
            if (!item.isDict()) {
                stack.pop_back();
                continue;
            }
            const Dict& dict = *item.getDict();
            const Object& next = dict.lookupNF("Next");
            stack.back() = next.isRef() ? next.getRef() : Ref::INVALID();

            TocEntry entry;
            const std::int32_t page = targetPage(*document, named, outlineGoTo(dict).get(), entry);
            if (page != -1) {
                const Object title = dict.lookup("Title");
                if (title.isString()) {
                    // The cut to 254 units keeps pairs whole.
                    setTocTitle(entry,
                                decodeTextString(title.getString()->toStr(), wholeTitleUnits + 1));
                }
                entry.page = page;
                entry.level = static_cast<std::int32_t>(stack.size()) - 1;
                toc.push_back(entry);
            }
            if (const Object& kids = dict.lookupNF("First"); kids.isRef()) {
                if (stack.size() < maxOutlineDepth) {
                    stack.push_back(kids.getRef());
                } else {
                    tooDeep = true;
                }
            }
        }
    } catch (const std::exception& e) {
        // The entries found so far stay: a partial TOC still serves the book.
        reportErrorWithReason(std::string("PopplerProcessor::buildToc: ") + e.what(),
                              u"The table of contents of %s ends early: its outline could not be "
                              u"read further\n",
                              fileName.data());
    }
    if (tooDeep || tooMany) {
        const auto depth = static_cast<int>(maxOutlineDepth);
        const auto entries = static_cast<int>(maxOutlineEntries);
        const std::u16string leftOut =
            tooDeep && tooMany
                ? platform::formatMessage(
                      u"nested deeper than %d levels and those after the first %d", depth, entries)
            : tooDeep ? platform::formatMessage(u"nested deeper than %d levels", depth)
                      : platform::formatMessage(u"after the first %d", entries);
        reportError(u"The table of contents of %s leaves out the outline entries %s: outlines are "
                    u"read to at most %d levels and %d entries, so that a damaged one cannot stall "
                    u"the conversion\n",
                    fileName.data(),
                    leftOut.c_str(),
                    depth,
                    entries);
    }
}
