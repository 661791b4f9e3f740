/*
 * Runs PopplerProcessor on PDF files generated for each case and checks its document info, page
 * sizes, rendered rasters, table of contents and page words. A test describes a PdfDocument,
 * writes it to a temporary folder, opens it, and compares what the processor returns, what reaches
 * a recording page sink, and which messages the error sink caught. Opening happens in the
 * constructor, so the file must be written before the processor is created. Options such as
 * renderScale, grayscale, collectWords and runningJobStatus are fields set on the processor before
 * render is called.
 */
#include "input/popplerprocessor.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testprocessor.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::PdfDocument;
using fixtures::PdfOutlineItem;
using fixtures::PdfPage;

// The geometry of one sink call. The pixels are kept apart in RecordingSink and only on request,
// since a Letter page in RGB at the default scale takes 2550 * 3300 * 3 bytes, about 25 MB.
struct Delivered
{
    std::int32_t page;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowStride;
    std::int32_t bytesPerPixel;
};

// Records what arrives and answers stopAt's value at that page (0 elsewhere).
struct RecordingSink
{
    std::vector<Delivered> pages;
    std::vector<std::vector<unsigned char>> pixels;
    // Pages are numbered from 1, so the default 0 matches no page and the sink then lets rendering
    // run on.
    std::int32_t stopPage = 0;
    std::int32_t stopValue = 0;
    bool keepPixels = false;

    // The returned function holds a pointer to this recorder, so the recorder must outlive it and
    // stay where it is.
    PageSink sink()
    {
        return [this](std::int32_t page,
                      const unsigned char* data,
                      std::int32_t width,
                      std::int32_t height,
                      std::int32_t rowStride,
                      std::int32_t bytesPerPixel) {
            pages.push_back({page, width, height, rowStride, bytesPerPixel});
            if (keepPixels) {
                // The cast widens the product to std::size_t before it is formed, so a large
                // raster does not overflow 32 bits.
                pixels.emplace_back(data, data + static_cast<std::size_t>(rowStride) * height);
            }
            // The page is recorded before the answer is given, so the page that stops a run still
            // appears in pages.
            return page == stopPage ? stopValue : 0;
        };
    }
    std::vector<std::int32_t> pageNumbers() const
    {
        std::vector<std::int32_t> numbers;
        for (const Delivered& d : pages) {
            numbers.push_back(d.page);
        }
        return numbers;
    }
};

std::u16string pathOf(const std::filesystem::path& path)
{
    return platform::fromUtf8(path.string());
}

std::string openError(const std::filesystem::path& path)
{
    return "Cannot open " + path.string() + " as a pdf file\n";
}

// Encodes text as a PDF text string: the byte order mark FE FF, then each unit with its high byte
// first. "A" becomes FE FF 00 41. Units are written one by one, so a surrogate pair stays two
// units in order.
std::string utf16be(std::u16string_view text)
{
    std::string bytes = "\xFE\xFF";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

std::vector<std::pair<std::string, std::int32_t>> tocOf(const DocProcessor& processor)
{
    std::vector<std::pair<std::string, std::int32_t>> entries;
    for (const TocEntry& entry : processor.toc) {
        entries.emplace_back(platform::toUtf8(platform::textView(entry.title)), entry.page);
    }
    return entries;
}

// Gives each test its own error sink and temporary folder. GoogleTest builds a new fixture object
// per test, so no message or file carries over from one test to the next.
class PopplerProcessorTest : public testing::Test
{
protected:
    // Writing the same name again replaces the file, which the loops below use to try one case
    // after another.
    std::filesystem::path write(const std::string& name, const PdfDocument& document)
    {
        auto path = dir.file(name);
        fixtures::writePdf(path, document);
        return path;
    }
    std::filesystem::path sample()
    {
        auto path = dir.file("sample.pdf");
        fixtures::writeSamplePdf(path);
        return path;
    }

    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
};

TEST_F(PopplerProcessorTest, RefusesWhatItCannotOpenAndThenDoesNothing)
{
    PdfDocument encrypted = fixtures::samplePdf();
    encrypted.userPassword = "secret";
    const auto locked = write("locked.pdf", encrypted);
    const auto text = dir.file("text.pdf");
    fixtures::writeFile(text, "Just some notes, not a document.\n");
    const auto damaged = dir.file("damaged.pdf");
    fixtures::writeFile(damaged, fixtures::damagedPdfBytes());
    const auto empty = dir.file("empty.pdf");
    fixtures::writeFile(empty, "");

    // The last path is never written, so a missing file has to fail in the same way as a locked,
    // foreign, damaged or empty one.
    for (const auto& path : {locked, text, damaged, empty, dir.file("missing.pdf")}) {
        SCOPED_TRACE(path.string());
        errors.clear();
        PopplerProcessor processor(pathOf(path));
        // The message must be there right after construction, before a method is called.
        EXPECT_EQ(errors.messages(), std::vector<std::string>{openError(path)});

        // The texts, the count and the sizes below start with recognisable values, so a method
        // that fails and still writes to its output parameters is noticed. getInfo and render
        // answer 1 here; getPageSize has no result and simply leaves 7 and 9 alone.
        auto author = platform::makeText(u"default author");
        auto title = platform::makeText(u"default title");
        auto subject = platform::makeText(u"default subject");
        std::int32_t pageCount = 42;
        EXPECT_EQ(processor.getInfo(author, title, subject, pageCount), 1);
        EXPECT_EQ(pageCount, 42);
        EXPECT_EQ(platform::textView(author), u"default author");

        RecordingSink sink;
        EXPECT_EQ(processor.render(1, -1, sink.sink()), 1);
        EXPECT_TRUE(sink.pages.empty());
        double width = 7, height = 9;
        processor.getPageSize(1, width, height);
        EXPECT_EQ(std::make_pair(width, height), std::make_pair(7.0, 9.0));
        processor.buildToc();
        EXPECT_TRUE(processor.toc.empty());
        EXPECT_EQ(errors.messages().size(), 1u); // nothing after the one open message
    }
}

TEST_F(PopplerProcessorTest, SurvivesTruncatedAndCorruptedFiles)
{
    // Whatever Poppler makes of the bytes, the result is an open document or the one message,
    // and rendering what opened never crashes.
    const std::string bytes = fixtures::pdfBytes(fixtures::samplePdf());
    std::vector<std::string> variants;
    // Cuts the file at evenly spaced lengths, starting with nothing at all. The added 1 keeps the
    // step above zero and the number of prefixes at 23 or fewer.
    for (std::size_t length = 0; length < bytes.size(); length += bytes.size() / 23 + 1) {
        variants.push_back(bytes.substr(0, length));
    }
    // Damages 40 bytes at each of several places. Starting at 200 leaves the beginning of the file
    // whole, so the damage falls on its later parts. XOR with a value other than zero changes each
    // byte it touches, whatever was there.
    for (std::size_t at = 200; at < bytes.size(); at += bytes.size() / 11) {
        std::string corrupted = bytes;
        for (std::size_t i = at; i < std::min(at + 40, corrupted.size()); ++i) {
            corrupted[i] = static_cast<char>(corrupted[i] ^ 0x5A);
        }
        variants.push_back(corrupted);
    }
    const auto path = dir.file("broken.pdf");
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE("variant " + std::to_string(i));
        fixtures::writeFile(path, variants[i]);
        errors.clear();
        PopplerProcessor processor(pathOf(path));
        processor.buildToc();
        // A tenth of a pixel per point, about 61 x 79 pixels for a Letter page, which keeps dozens
        // of full renders quick.
        processor.renderScale = 0.1f;
        RecordingSink sink;
        const std::int32_t result = processor.render(1, -1, sink.sink());
        // Only two outcomes count. The open message alone means render refuses with 1 and delivers
        // nothing; otherwise the document is open and render must end with 0, even if other
        // messages came up on the way.
        if (errors.messages() == std::vector<std::string>{openError(path)}) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(sink.pages.empty());
        } else {
            EXPECT_EQ(result, 0);
        }
    }
}

