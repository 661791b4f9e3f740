/*
 * Writes comic archives through ZipOutputter and checks them from their entries to the last byte
 * of the archive comment. readZip takes an archive apart with minizip, while commentOf and the
 * byte comparisons work on the raw file, which shows the order of records and a comment of any
 * length. twoPageBook writes the same two pages under changing options, contents and titles, so
 * that two books can be compared. Pages go in first, then contents and texts where a test has
 * them, and close puts the book at its path.
 */
#include "output/zipoutputter.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "tests/fixtures/bookfixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

struct Entry
{
    std::string name;
    std::string bytes;
    unsigned long dosDate;
    int method;
};

struct ZipContents
{
    std::vector<Entry> entries;
    std::string comment;
};

// An archive that does not open fails the test and comes back as empty contents, so callers assert
// the number of entries before they index them.
ZipContents readZip(const std::filesystem::path& path)
{
    ZipContents contents;
    unzFile zip = unzOpen(path.string().c_str());
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr) {
        return contents;
    }
    // minizip ends the text only when it fits: the last byte stays the end of a longer one.
    char comment[256] = {};
    unzGetGlobalComment(zip, comment, sizeof comment - 1);
    contents.comment = comment;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info info{};
        char name[256] = {};
        unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // The buffer has the full unpacked size because minizip compares the CRC on closing only
        // when the entry was read to its end; after a shorter read a damaged entry would pass.
        std::string bytes(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK); // checks the CRC
        contents.entries.push_back(
            {name, bytes, info.dosDate, static_cast<int>(info.compression_method)});
    }
    unzClose(zip);
    return contents;
}

} // namespace

TEST(ZipOutputter, WritesNamedDeflatedEntriesWithZeroTimesAndTheComment)
{
    fixtures::TempDir dir;
    const auto path = dir.file("book.cbz");
    {
        OutputOptions options;
        // This leaves out ComicInfo.xml and the book texts, so the archive has the three pages
        // alone and the plain comment.
        options.writeMetadata = false;
        ZipOutputter zip(platform::fromUtf8(path.string()), options);
        const std::string pages[] = {"first page", "second", std::string(5000, 'z')};
        for (int i = 0; i < 3; ++i) {
            const std::string name = "page000" + std::to_string(i) + ".png";
            EXPECT_EQ(zip.addPage(name.c_str(),
                                  reinterpret_cast<const unsigned char*>(pages[i].data()),
                                  static_cast<std::int32_t>(pages[i].size()),
                                  584,
                                  754,
                                  nullptr),
                      0);
        }
        EXPECT_FALSE(std::filesystem::exists(path)); // nothing at the path before close
        EXPECT_EQ(zip.close(), 0);
    }
    const ZipContents contents = readZip(path);
    EXPECT_EQ(contents.comment, "Generated From Tavrin");
    ASSERT_EQ(contents.entries.size(), 3u);
    const char* names[] = {"page0000.png", "page0001.png", "page0002.png"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(contents.entries[i].name, names[i]);
        // With zero times the entry does not depend on the clock. The method is the same for all
        // three, so even the 6-byte page is deflated and not stored.
        EXPECT_EQ(contents.entries[i].dosDate, 0u);
        EXPECT_EQ(contents.entries[i].method, Z_DEFLATED);
    }
    EXPECT_EQ(contents.entries[2].bytes, std::string(5000, 'z'));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Destruction without close abandons the book. A page is added first so that there is something to
// throw away, and neither the path nor the folder may show a trace of it.
TEST(ZipOutputter, WithoutCloseLeavesTheEarlierFileAndNoPartialOne)
{
    fixtures::TempDir dir;
    const auto path = dir.file("book.zip");
    fixtures::writeFile(path, "earlier book");
    {
        ZipOutputter zip(platform::fromUtf8(path.string()));
        zip.addPage("page0000.png", reinterpret_cast<const unsigned char*>("x"), 1, 1, 1, nullptr);
    }
    EXPECT_EQ(fixtures::readFile(path), "earlier book");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ZipOutputter, ArchiveThatCannotBeMadeFailsWithTheReasonAndTheLibraryCode)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const auto path = dir.file("missing/book.cbz");
    ZipOutputter zip(platform::fromUtf8(path.string()));
    // The folder "missing" is never made, so the archive cannot be created. The result of addPage
    // is not checked here: the failure is asked of close, and the message must appear once
    // although both calls were made.
    zip.addPage("page0000.png", reinterpret_cast<const unsigned char*>("x"), 1, 1, 1, nullptr);
    EXPECT_EQ(zip.close(), UNZ_PARAMERROR); // -102, as zipClose gives it
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot write " + path.string() +
                                       ": No such file or directory\n"});
}

