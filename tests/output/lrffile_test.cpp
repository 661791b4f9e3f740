/*
 * Checks the LRF file as bytes on disk, and the outputter that collects pages and writes the file
 * on close(). The helpers read little-endian fields and build small real PNGs. The layout tests
 * walk the file from header through compressed info, thumbnail and objects to the index, using
 * values read from one part to locate the next. The outputter tests follow the order addPage,
 * finish, close and check that a failed or abandoned job leaves an earlier file as it was. The
 * last test hands a finished book to external tools and is skipped without them.
 */
#include "output/lrf/lrffile.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include "output/docoutputter.h"
#include "output/lrf/lrfoutputter.h"
#include "tests/fixtures/testsupport.h"

namespace fs = std::filesystem;

namespace {

std::uint32_t le16(const std::string& file, std::size_t at)
{
    // The casts matter where char is signed: a byte such as E4 would otherwise widen to a negative
    // number and set the upper bits. at() throws when a wrong offset points past the file.
    return static_cast<unsigned char>(file.at(at)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(file.at(at + 1))) << 8;
}

std::uint32_t le32(const std::string& file, std::size_t at)
{
    return le16(file, at) | le16(file, at + 2) << 16;
}

std::string bytesOf(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The UTF-16LE text after the byte order mark of an Info block.
std::u16string infoText(const std::string& block)
{
    EXPECT_EQ(block.substr(0, 2), "\xFF\xFE");
    std::u16string text;
    // A trailing odd byte would be passed over here, so a caller who cares must check the block's
    // size itself.
    for (std::size_t i = 2; i + 1 < block.size(); i += 2) {
        text += static_cast<char16_t>(le16(block, i));
    }
    return text;
}

void putBe32(std::string& out, std::uint32_t value)
{
    // PNG stores its numbers with the high byte first, unlike the little-endian LRF fields read
    // above.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

void pngChunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, while the checksum below covers the type and the data;
    // mixing up the two makes the chunk invalid for a PNG reader.
    putBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    putBe32(out,
            static_cast<std::uint32_t>(crc32(
                0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A grey PNG with diagonal stripes, so that a reader has a real picture to decode.
std::string greyPng(int width, int height)
{
    std::string rows;
    for (int y = 0; y < height; ++y) {
        rows += '\0'; // no filter
        for (int x = 0; x < width; ++x) {
            // Stripes are 16 pixels wide along x + y: 0 to 15 gives FF, 16 to 31 gives 20, and
            // then FF again.
            rows += static_cast<char>(((x + y) / 16) % 2 == 0 ? 0xFF : 0x20);
        }
    }
    // size goes in as the room available and comes back as the bytes used, so the buffer has to be
    // cut to it afterwards; otherwise the IDAT chunk would carry trailing zeros.
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()),
             &size,
             reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(size);
    std::string header;
    putBe32(header, static_cast<std::uint32_t>(width));
    putBe32(header, static_cast<std::uint32_t>(height));
    // The explicit length is needed because the text holds zero bytes, at the first of which a
    // plain literal would end.
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    std::string png = "\x89PNG\r\n\x1A\n";
    pngChunk(png, "IHDR", header);
    pngChunk(png, "IDAT", packed);
    pngChunk(png, "IEND", "");
    return png;
}

std::int32_t addPng(DocOutputter& out,
                    const char* name,
                    const std::string& png,
                    int w,
                    int h,
                    const char16_t* label = nullptr)
{
    // Width and height are passed apart from the PNG, so a test can claim a size that the picture
    // does not have.
    return out.addPage(name,
                       reinterpret_cast<const unsigned char*>(png.data()),
                       static_cast<std::int32_t>(png.size()),
                       w,
                       h,
                       label);
}

std::size_t entries(const fs::path& dir)
{
    // Counts whatever lies in the directory, so a temporary file left beside the book shows up as
    // well.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// Not an image: the thumbnail is expected in the file byte for byte, and its 16 bytes keep the
// offsets easy to follow.
const std::string thumbnail16 = "0123456789abcdef";

} // namespace

TEST(LrfFile, LaysOutHeaderInfoThumbnailObjectsAndIndex)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const fs::path path = dir.file("book.lrf");
    // The header and index checks below expect ids from 50, so the counter is set before the
    // outputter exists.
    nextObjectId = 50;
    auto outputter = createDocOutputter(path.u16string());
    // The factory must have chosen the LRF outputter from the .lrf path; the static_cast further
    // down relies on this check.
    ASSERT_NE(dynamic_cast<LrfOutputter*>(outputter.get()), nullptr);
    const std::string page = greyPng(584, 754);
    ASSERT_EQ(addPng(*outputter, "page0000.png", page, 584, 754), 0);
    ASSERT_EQ(addPng(*outputter, "page0001.png", page, 584, 754, u"Second Page"), 0);
    outputter->finish(reinterpret_cast<const unsigned char*>(thumbnail16.data()),
                      16,
                      u"An Author",
                      u"A Title",
                      u"A Category",
                      u"A Publisher");
    ASSERT_EQ(outputter->close(), 0);
    EXPECT_TRUE(errors.messages().empty());
    const LrfBook& book = static_cast<LrfOutputter&>(*outputter).lrfBook();

    const std::string file = fixtures::readFile(path);
    // The field counts the four-byte unpacked size plus the Z bytes of zlib data. The info
    // therefore starts at 0x54, its zlib data at 0x58, and the thumbnail at 0x54 + stored.
    const std::uint32_t stored = le16(file, 0x4C); // 4 + Z
    // Adding 15 before dividing rounds up to a multiple of 16. If stored were 300, the thumbnail
    // would end at 84 + 300 + 16 = 400, which stays; an end at 401 would move to 416.
    const std::uint32_t objectsAt = (0x54 + stored + 16 + 15) / 16 * 16;
    const std::uint32_t indexAt = le32(file, 0x18);
    // Starts from zeros and compares the whole header at once, so a stray value in a field not set
    // here fails too.
    std::string header(84, '\0');
    header.replace(0, 6, std::string("L\0R\0F\0", 6));
    header.replace(0x08, 4, std::string("\xE7\x03\x30\x00", 4));
    header.replace(0x0C, 4, std::string("\x32\0\0\0", 4)); // BookRoot 50
    header[0x10] = 21;
    // The three fields copied from the file depend on how well the info compresses, so they cannot
    // be written down in advance. The checks after the comparison test them by following them to
    // what they describe.
    header.replace(0x18, 4, file.substr(0x18, 4));
    header[0x24] = 1;
    header.replace(0x26, 2, "\xE4\x05");
    header.replace(0x2A, 5, "\x48\x02\xF2\x02\x18");
    header.replace(0x44, 4, std::string("\x33\0\0\0", 4)); // TocObject 51
    header.replace(0x48, 4, file.substr(0x48, 4));
    header.replace(0x4C, 2, file.substr(0x4C, 2));
    header.replace(0x4E, 6, std::string("\x12\0\x10\0\0\0", 6));
    EXPECT_EQ(file.substr(0, 84), header);
    EXPECT_EQ(indexAt % 16, 0u);
    // Index entries take 16 bytes each, so the second one starts 16 bytes into the index.
    EXPECT_EQ(le32(file, 0x48), indexAt + 16); // the TocObject is the second object
    // The index closes the file, with nothing after its 21 entries.
    EXPECT_EQ(file.size(), indexAt + 21 * 16);

    const std::string info = bytesOf(book.info->bytes);
    EXPECT_EQ(le32(file, 0x54), info.size());
    std::string unpacked(info.size(), '\0');
    uLongf unpackedSize = static_cast<uLongf>(unpacked.size());
    // Also proves the stored length: a value that is too short would cut the zlib stream, and
    // uncompress would not return Z_OK.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()),
                         &unpackedSize,
                         reinterpret_cast<const Bytef*>(file.data() + 0x58),
                         stored - 4),
              Z_OK);
    EXPECT_EQ(unpacked, info);
    // Book id and creation date come from the clock, so they are taken from the book; the other
    // texts are fixed. Label, Classification and FreeText stay as empty elements.
    EXPECT_EQ(
        infoText(unpacked),
        u"<?xml version=\"1.0\" ?>\r\n<Info version=\"1.0\" >\r\n<BookInfo>\r\n"
        u"<Title>A Title</Title>\r\n<Author>An Author</Author>\r\n<BookID>" +
            book.bookId +
            u"</BookID>\r\n<Publisher>A Publisher</Publisher>\r\n<Label></Label>\r\n"
            u"<Category>A Category</Category>\r\n<Classification></Classification>\r\n"
            u"<FreeText></FreeText>\r\n</BookInfo>\r\n<DocInfo>\r\n<Language>en</Language>\r\n"
            u"<Creator>Tavrin by Orlem</Creator>\r\n<CreationDate>" +
            book.creationDate +
            u"</CreationDate>\r\n<Producer>Tavrin 0.99</Producer>\r\n<Page>2</Page>\r\n"
            u"</DocInfo>\r\n</Info>\r\n");
    EXPECT_EQ(file.substr(0x54 + stored, 16), thumbnail16);
    // The gap between thumbnail and first object must hold zeros; it is empty when the thumbnail
    // already ends on a boundary.
    EXPECT_EQ(file.substr(0x54 + stored + 16, objectsAt - (0x54 + stored + 16)),
              std::string(objectsAt - (0x54 + stored + 16), '\0'));

    // Every index entry finds its object: consecutive from the first 16-byte boundary.
    std::uint32_t expectedOffset = objectsAt;
    for (std::uint32_t i = 0; i < 21; ++i) {
        SCOPED_TRACE(i);
        const std::size_t entry = indexAt + 16 * i;
        const std::uint32_t id = le32(file, entry);
        const std::uint32_t offset = le32(file, entry + 4);
        const std::uint32_t size = le32(file, entry + 8);
        EXPECT_EQ(id, 50 + i);
        // Objects lie end to end without padding, so an offset is the previous offset plus the
        // previous size. Only the first object is aligned.
        EXPECT_EQ(offset, expectedOffset);
        EXPECT_EQ(le32(file, entry + 12), 0u);
        EXPECT_EQ(le16(file, offset), 0xF500u);
        EXPECT_EQ(le32(file, offset + 2), id);
        // The size takes in the closing two-byte tag, so that tag sits at offset + size - 2.
        EXPECT_EQ(le16(file, offset + size - 2), 0xF501u);
        // Writing also records the place and size in the objects themselves, and these must agree
        // with the index.
        EXPECT_EQ(book.objects.objects[i]->offset, offset);
        EXPECT_EQ(book.objects.objects[i]->size, size);
        expectedOffset = offset + size;
    }
    // After the last object the file is padded to the next multiple of 16, where the index begins.
    EXPECT_EQ((expectedOffset + 15) / 16 * 16, indexAt);
}

TEST(LrfFile, PutsTheFirstObjectRightAfterAThumbnailEndingOnABoundary)
{
    fixtures::TempDir dir;
    const LrfBlock info = makeInfoBlock(u"T", u"A", u"TAVRIN000000000", u"P", u"C", u" d ", 0);
    LrfObjectList objects;
    appendObject(objects, newObject(0x1C));
    const fs::path probe = dir.file("probe.lrf");
    // A trial file without a thumbnail shows how long the compressed info is; the second file uses
    // the same info, so the length holds there too.
    ASSERT_EQ(writeLrfFile(probe.u16string(), objects, info, LrfBlock{}), 0);
    const std::uint32_t stored = le16(fixtures::readFile(probe), 0x4C);
    // Gives 17 to 32 bytes, so the thumbnail is never empty and always ends on a multiple of 16.
    // If 0x54 + stored were 389, the remainder 5 would give 27 bytes and an end at 416.
    const std::size_t thumbnailSize = 32 - (0x54 + stored) % 16;
    const LrfBlock thumbnail{std::vector<unsigned char>(thumbnailSize, 0xAB)};

    const fs::path path = dir.file("aligned.lrf");
    ASSERT_EQ(writeLrfFile(path.u16string(), objects, info, thumbnail), 0);
    const std::string file = fixtures::readFile(path);
    const std::size_t end = 0x54 + stored + thumbnailSize;
    EXPECT_EQ(end % 16, 0u);
    // An aligned end needs no padding; a writer that added a full 16 bytes here would be caught.
    // The list is reused, so this offset comes from the second write.
    EXPECT_EQ(objects.objects[0]->offset, end);
    EXPECT_EQ(file.substr(end, 2), std::string("\0\xF5", 2));
    EXPECT_EQ(le32(file, 0x48), 0x1536u); // no TocObject
}

TEST(LrfFile, EscapesBookTextsSoThatReadersParseThem)
{
    const std::u16string ampersands(255, u'&');
    std::u16string escaped;
    for (int i = 0; i < 255; ++i) {
        escaped += u"&amp;";
    }
    // Covers three rules: markup characters become entities, characters that XML 1.0 forbids and
    // lone surrogate halves become U+FFFD, and tabs and whole pairs pass. The 255 ampersands grow
    // to 1275 units and must arrive complete, unlike contents labels, which are cut.
    const std::tuple<const char*, std::u16string, std::u16string> cases[] = {
        {"ampersand", u"A & B", u"A &amp; B"},
        {"angle brackets", u"<b>x</b>", u"&lt;b&gt;x&lt;/b&gt;"},
        {"escaping is never cut", ampersands, escaped},
        {"controls XML cannot carry", u"a\u0001b\tc\u000Bd", u"a\uFFFDb\tc\uFFFDd"},
        {"a pair stays, a lone half does not",
         u"\U0001F600" + std::u16string(1, char16_t(0xD800)),
         u"\U0001F600\uFFFD"},
    };
    for (const auto& [what, text, expected] : cases) {
        SCOPED_TRACE(what);
        // The same text goes into four elements at once, so that an element which skips the
        // escaping is found.
        const std::string block =
            bytesOf(makeInfoBlock(text, text, u"id", text, text, u"date", 3).bytes);
        const std::u16string xml = infoText(block);
        for (const char16_t* element : {u"Title", u"Author", u"Publisher", u"Category"}) {
            const std::u16string name(element);
            EXPECT_NE(xml.find(u"<" + name + u">" + expected + u"</" + name + u">"),
                      std::u16string::npos);
        }
        // Two bytes for the byte order mark and two for each unit; this also rules out the odd
        // last byte that infoText would pass over.
        EXPECT_EQ(block.size(), 2 + 2 * xml.size());
    }
}

TEST(LrfFile, MakesBookIdAndCreationDateFromTheClock)
{
    const std::time_t before = std::time(nullptr);
    // Taken between two clock readings, because the second may change during the call; the id has
    // to lie within them.
    const std::string id = platform::toUtf8(makeBookId());
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(std::regex_match(id, std::regex("TAVRIN0[0-9a-f]{8}")));
    // Skips the seven characters of "TAVRIN0"; the eight hex digits left are the low 32 bits of
    // the time, hence the masks below.
    const auto seconds = static_cast<std::time_t>(std::stoul(id.substr(7), nullptr, 16));
    EXPECT_GE(seconds, before & 0xFFFFFFFF);
    EXPECT_LE(seconds, after & 0xFFFFFFFF);

    std::tm local{};
    localtime_r(&after, &local);
    char expected[32];
    std::snprintf(expected,
                  sizeof expected,
                  " %04d-%02d-%02d ",
                  local.tm_year + 1900,
                  local.tm_mon + 1,
                  local.tm_mday);
    EXPECT_EQ(platform::toUtf8(makeCreationDate()), expected);
}

TEST(LrfFile, TakesTheClockFromSourceDateEpoch)
{
    // 2001-09-09 01:46:40 UTC; nonsense falls back to the clock.
    ::setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    // 1000000000 is 3b9aca00 in hex, which follows the fixed "TAVRIN0".
    EXPECT_EQ(platform::toUtf8(makeBookId()), "TAVRIN03b9aca00");
    EXPECT_EQ(platform::toUtf8(makeCreationDate()), " 2001-09-09 ");
    ::setenv("SOURCE_DATE_EPOCH", "soon", 1);
    // The variable is removed after this check, since it would otherwise fix the clock for later
    // tests in the same process.
    EXPECT_NE(platform::toUtf8(makeBookId()), "TAVRIN03b9aca00");
    ::unsetenv("SOURCE_DATE_EPOCH");
}

TEST(LrfOutputter, ReportsAnUnwritablePathAndLeavesNoFile)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // The directory "missing" is not created, so opening a file in it must fail.
    const fs::path path = dir.file("missing") / "book.lrf";
    LrfOutputter outputter(path.u16string());
    // Adding a page still succeeds, since the path problem is first reported by close().
    ASSERT_EQ(addPng(outputter, "page0000.png", greyPng(8, 8), 8, 8), 0);
    outputter.finish(nullptr, 0, u"", u"", u"", u"");
    EXPECT_EQ(outputter.close(), -1);
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot write " + path.string() +
                                       ": No such file or directory\n"});
    // The directory is still empty, so the missing one was not created on the way either.
    EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(LrfOutputter, ClosingWithoutAcceptedPagesFailsAndKeepsTheEarlierFile)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const fs::path path = dir.file("book.lrf");
    // A width of 0 stands for adding no page. In the second case both messages must come in this
    // order: the refused page first, then the empty book.
    const std::tuple<const char*, int, std::vector<std::string>> cases[] = {
        {"no page", 0, {"Error: No pages were generated!\n"}},
        {"only a page too big",
         601,
         {"GIF is too big (601 x 754) > (600 x 800).\n", "Error: No pages were generated!\n"}},
    };
    for (const auto& [what, width, expected] : cases) {
        SCOPED_TRACE(what);
        errors.clear();
        fixtures::writeFile(path, "earlier");
        {
            LrfOutputter outputter(path.u16string());
            if (width > 0) {
                // The PNG is really 8 x 8; the claimed width of 601 is what gets the page refused.
                EXPECT_EQ(addPng(outputter, "page0000.png", greyPng(8, 8), width, 754), 1);
            }
            outputter.finish(nullptr, 0, u"", u"", u"", u"");
            EXPECT_EQ(outputter.close(), 1);
        }
        // Checked after the inner block, so the outputter's destructor has run and must not have
        // touched the file or left another beside it.
        EXPECT_EQ(errors.messages(), expected);
        EXPECT_EQ(fixtures::readFile(path), "earlier");
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

TEST(LrfOutputter, KeepsAnEarlierFileUnlessTheBookIsComplete)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const fs::path path = dir.file("book.lrf");
    const std::string page = greyPng(64, 64);
    fixtures::writeFile(path, "earlier");
    {
        // A cancelled job: pages, but never closed.
        LrfOutputter outputter(path.u16string());
        ASSERT_EQ(addPng(outputter, "page0000.png", page, 64, 64), 0);
    }
    EXPECT_EQ(fixtures::readFile(path), "earlier");
    {
        // A short write: the file may not grow past a few kilobytes.
        LrfOutputter outputter(path.u16string());
        // The larger picture is used here because the book must outgrow the 4096 bytes set below
        // for the write to fail.
        ASSERT_EQ(addPng(outputter, "page0000.png", greyPng(584, 754), 584, 754), 0);
        outputter.finish(nullptr, 0, u"", u"", u"", u"");
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that close() can report.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        const std::int32_t result = outputter.close();
        // The limit applies to the whole process, so it is lifted before any check that might
        // write output or return early.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(result, -1);
        const auto messages = errors.messages();
        ASSERT_EQ(messages.size(), 1u);
        // rfind with position 0 tests for a prefix; the rest of the message is left open.
        EXPECT_EQ(messages[0].rfind("Last position was: ", 0), 0u) << messages[0];
    }
    EXPECT_EQ(fixtures::readFile(path), "earlier");
    EXPECT_EQ(entries(dir.path()), 1u);
    {
        LrfOutputter outputter(path.u16string());
        ASSERT_EQ(addPng(outputter, "page0000.png", page, 64, 64), 0);
        outputter.finish(nullptr, 0, u"", u"", u"", u"");
        EXPECT_EQ(outputter.close(), 0);
    }
    // Shows the other side of the rule: a complete book does replace the earlier file, and the
    // directory still holds a single entry.
    EXPECT_EQ(fixtures::readFile(path).substr(0, 6), std::string("L\0R\0F\0", 6));
    EXPECT_EQ(entries(dir.path()), 1u);
}

