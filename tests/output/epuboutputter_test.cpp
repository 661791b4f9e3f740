/*
 * Writes small EPUB books with EpubOutputter and reads them back with minizip to check their
 * entries, metadata, navigation and behaviour on failure. A BookPlan describes a book, and
 * writeBook turns it into calls in a fixed order: words before their page, the pages, the
 * contents, finish, then close, whose result it returns. After that, entry fetches single files
 * from the finished archive for comparison.
 */
#include "output/epuboutputter.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "tests/fixtures/bookfixtures.h"
#include "tests/fixtures/testsupport.h"

namespace fs = std::filesystem;

namespace {

// The entries of a ZIP in archive order as (name, bytes).
std::vector<std::pair<std::string, std::string>> entriesOf(const fs::path& path)
{
    std::vector<std::pair<std::string, std::string>> entries;
    unzFile zip = unzOpen(path.string().c_str());
    if (zip == nullptr) {
        return entries;
    }
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info info{};
        char name[256] = {};
        unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        // minizip compares the checksum on closing, after the entry was read to its end, so this
        // checks the bytes as well.
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK);
        entries.emplace_back(name, bytes);
    }
    unzClose(zip);
    return entries;
}

// Reads the archive anew on each call and returns the first entry of that name. An absent name, or
// an archive that does not open, is a non-fatal failure: the test goes on with an empty string.
std::string entry(const fs::path& path, const std::string& name)
{
    for (const auto& [entryName, bytes] : entriesOf(path)) {
        if (entryName == name) {
            return bytes;
        }
    }
    ADD_FAILURE() << name << " is not in " << path;
    return {};
}

// The defaults give three pages, no language, and an empty table of contents that is still handed
// over. With setContents false the outputter is not given a table at all, which is a different
// case. Pages 1 and 3 share a size and page 2 differs.
struct BookPlan
{
    std::vector<std::pair<int, int>> sizes = {{40, 30}, {24, 50}, {40, 30}};
    std::vector<ContentsEntry> contents;
    bool setContents = true;
    std::u16string title = u"A & <B>";
    std::u16string author = u"Ann \"Lee\"";
    bool rightToLeft = false;
    std::string language;
    std::vector<PlacedWord> words; // the first page's
};

std::int32_t writeBook(const fs::path& path, const BookPlan& plan)
{
    OutputOptions options;
    options.rightToLeft = plan.rightToLeft;
    options.language = plan.language;
    EpubOutputter book(path.u16string(), options);
    for (std::size_t i = 0; i < plan.sizes.size(); ++i) {
        const auto [w, h] = plan.sizes[i];
        const std::string png = fixtures::palettePng(w, h, 4 + static_cast<int>(i), false);
        // The words must be set before the addPage call they belong to; they go with the page
        // added next.
        if (i == 0) {
            book.setPageWords(plan.words);
        }
        // Page 2 alone carries a label, so it is the one entry that contents made from labels can
        // show.
        EXPECT_EQ(book.addPage("page.png",
                               reinterpret_cast<const unsigned char*>(png.data()),
                               static_cast<std::int32_t>(png.size()),
                               w,
                               h,
                               i == 1 ? u"Label" : nullptr),
                  0);
    }
    if (plan.setContents) {
        book.setContents(plan.contents);
    }
    // The control character in the subject has to vanish: the package is expected to say just
    // Comics.
    book.finish(nullptr, 0, plan.author, plan.title, u"Comics\u0001", u"P\u00E9 Press");
    return book.close();
}

// Sets SOURCE_DATE_EPOCH for one test.
struct FixedDate
{
    // 86400 seconds after the epoch is 1970-01-02T00:00:00Z, the modified date expected in the
    // package. Without a fixed date, two writes of one book could differ by their time. The
    // destructor clears the variable even when an ASSERT leaves the test early.
    FixedDate() { setenv("SOURCE_DATE_EPOCH", "86400", 1); }
    ~FixedDate() { unsetenv("SOURCE_DATE_EPOCH"); }
};

} // namespace