TEST(ZipOutputter, ClosingWithoutPagesFailsAndKeepsTheEarlierFile)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const auto path = dir.file("book.cbz");
    fixtures::writeFile(path, "earlier book");
    {
        ZipOutputter zip(platform::fromUtf8(path.string()));
        // An empty book gives 1 and its own message, unlike the minizip code for an archive that
        // cannot be made.
        EXPECT_EQ(zip.close(), 1);
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Error: No pages were generated!\n"});
    EXPECT_EQ(fixtures::readFile(path), "earlier book");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

namespace {

void twoPageBookAt(const std::filesystem::path& path,
                   const OutputOptions& options,
                   const std::vector<ContentsEntry>* contents,
                   std::u16string_view title);

// Writes a two-page CBZ: the book's bytes.
std::string twoPageBook(const fixtures::TempDir& dir,
                        const OutputOptions& options,
                        const std::vector<ContentsEntry>* contents,
                        std::u16string_view title)
{
    // Two names let one test write a book with metadata and one without into the same folder and
    // later open with.cbz again by name.
    const auto path = dir.file(options.writeMetadata ? "with.cbz" : "without.cbz");
    twoPageBookAt(path, options, contents, title);
    return fixtures::readFile(path);
}

void twoPageBookAt(const std::filesystem::path& path,
                   const OutputOptions& options,
                   const std::vector<ContentsEntry>* contents,
                   std::u16string_view title)
{
    {
        ZipOutputter zip(platform::fromUtf8(path.string()), options);
        const std::string pages[] = {"first page", std::string(3000, 'p')};
        const char16_t* labels[] = {u"Start", u"Two & <Three>"};
        for (int i = 0; i < 2; ++i) {
            const std::string name = "page000" + std::to_string(i) + ".png";
            EXPECT_EQ(zip.addPage(name.c_str(),
                                  reinterpret_cast<const unsigned char*>(pages[i].data()),
                                  static_cast<std::int32_t>(pages[i].size()),
                                  584,
                                  754,
                                  labels[i]),
                      0);
        }
        if (contents != nullptr) {
            zip.setContents(*contents);
        }
        // The quotes in the author have to be escaped in XML and in JSON, each in its own way. The
        // last text is empty and must leave neither an element nor a key behind.
        zip.finish(nullptr, 0, u"Ann \"Lee\"", title, u"Comics", u"");
        EXPECT_EQ(zip.close(), 0);
    }
}

// The archive comment: what follows the end record.
std::string commentOf(const std::string& bytes)
{
    // The search runs from the end because the end record is the last record of the archive. Its
    // fixed part is 22 bytes long and the comment follows. If there is no such record, the text
    // returned matches no expected comment and names the reason.
    const std::size_t end = bytes.rfind("PK\x05\x06");
    return end == std::string::npos ? std::string("no end record") : bytes.substr(end + 22);
}

} // namespace

TEST(ZipOutputter, AddsComicInfoLastAndLeavesThePageEntriesAsTheyWere)
{
    fixtures::TempDir dir;
    OutputOptions with;
    with.rightToLeft = true;
    // A copy that differs in writeMetadata alone, so a change in the page entries could come from
    // nothing else.
    OutputOptions without = with;
    without.writeMetadata = false;
    // Pages count from 1 here and images from 0 in ComicInfo. Cover goes to image 0 and "Part <1>"
    // to image 1. "Same page" is dropped because image 1 already has its bookmark, and "Beyond"
    // because the book has no page 7. The page labels are not used when there are contents.
    const std::vector<ContentsEntry> contents = {
        {u"Cover", 0, 1}, {u"Part <1>", 0, 2}, {u"Same page", 1, 2}, {u"Beyond", 1, 7}};
    const std::string withBytes = twoPageBook(dir, with, &contents, u"A & B");
    const std::string withoutBytes = twoPageBook(dir, without, &contents, u"A & B");

    // The pages' local entries are the same bytes; then one has ComicInfo where the other's
    // central directory starts.
    const std::size_t info = withBytes.find("ComicInfo.xml");
    ASSERT_NE(info, std::string::npos);
    // The first match is the name in the entry's local header, since the central directory comes
    // after all entries. The signature stands before the name, so searching backwards gives the
    // offset where this entry starts.
    const std::size_t header = withBytes.rfind("PK\x03\x04", info);
    EXPECT_EQ(withBytes.substr(0, header), withoutBytes.substr(0, header));
    EXPECT_EQ(withoutBytes.substr(header, 4), "PK\x01\x02");

    const auto entries = readZip(dir.file("with.cbz")).entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].name, "ComicInfo.xml");
    EXPECT_EQ(entries[2].bytes,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "  <Title>A &amp; B</Title>\n"
              "  <Writer>Ann &quot;Lee&quot;</Writer>\n"
              "  <Genre>Comics</Genre>\n"
              "  <PageCount>2</PageCount>\n"
              "  <LanguageISO>en</LanguageISO>\n"
              "  <Manga>YesAndRightToLeft</Manga>\n"
              "  <Pages>\n"
              "    <Page Image=\"0\" Bookmark=\"Cover\"/>\n"
              "    <Page Image=\"1\" Bookmark=\"Part &lt;1&gt;\"/>\n"
              "  </Pages>\n"
              "</ComicInfo>\n");
}

