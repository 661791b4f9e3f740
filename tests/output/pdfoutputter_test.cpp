/*
 * Writes PDF books into a temporary folder and reads them back with outside programs, so the
 * writer is judged by what other readers find in its files. writePdf keeps the order a book needs:
 * pages first, then an optional table of contents, then the texts, then close, whose status it
 * returns. The tests compare redrawn pixels, texts and outline, and what a failure leaves behind
 * in messages and files. Tests that need a tool the machine lacks are skipped; the failure test
 * needs none.
 */
#include "output/pdfoutputter.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/bookfixtures.h"
#include "tests/fixtures/testsupport.h"

namespace fs = std::filesystem;

namespace {

bool installed(const char* tool)
{
    return fixtures::runCommand(std::string("command -v ") + tool).status == 0;
}

struct Page
{
    std::string png;
    int width;
    int height;
};

// Every kind of picture the engine makes: palettes of 1, 2, 4 and 8 bits, grey or in colour,
// and true colour.
std::vector<Page> everyKindOfPage()
{
    // The third argument is the number of palette entries: 2, 4, 16 and 200 need 1, 2, 4 and 8
    // bits. The first three widths make rows that end inside a byte, such as 37 one-bit samples in
    // 5 bytes with 3 bits over, so a wrong row length would show in the pixels.
    return {{fixtures::palettePng(37, 21, 2, true), 37, 21},
            {fixtures::palettePng(30, 40, 4, false), 30, 40},
            {fixtures::palettePng(33, 17, 16, true), 33, 17},
            {fixtures::palettePng(64, 48, 200, false), 64, 48},
            {fixtures::trueColourPng(51, 29), 51, 29}};
}

// A refused page fails the test here, while the status of close is left to the caller to judge.
// With null contents, setContents is not called at all.
std::int32_t writePdf(const fs::path& path,
                      const std::vector<Page>& pages,
                      std::int32_t dpi,
                      const std::vector<ContentsEntry>* contents = nullptr,
                      const std::string& language = "")
{
    OutputOptions options;
    options.screenDpi = dpi;
    options.language = language;
    PdfOutputter pdf(path.u16string(), options);
    for (const Page& page : pages) {
        EXPECT_EQ(pdf.addPage("page.png",
                              reinterpret_cast<const unsigned char*>(page.png.data()),
                              static_cast<std::int32_t>(page.png.size()),
                              page.width,
                              page.height,
                              &page == &pages.front() ? u"First" : nullptr),
                  0);
    }
    if (contents != nullptr) {
        pdf.setContents(*contents);
    }
    // The title ends in the control character U+0003, which must be gone when pdfinfo reads it
    // back, while its quotes and the author's angle brackets and ampersand must come through
    // unchanged.
    pdf.finish(nullptr, 0, u"Ann <Lee> & Co", u"T\u00EEtle \"1\"\u0003", u"Comics", u"");
    return pdf.close();
}

} // namespace

TEST(PdfOutputter, PagesDrawnAtTheirResolutionGiveBackThePicturesPixels)
{
    if (!installed("mutool")) {
        GTEST_SKIP() << "mutool is not installed";
    }
    fixtures::TempDir dir;
    const std::vector<Page> pages = everyKindOfPage();
    // At 300 dpi, 37 pixels are exactly 8.88 points; at 167 dpi they are 2664/167, about 15.952,
    // which no finite decimal gives. The second resolution shows that a rounded page size still
    // draws to the exact number of pixels.
    for (const int dpi : {300, 167}) {
        SCOPED_TRACE(dpi);
        const fs::path path = dir.file("book" + std::to_string(dpi) + ".pdf");
        ASSERT_EQ(writePdf(path, pages, dpi), 0);
        // mutool replaces %d with the page number, counted from 1, hence the i + 1 when the drawn
        // files are read.
        const std::string drawn =
            (dir.path() / ("drawn" + std::to_string(dpi) + "-%d.pnm")).string();
        // Drawing at the book's own resolution puts one picture pixel on one drawn pixel. With -c
        // rgb grey pages come out in colour as well, so the same P6 header and three bytes a pixel
        // hold for all pages.
        const auto result =
            fixtures::runCommand("mutool draw -q -r " + std::to_string(dpi) + " -c rgb -o '" +
                                 drawn + "' '" + path.string() + "'");
        ASSERT_EQ(result.status, 0) << result.output;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(i);
            const std::string pnm = fixtures::readFile(
                dir.file("drawn" + std::to_string(dpi) + "-" + std::to_string(i + 1) + ".pnm"));
            const std::string header = "P6\n" + std::to_string(pages[i].width) + " " +
                                       std::to_string(pages[i].height) + "\n255\n";
            // A wrong size has to end the test, because the pixels are cut out from header.size()
            // onwards: for the first page 37 * 21 * 3 = 2331 bytes.
            ASSERT_EQ(pnm.substr(0, header.size()), header);
            const std::vector<unsigned char> expected = fixtures::pngRgb(pages[i].png);
            const std::vector<unsigned char> pixels(
                pnm.begin() + static_cast<std::ptrdiff_t>(header.size()), pnm.end());
            EXPECT_EQ(pixels, expected);
        }
    }
}