// An independent reader: calibre's LRF tools, where they are installed.
TEST(LrfOutputter, WritesABookThatAnotherReaderOpens)
{
    // A non-zero status means that one of the two commands was not found.
    if (std::system(
            "command -v ebook-meta >/dev/null 2>&1 && command -v lrf2lrs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ebook-meta and lrf2lrs are not installed";
    }
    fixtures::TempDir dir;
    const fs::path path = dir.file("book.lrf");
    {
        // The contents check below expects Page 61 and Block 60 for the first page, which holds if
        // ids start at 50.
        nextObjectId = 50;
        LrfOutputter outputter(path.u16string());
        ASSERT_EQ(addPng(outputter, "page0000.png", greyPng(584, 754), 584, 754, u"Start"), 0);
        // Brings a non-ASCII letter and an ampersand into a contents label, and a picture smaller
        // than the page area.
        ASSERT_EQ(addPng(outputter, "page0001.png", greyPng(300, 400), 300, 400, u"Caf\u00E9 & Co"),
                  0);
        const std::string thumbnail = greyPng(60, 80);
        outputter.finish(reinterpret_cast<const unsigned char*>(thumbnail.data()),
                         static_cast<std::int32_t>(thumbnail.size()),
                         u"Ann <Lee>",
                         u"A & B",
                         u"Comics",
                         u"Small Press");
        ASSERT_EQ(outputter.close(), 0);
    }
    const auto run = [](const std::string& command) {
        std::string output;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        char buffer[4096];
        // Reads to the end of the output before pclose, so the command can finish writing; pclose
        // then gives its exit status, with 0 for success.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        return std::make_pair(pclose(pipe), output);
    };
    const fs::path cover = dir.file("cover.png");
    const auto [metaStatus, meta] =
        run("ebook-meta '" + path.string() + "' --get-cover='" + cover.string() + "'");
    EXPECT_EQ(metaStatus, 0) << meta;
    for (const char* line : {"Title               : A & B",
                             "Author(s)           : Ann <Lee>",
                             "Publisher           : Small Press",
                             "Tags                : Comics"}) {
        EXPECT_NE(meta.find(line), std::string::npos) << line << "\n" << meta;
    }
    // The reader's cover is the first page's picture.
    EXPECT_EQ(fixtures::readFile(cover), greyPng(584, 754));

    // lrf2lrs parses every object, unescapes the texts and saves the thumbnail beside its output.
    const auto [lrsStatus, lrsLog] =
        run("cd '" + dir.path().string() + "' && lrf2lrs book.lrf -o book.lrs");
    EXPECT_EQ(lrsStatus, 0) << lrsLog;
    const std::string xml = fixtures::readFile(dir.file("book.lrs"));
    // These are compared as plain text in UTF-8. The tool writes "&" and "<Lee>" unescaped, so the
    // parts must not be escaped here.
    for (const char* part : {"<Title reading=\"\">A & B</Title>",
                             "<Author reading=\"\">Ann <Lee></Author>",
                             "<TocLabel refpage=\"61\" refobj=\"60\">Start</TocLabel>",
                             "Caf\xC3\xA9 & Co</TocLabel>",
                             "xsize=\"300\" ysize=\"400\""}) {
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    }
    // The tool names the thumbnail after the book's title, "A & B".
    EXPECT_EQ(fixtures::readFile(dir.file("A & B_thumbnail.png")), greyPng(60, 80));
}