TEST_F(PopplerProcessorTest, ReadsTheInfoDictionary)
{
    const std::string straddling = // a pair whose second half would be unit 256
        utf16be(std::u16string(254, u'x') + u"\U0001F600");
    // Each row gives the Info entries, whether the dictionary exists at all, and the expected
    // author, title and subject, in that order. A dictionary without an entry empties the text,
    // but a document without the dictionary leaves the caller's defaults. The explicit lengths 6
    // and 5 keep the zero bytes in the literals. In the second row the lone last byte 42 is read
    // as the unit 4200.
    const std::tuple<const char*,
                     std::vector<std::pair<std::string, std::string>>,
                     bool,
                     std::u16string,
                     std::u16string,
                     std::u16string>
        cases[] = {
            {"UTF-16BE and Latin-1",
             {{"Title", std::string("\xFE\xFF\0A\0B", 6)}, {"Author", "Ren\xE9"}, {"Subject", "S"}},
             true,
             u"Ren\u00E9",
             u"AB",
             u"S"},
            {"odd trailing byte is a high byte",
             {{"Title", std::string("\xFE\xFF\0A\x42", 5)}},
             true,
             u"",
             u"A\u4200",
             u""},
            {"missing entries empty their texts", {}, true, u"", u"", u""},
            {"no Info dictionary keeps the defaults", {}, false, u"dA", u"dT", u"dS"},
            {"long texts keep 255 units",
             {{"Title", std::string(300, 'w')}},
             true,
             u"",
             std::u16string(255, u'w'),
             u""},
            {"the cut keeps pairs whole",
             {{"Title", straddling}},
             true,
             u"",
             std::u16string(254, u'x'),
             u""},
        };
    for (const auto& [what, info, hasInfo, author, title, subject] : cases) {
        SCOPED_TRACE(what);
        PdfDocument document = fixtures::textPdf(2);
        document.info = info;
        document.hasInfo = hasInfo;
        PopplerProcessor processor(pathOf(write("info.pdf", document)));
        auto a = platform::makeText(u"dA");
        auto t = platform::makeText(u"dT");
        auto s = platform::makeText(u"dS");
        std::int32_t pageCount = 0;
        EXPECT_EQ(processor.getInfo(a, t, s, pageCount), 0);
        EXPECT_EQ(pageCount, 2);
        EXPECT_EQ(platform::textView(a), author);
        EXPECT_EQ(platform::textView(t), title);
        EXPECT_EQ(platform::textView(s), subject);
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, ReadsTheSampleInfoAndPageSizes)
{
    PopplerProcessor processor(pathOf(sample()));
    auto author = platform::makeText(u"");
    auto title = platform::makeText(u"");
    auto subject = platform::makeText(u"");
    std::int32_t pageCount = 0;
    EXPECT_EQ(processor.getInfo(author, title, subject, pageCount), 0);
    EXPECT_EQ(pageCount, 5);
    EXPECT_EQ(platform::textView(title), u"Sample Book");
    EXPECT_EQ(platform::textView(author), u"Ren\u00E9 Tavrin");
    EXPECT_EQ(platform::textView(subject), u"Tests");

    // Pages 0 and 6 lie outside the five pages, so the -1 put into w and h must still be there
    // after the call.
    const std::tuple<int, double, double> sizes[] = {
        {1, 612, 792}, {2, 595, 841}, {5, 612, 792}, {0, -1, -1}, {6, -1, -1}};
    for (const auto& [page, width, height] : sizes) {
        SCOPED_TRACE(page);
        double w = -1, h = -1;
        processor.getPageSize(page, w, h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(width, height));
    }
}

TEST_F(PopplerProcessorTest, DeliversTheRequestedRangeInOrder)
{
    PopplerProcessor processor(pathOf(sample()));
    processor.renderScale = 0.1f;
    // A last page of -1 means up to the end, and 99 is cut to the document's 5. A range that is
    // empty, either reversed or starting past the end, is no error: render delivers nothing and
    // still answers 0.
    const std::tuple<int, int, std::vector<std::int32_t>> cases[] = {
        {3, -1, {3, 4, 5}},
        {1, 99, {1, 2, 3, 4, 5}},
        {0, 2, {1, 2}}, // a typed 0 counts as the first page
        {5, 5, {5}},
        {4, 2, {}},
        {6, -1, {}},
    };
    for (const auto& [first, last, expected] : cases) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
        RecordingSink sink;
        EXPECT_EQ(processor.render(first, last, sink.sink()), 0);
        EXPECT_EQ(sink.pageNumbers(), expected);
    }
}