TEST(PdfOutputter, WritesAValidDocumentWithItsTextsOutlineAndNoLargerPictures)
{
    if (!installed("qpdf") || !installed("pdfinfo") || !installed("mutool")) {
        GTEST_SKIP() << "qpdf, pdfinfo or mutool is not installed";
    }
    fixtures::TempDir dir;
    const fs::path path = dir.file("book.pdf");
    const std::vector<Page> pages = everyKindOfPage();
    const std::vector<ContentsEntry> contents = {
        {u"One <1>", 0, 1}, {u"", 1, 2}, {u"Deep & \u00E9", 2, 3}, {u"Two", 0, 5}};
    ASSERT_EQ(writePdf(path, pages, 300, &contents, "de-AT"), 0);

    const auto check = fixtures::runCommand("qpdf --check '" + path.string() + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    const auto info = fixtures::runCommand("pdfinfo '" + path.string() + "'");
    // Each line is matched with its newline, so a character left over after the title would break
    // the match. The size is the first page's: 37 * 72 / 300 = 8.88 and 21 * 72 / 300 = 5.04
    // points.
    for (const char* line : {"Title:           T\xC3\xAEtle \"1\"\n",
                             "Author:          Ann <Lee> & Co\n",
                             "Subject:         Comics\n",
                             "Creator:         Tavrin\n",
                             "Pages:           5\n",
                             "Page size:       8.88 x 5.04 pts\n"}) {
        EXPECT_NE(info.output.find(line), std::string::npos) << line << info.output;
    }
    EXPECT_EQ(fixtures::runCommand("mutool show '" + path.string() + "' trailer/Root/Lang").output,
              "(de-AT)\n");
    const auto outline = fixtures::runCommand("mutool show '" + path.string() + "' outline");
    // mutool marks entries that have children with + and the others with |, and adds a tab for
    // each level. The entry without a title is named after its page, "Page 2".
    EXPECT_EQ(outline.output,
              "+\t\"One <1>\"\t#page=1&view=Fit\n"
              "+\t\t\"Page 2\"\t#page=2&view=Fit\n"
              "|\t\t\t\"Deep & \xC3\xA9\"\t#page=3&view=Fit\n"
              "|\t\"Two\"\t#page=5&view=Fit\n");

    // The pictures go in as they are: the document is the PNGs and a little structure.
    std::size_t pictures = 0;
    for (const Page& page : pages) {
        pictures += page.png.size();
    }
    EXPECT_LT(fs::file_size(path), pictures + 3000);
}

TEST(PdfOutputter, RefusesPicturesItCannotCarryAndFailsWithTheReason)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const fs::path folder = dir.file("gone");
    fs::create_directory(folder);
    const fs::path gone = folder / "book.pdf";
    {
        PdfOutputter pdf(gone.u16string(), {});
        // A 4-entry palette claimed to be 1 bit deep: more entries than the samples can name.
        std::string overfull = fixtures::palettePng(8, 8, 4, false);
        // The bit depth is byte 24 of a PNG, after 8 bytes of signature, 4 of chunk length, 4 of
        // chunk type and 4 each of width and height. One bit can name 2 entries, but this palette
        // has 4.
        overfull[24] = 1;
        const std::string refused[] = {fixtures::palettePng(8, 8, 2, true).substr(0, 40),
                                       fixtures::trueColourPng(8, 8, true),
                                       overfull,
                                       "not a picture"};
        for (const std::string& picture : refused) {
            EXPECT_EQ(pdf.addPage("p.png",
                                  reinterpret_cast<const unsigned char*>(picture.data()),
                                  static_cast<int>(picture.size()),
                                  8,
                                  8,
                                  nullptr),
                      1);
        }
        // All four messages say page 1, because a refused picture does not count as a page.
        EXPECT_EQ(errors.messages(),
                  std::vector<std::string>(4,
                                           "Cannot write page 1 to " + gone.string() +
                                               ": its picture is not a PNG a PDF page can hold "
                                               "unchanged.\n"));
        errors.clear();
        const std::string png = fixtures::palettePng(8, 8, 2, true);
        // A good page is still taken after the refusals. Without it close would fail for want of
        // pages and not for the removed folder.
        EXPECT_EQ(pdf.addPage("p.png",
                              reinterpret_cast<const unsigned char*>(png.data()),
                              static_cast<int>(png.size()),
                              8,
                              8,
                              nullptr),
                  0);
        fs::remove_all(folder);
        EXPECT_EQ(pdf.close(), 1);
    }
    // Compared after the outputter is destroyed, so a second message from its destructor would be
    // noticed too.
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot write " + gone.string() +
                                       ": No such file or directory\n"});
    EXPECT_FALSE(fs::exists(folder));

    errors.clear();
    const fs::path earlier = dir.file("book.pdf");
    fixtures::writeFile(earlier, "earlier book");
    {
        PdfOutputter pdf(earlier.u16string(), {});
        EXPECT_EQ(pdf.close(), 1);
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Error: No pages were generated!\n"});
    EXPECT_EQ(fixtures::readFile(earlier), "earlier book");
    // The folder of the first half is gone, so a second item here could only be a leftover of the
    // failed book.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(PdfOutputter, WritesTextsBeyondPrintableAsciiAsUtf16AndKeepsAsciiAsItIs)
{
    if (!installed("mutool")) {
        GTEST_SKIP() << "mutool is not installed";
    }
    fixtures::TempDir dir;
    const fs::path path = dir.file("book.pdf");
    {
        PdfOutputter pdf(path.u16string(), {});
        const std::string png = fixtures::palettePng(8, 8, 2, true);
        ASSERT_EQ(pdf.addPage("p.png",
                              reinterpret_cast<const unsigned char*>(png.data()),
                              static_cast<int>(png.size()),
                              8,
                              8,
                              nullptr),
                  0);
        // U+FFFD is where a reader's text had an undecodable byte; PDFDocEncoding has no byte
        // for it, nor for CJK, and U+00E9 has one that readers read differently.
        pdf.setContents({{u"A\uFFFDB", 0, 1}, {u"\u65E5\u672C", 0, 1}, {u"caf\u00E9", 0, 1}});
        pdf.finish(nullptr, 0, u"Plain Author", u"Title \uFFFD", u"", u"");
        ASSERT_EQ(pdf.close(), 0);
    }
    const auto info = fixtures::runCommand("mutool show '" + path.string() + "' trailer/Info");
    EXPECT_NE(info.output.find("/Author (Plain Author)"), std::string::npos) << info.output;
    // Without a language, English.
    EXPECT_EQ(fixtures::runCommand("mutool show '" + path.string() + "' trailer/Root/Lang").output,
              "(en)\n");
    // FEFF is the byte order mark of UTF-16 with the high byte first; then 0054 is "T", and the
    // final FFFD shows that the replacement character is kept.
    EXPECT_NE(info.output.find("/Title <FEFF005400690074006C00650020FFFD>"), std::string::npos)
        << info.output;
    const auto outline = fixtures::runCommand("mutool show '" + path.string() + "' outline");
    // The literal is split before B because B is a hex digit and would be read as part of the \xBD
    // escape. Three entries for one page stay three outline entries.
    EXPECT_EQ(outline.output,
              "|\t\"A\xEF\xBF\xBD"
              "B\"\t#page=1&view=Fit\n"
              "|\t\"\xE6\x97\xA5\xE6\x9C\xAC\"\t#page=1&view=Fit\n"
              "|\t\"caf\xC3\xA9\"\t#page=1&view=Fit\n");
}