TEST(EpubOutputter, WritesABookThatEpubCheckAccepts)
{
    const std::string epubcheck = fixtures::epubcheckCommand();
    if (epubcheck.empty()) {
        GTEST_SKIP() << "epubcheck is not installed";
    }
    fixtures::TempDir dir;
    const fs::path path = dir.file("book.epub");
    BookPlan plan;
    plan.rightToLeft = true;
    plan.language = "pt-BR";
    plan.author = u"";
    plan.title = u"Tom & \"Jerry\" <3 \u0007\U0001F600";
    // The text layer's page, with a word that escapes and one turned down the right edge.
    plan.words = {{2, 3, 20, 10, u"Tom & <Jerry>"}, {32, 1, 40, 29, u"d\U0001F600", 90}};
    // The third entry jumps from level 1 to 3 and shares page 2 with the one before it, so the
    // levels have to be made nestable for the book to pass.
    plan.contents = {{u"One <1>", 0, 1},
                     {u"", 1, 2}, // an empty title still needs a link text
                     {u"Deep \u00E9", 3, 2},
                     {u"Two & more", 0, 3}};
    ASSERT_EQ(writeBook(path, plan), 0);
    const auto result = fixtures::runCommand(epubcheck + " '" + path.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    // epubcheck can end with status 0 and still have printed warnings, so its text is checked too.
    EXPECT_NE(result.output.find("No errors or warnings detected"), std::string::npos)
        << result.output;
}

TEST(EpubOutputter, StartsWithTheStoredMimetypeAndGivesTheSameFileForTheSameBook)
{
    const FixedDate date;
    fixtures::TempDir dir;
    ASSERT_EQ(writeBook(dir.file("a.epub"), {}), 0);
    ASSERT_EQ(writeBook(dir.file("b.epub"), {}), 0);
    BookPlan other;
    other.title = u"Another";
    ASSERT_EQ(writeBook(dir.file("c.epub"), other), 0);

    const std::string bytes = fixtures::readFile(dir.file("a.epub"));
    EXPECT_EQ(bytes, fixtures::readFile(dir.file("b.epub")));
    // Local header: method 0 (stored) at 8, no extra field (length at 28), then name and data.
    ASSERT_GT(bytes.size(), 58u);
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(bytes.substr(8, 2), std::string("\0\0", 2));
    // Two little-endian lengths: 8 for the name and 0 for the extra field. The explicit count of 4
    // keeps the NUL bytes.
    EXPECT_EQ(bytes.substr(26, 4), std::string("\x08\0\0\0", 4));
    EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");

    const std::string opf = entry(dir.file("a.epub"), "OEBPS/content.opf");
    for (const char* part : {"<dc:title>A &amp; &lt;B&gt;</dc:title>",
                             "<dc:creator>Ann &quot;Lee&quot;</dc:creator>",
                             "<dc:publisher>P\xC3\xA9 Press</dc:publisher>",
                             "<dc:subject>Comics</dc:subject>",
                             "<dc:language>en</dc:language>",
                             "<meta property=\"dcterms:modified\">1970-01-02T00:00:00Z</meta>",
                             "<meta property=\"rendition:layout\">pre-paginated</meta>",
                             "href=\"images/page0001.png\" media-type=\"image/png\" "
                             "properties=\"cover-image\"/>",
                             "page-progression-direction=\"ltr\""}) {
        EXPECT_NE(opf.find(part), std::string::npos) << part << "\n" << opf;
    }
    const auto identifier = [&](const fs::path& path) {
        const std::string text = entry(path, "OEBPS/content.opf");
        const std::size_t at = text.find("urn:uuid:");
        // "urn:uuid:" has 9 characters and a UUID has 36, together 45. A missing identifier gives
        // an empty string, which the size check below catches.
        return at == std::string::npos ? std::string() : text.substr(at, 45);
    };
    EXPECT_EQ(identifier(dir.file("a.epub")).size(), 45u);
    // The two books differ in title alone, so the identifier has to change with the title, while
    // a.epub and b.epub share theirs because the files are equal.
    EXPECT_NE(identifier(dir.file("a.epub")), identifier(dir.file("c.epub")));
    EXPECT_NE(entry(dir.file("a.epub"), "OEBPS/pages/page0002.xhtml")
                  .find("<meta name=\"viewport\" content=\"width=24, height=50\"/>"),
              std::string::npos);
}

TEST(EpubOutputter, NestsTheContentsAndFallsBackToThePageLabels)
{
    fixtures::TempDir dir;
    BookPlan nested;
    nested.contents = {{u"A", 0, 1}, {u"A.1", 1, 2}, {u"A.1.a", 2, 2}, {u"B", 0, 3}};
    BookPlan none;
    none.setContents = false;
    // The contents have three sources: the given table, the labels when no table was given, and
    // for an empty table one link to page 1 under the book's title. In that last case the label of
    // page 2 is not used.
    const std::tuple<const char*, BookPlan, std::string> cases[] = {
        {"nested",
         nested,
         "<ol>\n<li><a href=\"pages/page0001.xhtml\">A</a><ol>\n"
         "<li><a href=\"pages/page0002.xhtml\">A.1</a><ol>\n"
         "<li><a href=\"pages/page0002.xhtml\">A.1.a</a></li>\n</ol>\n</li>\n</ol>\n</li>\n"
         "<li><a href=\"pages/page0003.xhtml\">B</a></li>\n</ol>\n</nav>"},
        {"labels",
         none,
         "<ol>\n<li><a href=\"pages/page0002.xhtml\">Label</a></li>\n</ol>\n</nav>"},
        {"empty: the start",
         BookPlan{},
         "<ol>\n<li><a href=\"pages/page0001.xhtml\">A &amp; "
         "&lt;B&gt;</a></li>\n</ol>\n</nav>"},
    };
    for (const auto& [what, plan, expected] : cases) {
        SCOPED_TRACE(what);
        const fs::path path = dir.file(std::string(what) + ".epub");
        ASSERT_EQ(writeBook(path, plan), 0);
        const std::string nav = entry(path, "OEBPS/nav.xhtml");
        const std::size_t toc = nav.find("<h1>Contents</h1>\n");
        ASSERT_NE(toc, std::string::npos);
        // 18 is the length of the heading with its line break: 4 + 8 + 5 + 1. The comparison
        // starts right after it, where the list must begin.
        EXPECT_EQ(nav.substr(toc + 18, expected.size()), expected);
        const std::string ncx = entry(path, "OEBPS/toc.ncx");
        EXPECT_NE(ncx.find("</navPoint>\n</navMap>"), std::string::npos) << ncx;
    }
}

TEST(EpubOutputter, NamesItsLanguageEverywhereAndMarksTheCoverAndTheStartOfText)
{
    fixtures::TempDir dir;
    BookPlan onePage;
    onePage.sizes = {{20, 20}};
    onePage.language = "pt-BR";
    onePage.author = u"";
    // The last field is the page where the text starts. It is page 2, after the cover, unless the
    // book has one page, which is then both cover and start.
    const std::tuple<const char*, BookPlan, std::string, std::string> cases[] = {
        {"no language: English", BookPlan{}, "en", "page0002"},
        {"one page, in Portuguese", onePage, "pt-BR", "page0001"},
    };
    for (const auto& [what, plan, language, start] : cases) {
        SCOPED_TRACE(what);
        const fs::path path = dir.file(std::string(what) + ".epub");
        ASSERT_EQ(writeBook(path, plan), 0);
        const std::string opf = entry(path, "OEBPS/content.opf");
        EXPECT_NE(opf.find("unique-identifier=\"bookid\" xml:lang=\"" + language + "\">"),
                  std::string::npos)
            << opf;
        EXPECT_NE(opf.find("<dc:language>" + language + "</dc:language>"), std::string::npos);
        // A book without an author has no creator at all.
        EXPECT_EQ(opf.find("<dc:creator>") == std::string::npos, plan.author.empty());
        const std::string lang = "xml:lang=\"" + language + "\" lang=\"" + language + "\"";
        EXPECT_NE(entry(path, "OEBPS/pages/page0001.xhtml").find(lang), std::string::npos);
        const std::string nav = entry(path, "OEBPS/nav.xhtml");
        EXPECT_NE(nav.find(lang), std::string::npos);
        const std::string landmarks =
            "<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n"
            "<h2>Landmarks</h2>\n<ol>\n"
            "<li><a epub:type=\"cover\" href=\"pages/page0001.xhtml\">Cover</a></li>\n"
            "<li><a epub:type=\"bodymatter\" href=\"pages/" +
            start + ".xhtml\">Start</a></li>\n</ol>\n</nav>\n";
        EXPECT_NE(nav.find(landmarks), std::string::npos) << nav;
    }
}

TEST(EpubOutputter, FailsWithTheReasonAndLeavesNothingBehind)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // The folder goes away while the book is written.
    const fs::path folder = dir.file("gone");
    fs::create_directory(folder);
    const fs::path gone = folder / "book.epub";
    {
        EpubOutputter book(gone.u16string(), {});
        const std::string png = fixtures::palettePng(8, 8, 2, true);
        book.addPage("p.png",
                     reinterpret_cast<const unsigned char*>(png.data()),
                     static_cast<int>(png.size()),
                     8,
                     8,
                     nullptr);
        // With the folder gone, close cannot put the book in place, and the message ends with the
        // system's reason.
        fs::remove_all(folder);
        EXPECT_NE(book.close(), 0);
    }
    // Compared after the inner scope has ended, so the destructor must neither repeat the message
    // nor bring the folder back.
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot write " + gone.string() +
                                       ": No such file or directory\n"});
    EXPECT_FALSE(fs::exists(folder));

    errors.clear();
    const fs::path earlier = dir.file("book.epub");
    fixtures::writeFile(earlier, "earlier book");
    {
        EpubOutputter book(earlier.u16string(), {});
        // Closing without a page returns 1 and must not touch the file already there.
        EXPECT_EQ(book.close(), 1);
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Error: No pages were generated!\n"});
    EXPECT_EQ(fixtures::readFile(earlier), "earlier book");
    // The folder "gone" was removed above, so the one item left must be book.epub; a leftover
    // temporary file would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}