TEST(ZipOutputter, TakesTheBookmarksFromThePageLabelsWithoutContents)
{
    fixtures::TempDir dir;
    twoPageBook(dir, OutputOptions{}, nullptr, u"");
    const auto entries = readZip(dir.file("with.cbz")).entries;
    ASSERT_EQ(entries.size(), 3u);
    // Each label becomes the bookmark of its own page. The empty title leaves no Title element,
    // and a book not marked right to left has no Manga element.
    EXPECT_EQ(entries[2].bytes,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "  <Writer>Ann &quot;Lee&quot;</Writer>\n"
              "  <Genre>Comics</Genre>\n"
              "  <PageCount>2</PageCount>\n"
              "  <LanguageISO>en</LanguageISO>\n"
              "  <Pages>\n"
              "    <Page Image=\"0\" Bookmark=\"Start\"/>\n"
              "    <Page Image=\"1\" Bookmark=\"Two &amp; &lt;Three&gt;\"/>\n"
              "  </Pages>\n"
              "</ComicInfo>\n");
}

TEST(ZipOutputter, CarriesTheBookTextsAsComicBookInfoInTheArchiveComment)
{
    fixtures::TempDir dir;
    OutputOptions options;
    options.language = "ja";
    const std::vector<ContentsEntry> contents = {
        {u"Cover", 0, 1}, {u"Part \"1\" \\ <2>", 0, 2}, {u"Same page", 1, 2}, {u"Beyond", 1, 7}};
    const std::string bytes = twoPageBook(dir, options, &contents, u"A & B");
    // The comment lists all four entries, where ComicInfo keeps one for each page. Depth 1 is
    // indented by two spaces, and page 7 is brought back to the last page, 2. JSON needs the
    // quotes and the backslash escaped, while & and < stay as they are.
    EXPECT_EQ(
        commentOf(bytes),
        "{\"appID\":\"Tavrin\",\"ComicBookInfo/1.0\":{\"title\":\"A & B\",\"genre\":\"Comics\","
        "\"language\":\"ja\",\"credits\":[{\"person\":\"Ann \\\"Lee\\\"\",\"role\":\"Writer\","
        "\"primary\":true}],\"comments\":\"Contents\\nCover (page 1)\\nPart \\\"1\\\" \\\\ "
        "<2> (page 2)\\n  Same page (page 2)\\n  Beyond (page 2)\"}}");
    // Without the book information, today's comment.
    OutputOptions without = options;
    without.writeMetadata = false;
    // This book goes to without.cbz, so with.cbz still has the book information when ebook-meta
    // reads it below.
    EXPECT_EQ(commentOf(twoPageBook(dir, without, &contents, u"A & B")), "Generated From Tavrin");

    if (fixtures::runCommand("command -v ebook-meta").status == 0) {
        const auto meta =
            fixtures::runCommand("ebook-meta '" + dir.file("with.cbz").string() + "'");
        for (const char* line : {"Title               : A & B",
                                 "Author(s)           : Ann \"Lee\"",
                                 "Comments            : Contents\nCover (page 1)"}) {
            EXPECT_NE(meta.output.find(line), std::string::npos) << line << "\n" << meta.output;
        }
    }
}