TEST_F(PopplerProcessorTest, StopsAtTheSinksAnswerAndReturnsIt)
{
    PopplerProcessor processor(pathOf(sample()));
    processor.renderScale = 0.1f;
    RecordingSink sink;
    // The sink answers 7 at page 3. Render must hand that value back unchanged and not go on to
    // pages 4 and 5.
    sink.stopPage = 3;
    sink.stopValue = 7;
    EXPECT_EQ(processor.render(1, -1, sink.sink()), 7);
    EXPECT_EQ(sink.pageNumbers(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(PopplerProcessorTest, RendersAtTheDefaultScaleInGreyAndRgb)
{
    PopplerProcessor processor(pathOf(sample()));
    for (const bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "rgb");
        processor.grayscale = grey;
        RecordingSink sink;
        EXPECT_EQ(processor.render(1, 2, sink.sink()), 0);
        const int bpp = grey ? 1 : 3;
        ASSERT_EQ(sink.pages.size(), 2u);
        // The default scale is 300 dpi: 612 points * 300 / 72 = 2550 pixels and 792 * 300 / 72 =
        // 3300. Rows have no padding, so the stride is the width times the bytes per pixel.
        const Delivered letter = sink.pages[0];
        EXPECT_EQ(
            std::make_tuple(letter.width, letter.height, letter.rowStride, letter.bytesPerPixel),
            std::make_tuple(2550, 3300, 2550 * bpp, bpp));
        // getPageSize reports 841 points for this page, which would make 3504 rows. The expected
        // 3508 shows that the raster is computed from the page's exact height, not from the whole
        // points reported.
        const Delivered a4 = sink.pages[1];
        EXPECT_EQ(std::make_tuple(a4.width, a4.height, a4.rowStride),
                  std::make_tuple(2480, 3508, 2480 * bpp));
    }
}

TEST_F(PopplerProcessorTest, PacksRowsTopFirstWithRedFirst)
{
    // A 72 x 144 point page at 1 pixel a point: a red square at the bottom left, a 50% grey
    // square at the top right, white elsewhere.
    PdfDocument document;
    document.pages.push_back(
        {72, 144, "1 0 0 rg 0 0 36 36 re f\n" + fixtures::pdfBox(36, 108, 36, 36, 0.5), ""});
    PopplerProcessor processor(pathOf(write("colours.pdf", document)));
    processor.renderScale = 1.0f;
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "rgb");
        processor.grayscale = grey;
        RecordingSink sink;
        sink.keepPixels = true;
        ASSERT_EQ(processor.render(1, 1, sink.sink()), 0);
        ASSERT_EQ(sink.pages.size(), 1u);
        const Delivered page = sink.pages[0];
        ASSERT_EQ(std::make_pair(page.width, page.height), std::make_pair(72, 144));
        const auto& pixels = sink.pixels[0];
        // Returns the bytes of one pixel as ints, so a failure prints numbers instead of
        // characters. y counts from the top, while PDF counts from the bottom: the red square at 0
        // to 36 points covers rows 108 to 143, which is why (10, 130) is red and (60, 10) lies in
        // the grey square.
        const auto at = [&](int x, int y) {
            const auto offset = static_cast<std::ptrdiff_t>(y) * page.rowStride +
                                static_cast<std::ptrdiff_t>(x) * page.bytesPerPixel;
            return std::vector<int>(pixels.begin() + offset,
                                    pixels.begin() + offset + page.bytesPerPixel);
        };
        if (grey) {
            EXPECT_NEAR(at(10, 130)[0], 76, 2); // red's luminance
            EXPECT_NEAR(at(60, 10)[0], 128, 2);
            EXPECT_EQ(at(10, 10), std::vector<int>{255});
        } else {
            EXPECT_EQ(at(10, 130), (std::vector<int>{255, 0, 0}));
            // Red and blue must agree in a grey pixel; a mere tolerance around 128 would let a
            // slight tint through.
            EXPECT_EQ(at(60, 10)[0], at(60, 10)[2]);
            EXPECT_NEAR(at(60, 10)[0], 128, 2);
            EXPECT_EQ(at(10, 10), (std::vector<int>{255, 255, 255}));
        }
    }
}

TEST_F(PopplerProcessorTest, UsesTheCropBoxForSizeAndRaster)
{
    PdfDocument document;
    // The box is 300.7 x 400.9 points. getPageSize drops the fractions and gives 300 x 400, while
    // the raster at one pixel a point has room for the parts of a pixel and comes out at 301 x
    // 401.
    document.pages.push_back({612, 792, "", "/CropBox [10 20 310.7 420.9]"});
    document.pages.push_back({612, 792, "", "/Rotate 90"});
    PopplerProcessor processor(pathOf(write("crop.pdf", document)));
    double width = 0, height = 0;
    processor.getPageSize(1, width, height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(300.0, 400.0));
    processor.getPageSize(2, width, height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(612.0, 792.0)); // unrotated

    processor.renderScale = 1.0f;
    RecordingSink sink;
    EXPECT_EQ(processor.render(1, 1, sink.sink()), 0);
    ASSERT_EQ(sink.pages.size(), 1u);
    EXPECT_EQ(std::make_pair(sink.pages[0].width, sink.pages[0].height), std::make_pair(301, 401));
}

TEST_F(PopplerProcessorTest, RendersAPageBeyondTheBoundAtTheHighestResolutionThatFits)
{
    // An A0 drawing (2384 x 3370 points) between two Letter pages: 139 million pixels at 300
    // dpi. Last a page of infinite width, which no resolution fits.
    PdfDocument document = fixtures::textPdf(4);
    document.pages[1].width = 2384;
    document.pages[1].height = 3370;
    document.pages[3].width = INFINITY;
    const auto path = write("drawing.pdf", document);
    PopplerProcessor processor(pathOf(path));
    RecordingSink sink;
    // A page shrunk to fit or skipped is only reported: the result stays 0, and page 3 after the
    // large drawing is delivered as usual.
    EXPECT_EQ(processor.render(1, -1, sink.sink()), 0);
    ASSERT_EQ(sink.pageNumbers(), (std::vector<std::int32_t>{1, 2, 3}));
    const Delivered drawing = sink.pages[1];
    // The parameters are 64 bits wide, so the products near 100 million and beyond are computed
    // without overflow.
    const auto pixels = [](std::int64_t w, std::int64_t h) { return w * h; };
    EXPECT_LE(pixels(drawing.width, drawing.height), 100'000'000);
    EXPECT_GT(pixels(drawing.width + 1, drawing.height + 1), 100'000'000); // no room left
    // Both sides must shrink by the same factor. 8411 * 3370 / 2384 is about 11889.7 against 11889
    // rows, and the tolerance of 1.5 covers the rounding of each side.
    EXPECT_NEAR(drawing.width * 3370.0 / 2384, drawing.height, 1.5);
    EXPECT_EQ(std::make_pair(sink.pages[2].width, sink.pages[2].height),
              std::make_pair(2550, 3300));
    // Worked through: 8411 x 11889 is 99998379 pixels, just under the limit, and one more column
    // and row would make 100018680. At 300 dpi, 2384 * 300 / 72 gives 9933 columns and 3370 * 300
    // / 72 gives 14042 rows.
    const std::vector<std::string> expected = {
        "Rendered page 2 of " + path.string() +
            " at 254.019 dpi, 8411 x 11889 pixels: at 300 dpi its 9933 x 14042 pixels would "
            "exceed the limit of 100000000 pixels\n",
        "Skipped page 4 of " + path.string() +
            ": its inf x 3300 pixels exceed the limit of 100000000 pixels\n"};
    EXPECT_EQ(errors.messages(), expected);

    // Zero, a negative number, NaN and infinity are no usable scales. Unlike a page that is too
    // large, they fail the whole render with 1 and one message. The sink is cleared each round, so
    // the text compared after the loop is that of the last scale, infinity.
    for (const float scale : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
        errors.clear();
        processor.renderScale = scale;
        EXPECT_EQ(processor.render(1, 1, sink.sink()), 1);
        EXPECT_EQ(errors.messages().size(), 1u);
    }
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot render " + path.string() + " at a scale of inf\n"});
}

