#include "input/popplerprocessor.h"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "settings/conversionsettings.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::PdfDocument;
using fixtures::PdfOutlineItem;
using fixtures::PdfPage;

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
    std::int32_t stopPage = 0;
    std::int32_t stopValue = 0;
    bool keepPixels = false;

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
                pixels.emplace_back(data, data + static_cast<std::size_t>(rowStride) * height);
            }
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

class PopplerProcessorTest : public testing::Test
{
protected:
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

    for (const auto& path : {locked, text, damaged, empty, dir.file("missing.pdf")}) {
        SCOPED_TRACE(path.string());
        errors.clear();
        PopplerProcessor processor(pathOf(path));
        EXPECT_EQ(errors.messages(), std::vector<std::string>{openError(path)});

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
    for (std::size_t length = 0; length < bytes.size(); length += bytes.size() / 23 + 1) {
        variants.push_back(bytes.substr(0, length));
    }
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
        processor.renderScale = 0.1f;
        RecordingSink sink;
        const std::int32_t result = processor.render(1, -1, sink.sink());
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
        const Delivered letter = sink.pages[0];
        EXPECT_EQ(
            std::make_tuple(letter.width, letter.height, letter.rowStride, letter.bytesPerPixel),
            std::make_tuple(2550, 3300, 2550 * bpp, bpp));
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
            EXPECT_EQ(at(60, 10)[0], at(60, 10)[2]);
            EXPECT_NEAR(at(60, 10)[0], 128, 2);
            EXPECT_EQ(at(10, 10), (std::vector<int>{255, 255, 255}));
        }
    }
}

TEST_F(PopplerProcessorTest, UsesTheCropBoxForSizeAndRaster)
{
    PdfDocument document;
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

TEST_F(PopplerProcessorTest, SkipsAPageTooLargeToRasteriseAndRefusesNonsenseScales)
{
    PdfDocument document = fixtures::textPdf(2);
    document.pages[0].width = 14400;
    document.pages[0].height = 14400;
    const auto path = write("poster.pdf", document);
    PopplerProcessor processor(pathOf(path));
    RecordingSink sink;
    EXPECT_EQ(processor.render(1, -1, sink.sink()), 0);
    EXPECT_EQ(sink.pageNumbers(), std::vector<std::int32_t>{2});
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Skipped page 1 of " + path.string() +
                                       ": its 60000 x 60000 pixels exceed the limit of "
                                       "100000000 pixels\n"});

    for (const float scale : {0.0f, -1.0f, std::nanf("")}) {
        errors.clear();
        processor.renderScale = scale;
        EXPECT_EQ(processor.render(2, 2, sink.sink()), 1);
        EXPECT_EQ(errors.messages().size(), 1u);
    }
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot render " + path.string() + " at a scale of nan\n"});
}

TEST_F(PopplerProcessorTest, BuildsTheTocFromTheOutlineDepthFirst)
{
    PdfDocument document = fixtures::textPdf(6);
    document.namedDests = {{"chapter", 4}, {"appendix", 6}};
    const std::u16string wide = u"Smile \U0001F600";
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

    settings.noToc = 1;
    EXPECT_TRUE(createDocProcessor(pathOf(path), settings)->toc.empty());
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