TEST(ZipOutputter, KeepsTheCommentWithinWhatAZipCommentHolds)
{
    // Long texts and contents of a megabyte: as many entries as 65,535 bytes hold.
    fixtures::TempDir dir;
    // Each title takes 200 bytes in UTF-8, so 10,000 of them come to about thirty times the limit.
    std::vector<ContentsEntry> contents;
    for (int i = 0; i < 10'000; ++i) {
        contents.push_back({std::u16string(100, u'\u00E9'), i % 3, 1});
    }
    const auto path = dir.file("long.cbz");
    {
        ZipOutputter zip(platform::fromUtf8(path.string()));
        zip.addPage("page0000.png", reinterpret_cast<const unsigned char*>("x"), 1, 1, 1, nullptr);
        zip.setContents(contents);
        // An escaped quote takes two bytes, so each text would need 40,000 and two would already
        // pass the limit. Four texts cut to 12,000 bytes take 48,000 and leave about 17,000 for
        // the contents.
        const std::u16string huge(20'000, u'"');
        zip.finish(nullptr, 0, huge, huge, huge, huge);
        ASSERT_EQ(zip.close(), 0);
    }
    // Taken from the raw bytes because readZip keeps at most 255 bytes of a comment.
    const std::string comment = commentOf(fixtures::readFile(path));
    EXPECT_LE(comment.size(), 65'535u);
    // A contents line is 211 to 215 bytes long with its escaped line break, so stopping at the
    // last whole one wastes far less than the 5,535 bytes allowed here.
    EXPECT_GT(comment.size(), 60'000u);
    // The cut falls after a whole contents line, and the string and both objects are still closed
    // behind it.
    EXPECT_EQ(comment.substr(comment.size() - 11), "(page 1)\"}}");
    // Each text is cut after whole escapes: 6,000 escaped quotes in 12,000 bytes.
    std::string quotes;
    for (int i = 0; i < 6000; ++i) {
        quotes += "\\\"";
    }
    // A cut inside an escape would leave a backslash that swallows the closing quote, and the
    // publisher key would no longer be read as a key.
    EXPECT_NE(comment.find("{\"title\":\"" + quotes + "\",\"publisher\""), std::string::npos);
    EXPECT_EQ(readZip(path).entries.size(), 2u);
}