TEST_F(PopplerProcessorTest, StopsWhenTheJobHasStopped)
{
    // A cancel (2) or a failure elsewhere in the job (1): render answers with the job's status,
    // which the sink does not know, and delivers nothing more.
    PopplerProcessor processor(pathOf(sample()));
    processor.renderScale = 0.1f;
    for (const std::int32_t status : {2, 1}) {
        SCOPED_TRACE(status);
        // The processor holds only a pointer to this value, which ends with each round. The next
        // round sets the pointer anew before it renders, and the loop is followed by a reset to
        // null.
        std::atomic<std::int32_t> job{status};
        processor.runningJobStatus = &job;
        RecordingSink before;
        EXPECT_EQ(processor.render(1, -1, before.sink()), status);
        EXPECT_TRUE(before.pages.empty());

        job = 0;
        RecordingSink during;
        const PageSink record = during.sink();
        // Changes the job's status while a page is being delivered but returns the recorder's 0.
        // The status that render answers with can therefore only come from runningJobStatus, not
        // from the sink.
        const PageSink stopAfterFirst = [&](std::int32_t page,
                                            const unsigned char* pixels,
                                            std::int32_t width,
                                            std::int32_t height,
                                            std::int32_t rowStride,
                                            std::int32_t bytesPerPixel) {
            job = status;
            return record(page, pixels, width, height, rowStride, bytesPerPixel);
        };
        // Starts at page 2: that page was already on its way and counts as delivered, while the
        // check before page 3 ends the run.
        EXPECT_EQ(processor.render(2, -1, stopAfterFirst), status);
        EXPECT_EQ(during.pageNumbers(), std::vector<std::int32_t>{2});
    }
    processor.runningJobStatus = nullptr;
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, DropsThePageBeingDrawnWhenTheJobStopsMeanwhile)
{
    // Page 2 holds a 65535 x 65535 image, which Splash would take seconds to scale down. The
    // cancel comes from another thread once page 1 is delivered, while page 2 is drawn or just
    // before: either way the page is not delivered, half drawn, and nothing after it.
    PdfDocument document = fixtures::textPdf(3);
    // The entries declare 65535 * 65535 bytes, over 4 GB, but the stream holds only 16. The
    // declared size is what makes the drawing long, so the file can stay tiny.
    document.images.push_back(
        {2,
         "Huge",
         "/Width 65535 /Height 65535 /ColorSpace /DeviceGray /BitsPerComponent 8",
         std::string(16, '\x80')});
    // Stretches the image over the whole 612 x 792 page, so drawing page 2 cannot avoid it.
    document.pages[1].content = "q 612 0 0 792 0 0 cm /Huge Do Q\n";
    PopplerProcessor processor(pathOf(write("huge.pdf", document)));
    processor.renderScale = 0.5f;
    std::atomic<std::int32_t> job{0};
    processor.runningJobStatus = &job;
    std::thread cancel;
    RecordingSink recorder;
    const PageSink record = recorder.sink();
    const PageSink cancelAfterFirst = [&](std::int32_t page,
                                          const unsigned char* pixels,
                                          std::int32_t width,
                                          std::int32_t height,
                                          std::int32_t rowStride,
                                          std::int32_t bytesPerPixel) {
        // Only page 1 starts the thread, since assigning to a std::thread that is still joinable
        // would terminate the program.
        if (page == 1) {
            cancel = std::thread([&job] { job = 2; });
        }
        return record(page, pixels, width, height, rowStride, bytesPerPixel);
    };
    EXPECT_EQ(processor.render(1, -1, cancelAfterFirst), 2);
    // The thread writes to job, so it has to end before job does, and a std::thread destroyed
    // without a join would terminate the program. Page 1 must have been delivered for there to be
    // a thread to join.
    cancel.join();
    EXPECT_EQ(recorder.pageNumbers(), std::vector<std::int32_t>{1});
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, DrawsALargeImageInStripsWithEveryRowInItsPlace)
{
    // 8192 x 8200 one-bit samples, enough to be drawn in strips: white, with a black band over
    // rows 6000 to 6199. Drawn over a 512-point square page at one pixel a point, the band
    // covers device rows 374.6 to 387.1. The clip keeps the lower half of the page, so the
    // strips above it are never read and the ones below must skip their rows first.
    const int width = 8192, height = 8200, rowBytes = width / 8;
    // One bit per sample makes 8192 / 8 = 1024 bytes a row and 8396800 bytes in all, set to ones
    // for white.
    std::string samples(static_cast<std::size_t>(rowBytes) * height, '\xFF');
    // Clears 200 rows of 1024 bytes from byte 6144000 on. The band starts at device row 6000 * 512
    // / 8200 = 374.6, so a strip that skipped the wrong number of rows would visibly move it.
    std::fill_n(samples.begin() + std::ptrdiff_t{6000} * rowBytes, 200 * rowBytes, '\0');
    const std::string size =
        "/Width " + std::to_string(width) + " /Height " + std::to_string(height);
    const std::tuple<const char*, std::string> cases[] = {
        {"image", size + " /ColorSpace /DeviceGray /BitsPerComponent 1"},
        {"stencil mask", size + " /ImageMask true"}, // 0 paints the fill colour, black
    };
    for (const auto& [what, entries] : cases) {
        SCOPED_TRACE(what);
        PdfDocument document;
        // The first rectangle becomes the clip path and covers y 0 to 256 from the bottom, which
        // is device rows 256 to 511. The matrix after it scales the unit square of the image to
        // the full 512 x 512 page.
        document.pages.push_back(
            {512, 512, "0 0 512 256 re W n q 512 0 0 512 0 0 cm /Band Do Q\n", ""});
        document.images.push_back(
            {1, "Band", entries + " /Filter /RunLengthDecode", fixtures::pdfRunLength(samples)});
        PopplerProcessor processor(pathOf(write("band.pdf", document)));
        processor.renderScale = 1.0f;
        RecordingSink sink;
        sink.keepPixels = true;
        ASSERT_EQ(processor.render(1, 1, sink.sink()), 0);
        ASSERT_EQ(sink.pages.size(), 1u);
        const auto& pixels = sink.pixels[0];
        // Samples column 256, the middle of the page. The index takes one byte per pixel and 512
        // bytes per row, so it fits a grey raster only.
        const auto at = [&](int row) { return static_cast<int>(pixels[row * 512 + 256]); };
        // A seam may move the band by a row, and Splash scales one-bit white to 254.
        for (const int row : {100, 255, 300, 372, 389, 450, 511}) {
            EXPECT_GE(at(row), 250) << "row " << row;
        }
        // Rows 376 to 385 lie inside the band with more than a row to spare at either end, so the
        // seam's tolerance does not blur the check.
        for (int row = 376; row <= 385; ++row) {
            EXPECT_LE(at(row), 2) << "row " << row;
        }
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, PlacesEachOutlineEntryOnItsRenderedPage)
{
    PdfDocument document = fixtures::textPdf(4);
    document.pages[1].entries = "/CropBox [100 100 400 600]";
    document.pages[2].entries = "/Rotate 90";
    document.pages[3].entries = "/Rotate -90";
    document.namedDests = {{"spot", 1}};
    document.namedDestsView = "/XYZ 0 198 0";
    // Positions are fractions of the visible page, measured from its top left corner. Middle: 306
    // / 612 = 0.5 and (792 - 396) / 792 = 0.5. The crop box spans 300 x 500 points from (100,
    // 100), so (175, 475) gives left 75 / 300 = 0.25 and top (600 - 475) / 500 = 0.25. A target at
    // 700 lies above the box and is held at top 0. Coordinates that a view leaves out or gives as
    // null stay unknown.
    document.outline = {
        {"Top",
         fixtures::pdfGoTo(1),
         {{"Middle",
           fixtures::pdfGoToView(1, "/XYZ 306 396 0"),
           {{"Deep", fixtures::pdfGoToView(1, "/FitH 198"), {}}}},
          {"Whole page", fixtures::pdfDest(1), {}}}},
        {"In the crop box", fixtures::pdfGoToView(2, "/XYZ 175 475 0"), {}},
        {"Above the crop box", fixtures::pdfGoToView(2, "/XYZ null 700 null"), {}},
        {"Rectangle", fixtures::pdfGoToView(1, "/FitR 153 200 300 396"), {}},
        {"Turned right", fixtures::pdfGoToView(3, "/XYZ 153 594 0"), {}},
        {"Turned left", fixtures::pdfGoToView(4, "/FitV 153"), {}},
        {"Named", fixtures::pdfNamedGoTo("spot"), {}},
    };
    // The factory returns a processor whose toc is already filled, so buildToc is not called here.
    const auto processor =
        createDocProcessor(pathOf(write("placed.pdf", document)), defaultSettings());
    ASSERT_NE(processor, nullptr);
    // (title, page, level, top, left); -1 is unknown.
    using Placed = std::tuple<std::string, int, int, float, float>;
    // A turn swaps the axes. Turned right, the page's left edge becomes its top and its foot
    // becomes its left: x 153 / 612 gives top 0.25 and y 594 / 792 gives left 0.75. Turned left,
    // the right edge becomes the top, so x 153 gives top 1 - 0.25 = 0.75, and /FitV names no y, so
    // left stays unknown. Named takes its view from namedDestsView: (792 - 198) / 792 = 0.75.
    const std::vector<Placed> expected = {
        {"Top", 1, 0, 0.0f, 0.0f},
        {"Middle", 1, 1, 0.5f, 0.5f},
        {"Deep", 1, 2, 0.75f, -1.0f},
        {"Whole page", 1, 1, -1.0f, -1.0f},
        {"In the crop box", 2, 0, 0.25f, 0.25f},
        {"Above the crop box", 2, 0, 0.0f, -1.0f},
        {"Rectangle", 1, 0, 0.5f, 0.25f},
        {"Turned right", 3, 0, 0.25f, 0.75f}, // a quarter turn clockwise
        {"Turned left", 4, 0, 0.75f, -1.0f},
        {"Named", 1, 0, 0.75f, 0.0f},
    };
    std::vector<Placed> placed;
    for (const TocEntry& entry : processor->toc) {
        // Rounds to thousandths, so that small float errors from the divisions do not break the
        // exact comparison of the tuples.
        const auto rounded = [](float value) { return std::round(value * 1000.0f) / 1000.0f; };
        placed.emplace_back(platform::toUtf8(platform::textView(entry.title)),
                            entry.page,
                            entry.level,
                            rounded(entry.top),
                            rounded(entry.left));
    }
    EXPECT_EQ(placed, expected);
}

TEST_F(PopplerProcessorTest, BuildsTheTocFromTheOutlineDepthFirst)
{
    PdfDocument document = fixtures::textPdf(6);
    document.namedDests = {{"chapter", 4}, {"appendix", 6}};
    const std::u16string wide = u"Smile \U0001F600";
    // An item without a target that leads into the document is left out, but its children are not:
    // Two, Five and Under web stay. Elsewhere points at an object that the document does not have;
    // it is kept with page 0, unlike Unknown name, which disappears.
    document.outline = {
        {"No action", "", {{"Two", fixtures::pdfGoTo(2), {}}, {"Five", fixtures::pdfDest(5), {}}}},
        {"Named", fixtures::pdfNamedGoTo("chapter"), {}},
        {"Unknown name", fixtures::pdfNamedGoTo("nowhere"), {}},
        {"Web",
         fixtures::pdfUri("https://example.org/"),
         {{"Under web", fixtures::pdfGoTo(3), {}}}},
        {"Elsewhere", "/Dest [999 0 R /Fit]", {}},
        {std::string(300, 'L'), fixtures::pdfGoTo(1), {}},
        {utf16be(wide), fixtures::pdfGoTo(6), {}},
        {utf16be(std::u16string(253, u'p') + u"\U0001F600"), fixtures::pdfGoTo(1), {}},
    };
    ConversionSettings settings = defaultSettings();
    const auto path = write("outline.pdf", document);
    const auto processor = createDocProcessor(pathOf(path), settings);
    ASSERT_NE(processor, nullptr);
    // A toc title holds 254 units, one fewer than an Info text. 300 letters are cut to 254, and
    // after 253 letters a pair would need 255 units, so it is dropped whole.
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"Two", 2},
        {"Five", 5},
        {"Named", 4},
        {"Under web", 3},
        {"Elsewhere", 0},
        {std::string(254, 'L'), 1},
        {platform::toUtf8(wide), 6},
        {std::string(253, 'p'), 1}, // the pair would need units 254 and 255
    };
    EXPECT_EQ(tocOf(*processor), expected);
    EXPECT_EQ(processor->toc[6].title[6], 0xD83D); // a pair, not the low 16 bits
    EXPECT_EQ(processor->toc[6].title[7], 0xDE00);

    // With noToc set, the factory still opens the document but leaves the toc empty.
    settings.noToc = 1;
    EXPECT_TRUE(createDocProcessor(pathOf(path), settings)->toc.empty());
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, ReadsTheOutlineOnlyWithinItsBounds)
{
    // A chain of items each nested in the one before, titled by depth, then a top-level item
    // "after"; or a flat list titled by position.
    const auto chain = [](int depth) {
        std::vector<PdfOutlineItem> outline{{"1", fixtures::pdfGoTo(1), {}}};
        // Points at the innermost item so far. Each step adds one child to it and moves on to that
        // child, so depth 3 yields 1, holding 2, holding 3.
        PdfOutlineItem* last = &outline.front();
        for (int d = 2; d <= depth; ++d) {
            last->children.push_back({std::to_string(d), fixtures::pdfGoTo(1), {}});
            last = &last->children.back();
        }
        // Comes after the loop because growing outline may move its first item, which last can
        // point to; by now last is no longer used.
        outline.push_back({"after", fixtures::pdfGoTo(2), {}});
        return outline;
    };
    const auto flat = [](int count) {
        std::vector<PdfOutlineItem> outline;
        for (int i = 1; i <= count; ++i) {
            outline.push_back({std::to_string(i), fixtures::pdfGoTo(2), {}});
        }
        return outline;
    };
    using Entry = std::pair<std::string, std::int32_t>;
    // The outlines are given as functions, so each is built only when its row runs. Then come
    // entries to check at given indexes, the total count and the reason in the message, null for
    // none. In both chains the result is 1000 nested items plus "after", 1001 in all: with 1001
    // levels the deepest one is lost and "after" still follows at index 1000.
    const std::tuple<const char*,
                     std::function<std::vector<PdfOutlineItem>()>,
                     std::vector<std::pair<std::size_t, Entry>>,
                     std::size_t,
                     const char*>
        cases[] = {
            {"1000 levels are read whole",
             [&] { return chain(1000); },
             {{999, {"1000", 1}}, {1000, {"after", 2}}},
             1001,
             nullptr},
            {"deeper items are left out, later ones are not",
             [&] { return chain(1001); },
             {{999, {"1000", 1}}, {1000, {"after", 2}}},
             1001,
             "nested deeper than 1000 levels"},
            {"items after the first 100000 are left out", // the 100000th is kept
             [&] { return flat(100'001); },
             {{99'999, {"100000", 2}}},
             100'000,
             "after the first 100000"},
        };
    for (const auto& [what, outline, someEntries, count, leftOut] : cases) {
        SCOPED_TRACE(what);
        errors.clear();
        PdfDocument document = fixtures::textPdf(2);
        document.outline = outline();
        const auto path = write("outline.pdf", document);
        PopplerProcessor processor(pathOf(path));
        processor.buildToc();
        const auto entries = tocOf(processor);
        ASSERT_EQ(entries.size(), count);
        for (const auto& [index, entry] : someEntries) {
            EXPECT_EQ(entries[index], entry);
        }
        std::vector<std::string> expected;
        // The message is expected once per outline, however many entries it leaves out.
        if (leftOut != nullptr) {
            expected.push_back("The table of contents of " + path.string() +
                               " leaves out the outline entries " + leftOut +
                               ": outlines are read to at most 1000 levels and 100000 entries, "
                               "so that a damaged one cannot stall the conversion\n");
        }
        EXPECT_EQ(errors.messages(), expected);
    }
}

TEST_F(PopplerProcessorTest, FindsTargetsBehindLongChainsOfObjects)
{
    // Poppler reads both chains by recursion, and 100000 links overflow the stack of the thread.
    const std::tuple<const char*, PdfOutlineItem, int, int, std::pair<std::string, std::int32_t>>
        cases[] = {
            {"a go-to followed by 100000 actions",
             {"Chained", fixtures::pdfGoTo(2), {}},
             100'000,
             0,
             {"Chained", 2}},
            {"a named destination 100000 levels down its name tree",
             {"Named", fixtures::pdfNamedGoTo("deep"), {}},
             0,
             100'000,
             {"Named", 3}},
        };
    // Each row stretches one of the two chains and leaves the other at 0. The named destination is
    // present in both documents, though only the second item refers to it.
    for (const auto& [what, item, followingActions, treeDepth, expected] : cases) {
        SCOPED_TRACE(what);
        PdfDocument document = fixtures::textPdf(3);
        document.outline = {item};
        document.followingActions = followingActions;
        document.namedDests = {{"deep", 3}};
        document.namedDestsDepth = treeDepth;
        PopplerProcessor processor(pathOf(write("chains.pdf", document)));
        processor.buildToc();
        EXPECT_EQ(tocOf(processor), (std::vector<std::pair<std::string, std::int32_t>>{expected}));
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, EndsOutlineLoopsAtTheFirstItemMetAgain)
{
    PdfDocument document = fixtures::textPdf(4);
    document.outline = {
        {"A",
         fixtures::pdfGoTo(1),
         {{"B", fixtures::pdfGoTo(2), {}}, {"C", fixtures::pdfGoTo(3), {}}}},
        {"D", fixtures::pdfGoTo(4), {}},
    };
    // Makes the written outline refer back to its own items, so a reader that follows the links
    // without remembering them would not end. Each of the four items must still appear exactly
    // once, in depth-first order.
    document.outlineLoops = true;
    PopplerProcessor processor(pathOf(write("loops.pdf", document)));
    processor.buildToc();
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}};
    EXPECT_EQ(tocOf(processor), expected);
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, DecodesTextStringsOfTheInfoAndTheOutline)
{
    // The bytes are written in hex, with bars setting off marks and units for the reader. The
    // first bytes choose the encoding: FE FF, FF FE or EF BB BF, and PDFDocEncoding without a
    // mark. What cannot be decoded becomes one U+FFFD and reading resumes right after it: D83D
    // followed by 0041 gives U+FFFD and then A, so the A is not swallowed.
    const std::tuple<const char*, const char*, std::u16string> cases[] = {
        {"PDFDocEncoding beyond Latin-1",
         "8D 41 8E 8F 62 90 84 85 80 83 92 93 A0 18 1F",
         u"\u201CA\u201D\u2018b\u2019\u2014\u2013\u2022\u2026\u2122\uFB01\u20AC\u02D8\u02DC"},
        {"PDFDocEncoding as Latin-1 elsewhere", "43 61 66 E9 20 BD FF", u"Caf\u00E9 \u00BD\u00FF"},
        {"PDFDocEncoding leaves some bytes undefined",
         "61 7F 62 9F 63 AD",
         u"a\uFFFDb\uFFFDc\uFFFD"},
        {"UTF-16BE keeps pairs", "FE FF | D8 3D DE 00 | 00 21", u"\U0001F600!"},
        {"UTF-16BE lone surrogates",
         "FE FF | D8 3D 00 41 | DE 00 00 42 | D8 3D",
         u"\uFFFDA\uFFFDB\uFFFD"},
        {"UTF-16LE", "FF FE | 41 00 3D D8 00 DE", u"A\U0001F600"},
        {"UTF-8 with its mark",
         "EF BB BF | 43 61 66 C3 A9 20 E2 80 9C F0 9F 98 80",
         u"Caf\u00E9 \u201C\U0001F600"},
        {"UTF-8 malformed", "EF BB BF | 61 FF 62 C3", u"a\uFFFDb\uFFFD"},
        {"a zero byte ends the text", "61 62 00 63 64", u"ab"},
        {"a zero unit ends the text", "FE FF | 00 41 00 00 00 42", u"A"},
        {"a mark alone", "FE FF", u""},
    };
    for (const auto& [what, hex, expected] : cases) {
        SCOPED_TRACE(what);
        const std::vector<unsigned char> raw = fixtures::hexBytes(hex);
        const std::string bytes(raw.begin(), raw.end());
        PdfDocument document = fixtures::textPdf(1);
        // The same bytes go into the Info dictionary and the outline, so both paths must decode
        // them alike.
        document.info = {{"Title", bytes}, {"Author", bytes}};
        document.outline = {{bytes, fixtures::pdfGoTo(1), {}}};
        PopplerProcessor processor(pathOf(write("texts.pdf", document)));
        auto author = platform::makeText(u"");
        auto title = platform::makeText(u"");
        auto subject = platform::makeText(u"");
        std::int32_t pageCount = 0;
        ASSERT_EQ(processor.getInfo(author, title, subject, pageCount), 0);
        EXPECT_EQ(platform::textView(title), expected);
        EXPECT_EQ(platform::textView(author), expected);
        processor.buildToc();
        ASSERT_EQ(processor.toc.size(), 1u);
        EXPECT_EQ(platform::textView(processor.toc[0].title), expected);
    }
    // Long texts are cut to what each buffer holds, a pair never halved.
    PdfDocument document = fixtures::textPdf(1);
    // 200 letters and 40 pairs make 280 units behind the UTF-8 mark, too long for either buffer.
    // The first cut falls among the pairs, not among the letters.
    const std::string smiles = "\xEF\xBB\xBF" + std::string(200, 'x') + [] {
        std::string s;
        for (int i = 0; i < 40; ++i) {
            s += "\xF0\x9F\x98\x80";
        }
        return s;
    }();
    document.info = {{"Title", smiles}};
    document.outline = {{smiles, fixtures::pdfGoTo(1), {}}};
    PopplerProcessor processor(pathOf(write("long.pdf", document)));
    auto title = platform::makeText(u"");
    auto other = platform::makeText(u"");
    std::int32_t pageCount = 0;
    // Only the title matters here, so author and subject share one buffer.
    processor.getInfo(other, title, other, pageCount);
    processor.buildToc();
    ASSERT_EQ(processor.toc.size(), 1u);
    std::u16string pairs;
    // 27 pairs fill the text to 200 + 54 = 254 units, exactly what a toc title holds and one short
    // of the Info limit.
    for (int i = 0; i < 27; ++i) {
        pairs += u"\U0001F600";
    }
    // 254 units in both: a 28th pair would end beyond the Info text's 255.
    EXPECT_EQ(platform::textView(title), std::u16string(200, u'x') + pairs);
    EXPECT_EQ(platform::textView(processor.toc[0].title), std::u16string(200, u'x') + pairs);
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, BuildsTheSampleToc)
{
    PopplerProcessor processor(pathOf(sample()));
    processor.buildToc();
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"Introduction", 1}, {"Columns", 2}, {"Figure", 3}, {"Diagram", 4}, {"End", 5}};
    EXPECT_EQ(tocOf(processor), expected);
}

} // namespace

TEST_F(PopplerProcessorTest, KeepsLongTextsWholeBesideTheCutOnesAndReadsTheLanguage)
{
    PdfDocument document = fixtures::textPdf(1);
    // The title is too long for its buffer but within the bound for whole texts; the author, at
    // 5000 units, is beyond both.
    document.info = {{"Title", std::string(300, 't')}, {"Author", std::string(5000, 'a')}};
    document.outline = {{std::string(300, 'o'), fixtures::pdfGoTo(1), {}},
                        {"short", fixtures::pdfGoTo(1), {}}};
    document.catalogEntries = "/Lang (en-GB)";
    PopplerProcessor processor(pathOf(write("long.pdf", document)));
    auto author = platform::makeText(u"");
    auto title = platform::makeText(u"");
    // Starts as "s" although the document has no Subject. The whole text checked below must be
    // empty, not the caller's default.
    auto subject = platform::makeText(u"s");
    std::int32_t pageCount = 0;
    ASSERT_EQ(processor.getInfo(author, title, subject, pageCount), 0);
    EXPECT_EQ(platform::textView(title), std::u16string(255, u't'));
    EXPECT_EQ(processor.wholeInfo.title, std::u16string(300, u't'));
    // Beyond the bound even a whole text is cut.
    EXPECT_EQ(processor.wholeInfo.author, std::u16string(wholeTitleUnits, u'a'));
    EXPECT_EQ(processor.wholeInfo.subject, u"");
    EXPECT_EQ(processor.wholeInfo.language, "en-GB");
    processor.buildToc();
    ASSERT_EQ(processor.toc.size(), 2u);
    EXPECT_EQ(platform::textView(processor.toc[0].title), std::u16string(254, u'o'));
    // tocTitle returns the whole title where one is held and the buffer's text otherwise, so
    // callers need not know whether a title was cut.
    EXPECT_EQ(tocTitle(processor.toc[0]), std::u16string(300, u'o'));
    EXPECT_EQ(processor.toc[1].wholeTitle, u""); // short titles are held once
    EXPECT_EQ(tocTitle(processor.toc[1]), u"short");

    // Only a well-formed tag is taken, an underscore read as a dash.
    const std::pair<const char*, const char*> languages[] = {
        {"/Lang (EN_us)", "en-US"},
        {"/Lang <FEFF00640065>", "de"},
        {"/Lang (english please)", ""},
        {"/Lang /en", ""},
        {"", ""},
    };
    // The tag is put into its usual case, so EN_us becomes en-US, and a UTF-16 string in hex works
    // as well as a plain one. Text that is no tag, a PDF name in place of a string, and a missing
    // entry all give an empty language.
    for (const auto& [entries, expected] : languages) {
        SCOPED_TRACE(entries);
        // Only the catalog entries change from round to round. The file is written again under one
        // name and opened by a new processor, because the document is opened on construction.
        document.catalogEntries = entries;
        PopplerProcessor other(pathOf(write("lang.pdf", document)));
        ASSERT_EQ(other.getInfo(author, title, subject, pageCount), 0);
        EXPECT_EQ(other.wholeInfo.language, expected);
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(PopplerProcessorTest, HandsThePagesOwnWordsOnItsRasterWhenAsked)
{
    fixtures::PdfDocument document;
    fixtures::PdfPage page{200, 100, "", ""};
    page.content = fixtures::pdfTextLines(20, 60, 20, {"Hello world", "again"});
    document.pages.push_back(page);
    const auto path = write("words.pdf", document);
    for (const bool want : {false, true}) {
        SCOPED_TRACE(want);
        PopplerProcessor processor(pathOf(path));
        processor.renderScale = 2.0f; // 144 dpi: a 400 x 200 raster
        processor.collectWords = want;
        std::vector<SourceWord> seen;
        std::int32_t rasterWidth = 0;
        // Reads pageWords inside the sink call, where they belong to the page being delivered, and
        // copies them for the checks after render.
        const PageSink sink = [&](std::int32_t,
                                  const unsigned char*,
                                  std::int32_t width,
                                  std::int32_t,
                                  std::int32_t,
                                  std::int32_t) {
            seen = processor.pageWords;
            rasterWidth = width;
            return 0;
        };
        ASSERT_EQ(processor.render(1, 1, sink), 0);
        ASSERT_EQ(rasterWidth, 400);
        if (!want) {
            EXPECT_TRUE(seen.empty());
            // The remaining checks index three words, which exist only when words were asked for.
            continue;
        }
        ASSERT_EQ(seen.size(), 3U);
        EXPECT_EQ(seen[0].text, u"Hello");
        EXPECT_EQ(seen[1].text, u"world");
        EXPECT_EQ(seen[2].text, u"again");
        EXPECT_TRUE(seen[0].startsLine);
        EXPECT_FALSE(seen[1].startsLine);
        EXPECT_TRUE(seen[2].startsLine);
        // The first word starts at x = 20 pt and its line's baseline is 60 pt above the foot,
        // so 40 pt (80 rows) below the top.
        EXPECT_NEAR(seen[0].left, 40, 3);
        EXPECT_LT(seen[0].top, 80);
        EXPECT_GT(seen[0].bottom, 70);
        // The boxes are in pixels of the 400 x 200 raster, not in points of the 200 x 100 page, so
        // the second word has to end before column 400.
        EXPECT_LT(seen[1].right, 400);
        EXPECT_GT(seen[2].top, seen[0].bottom - 5);
    }
}

TEST_F(PopplerProcessorTest, MarksTheWordsOfATypewriterFace)
{
    // The strings are shown in three fonts, of which F3 is the typewriter face. The last line
    // switches from F2 to F3 without a gap, so gamma and delta form one word across two fonts. The
    // backslashes escape the parentheses, which otherwise delimit a PDF string.
    PdfDocument document;
    document.pages.push_back({612,
                              792,
                              "BT /F1 20 Tf 72 700 Td (Alpha beta) Tj ET\n"
                              "BT /F3 20 Tf 72 650 Td (x <- c\\(1\\)) Tj ET\n"
                              "BT /F2 20 Tf 72 600 Td (gamma) Tj /F3 20 Tf (delta) Tj ET\n",
                              ""});
    PopplerProcessor processor(pathOf(write("faces.pdf", document)));
    processor.renderScale = 1.0f;
    processor.grayscale = true;
    processor.collectWords = true;
    // Starts at -1, so the 0 asserted after the call shows that rendering did run and succeed.
    std::int32_t status = -1;
    const std::vector<SourceWord> words = fixtures::renderedWords(processor, 1, status);
    ASSERT_EQ(status, 0);
    std::vector<std::pair<std::u16string, bool>> faces;
    for (const SourceWord& word : words) {
        faces.emplace_back(word.text, word.fixedPitch);
    }
    // A word in two faces is not all typewriter.
    const std::vector<std::pair<std::u16string, bool>> expected = {{u"Alpha", false},
                                                                   {u"beta", false},
                                                                   {u"x", true},
                                                                   {u"<-", true},
                                                                   {u"c(1)", true},
                                                                   {u"gammadelta", false}};
    EXPECT_EQ(faces, expected);
}

TEST_F(PopplerProcessorTest, GivesThePagesWordsOnItsInkWhenAsked)
{
    // The same line upright, on a page turned by /Rotate 90, and cut by a crop box; off the
    // crop box, a word shows nowhere and is left out.
    PdfDocument document;
    // The first line stands at 700 points and Offpage at 100. The crop box of the third page
    // begins at 300, so it keeps the one and cuts off the other.
    const std::string line = fixtures::pdfTextLines(72, 700, 20, {"Alpha beta gamma"}) +
                             fixtures::pdfTextLines(72, 100, 20, {"Offpage"});
    document.pages.push_back({612, 792, line, ""});
    document.pages.push_back({612, 792, line, "/Rotate 90"});
    document.pages.push_back({612, 792, line, "/CropBox [0 300 612 792]"});
    PopplerProcessor processor(pathOf(write("words.pdf", document)));
    processor.renderScale = 1.0f;
    processor.grayscale = true;
    std::vector<std::vector<SourceWord>> pages;
    // Renders the same three pages anew on each call and drops the earlier result, so the run
    // without words and the run with them can be compared.
    const auto render = [&] {
        pages.clear();
        return processor.render(1,
                                3,
                                [&](std::int32_t,
                                    const unsigned char* pixels,
                                    std::int32_t width,
                                    std::int32_t height,
                                    std::int32_t rowStride,
                                    std::int32_t) {
                                    pages.push_back(processor.pageWords);
                                    // Every word's box holds ink.
                                    for (const SourceWord& word : processor.pageWords) {
                                        EXPECT_LE(word.right, width);
                                        EXPECT_LE(word.bottom, height);
                                        // Counts the pixels darker than mid-grey inside the word's
                                        // box. A box that was mirrored, turned the wrong way or
                                        // not shifted by the crop box would lie on white paper and
                                        // count 0.
                                        int ink = 0;
                                        for (int y = word.top; y < word.bottom; ++y) {
                                            for (int x = word.left; x < word.right; ++x) {
                                                // Right and bottom are exclusive, which is why they
                                                // may equal the raster's width and height above. One
                                                // byte per pixel is assumed, as grayscale is set.
                                                ink += pixels[y * rowStride + x] < 128;
                                            }
                                        }
                                        EXPECT_GT(ink, 0) << platform::toUtf8(word.text);
                                    }
                                    return 0;
                                });
    };
    ASSERT_EQ(render(), 0);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[0].empty()); // not asked
    processor.collectWords = true;
    ASSERT_EQ(render(), 0);
    ASSERT_EQ(pages.size(), 3u);
    const std::vector<std::u16string> all = {u"Alpha", u"beta", u"gamma", u"Offpage"};
    const std::vector<std::u16string> cropped = {u"Alpha", u"beta", u"gamma"};
    const std::vector<std::vector<std::u16string>> expected = {all, all, cropped};
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p + 1);
        std::vector<std::u16string> texts;
        for (const SourceWord& word : pages[p]) {
            texts.push_back(word.text);
        }
        EXPECT_EQ(texts, expected[p]);
        ASSERT_FALSE(pages[p].empty());
        EXPECT_TRUE(pages[p][0].startsLine);
        // The second page is shown a quarter turn clockwise, so its words report a turn of 90
        // while the order of their texts stays the same.
        EXPECT_EQ(pages[p][0].turn, p == 1 ? 90 : 0);
    }
}
