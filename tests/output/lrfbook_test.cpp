/*
 * Checks the in-memory LRF book, from the objects laid down at its start through the seven that a
 * page adds to the page index and table of contents built at the end. The fixture sets the shared
 * id counter to 50 and starts a book; pages go in through add(), then finish() and finishBook()
 * complete and write it. Ids run on in order of creation, and the expected bytes contain them. A
 * change in the number or order of objects therefore shifts values in several tests at once.
 */
#include "output/lrf/lrfbook.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

namespace {

std::vector<unsigned char> concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<unsigned char> encode(const LrfObject& object)
{
    // appendEncoding adds to the end of its buffer, so an empty one leaves just this object's
    // bytes to compare.
    std::vector<unsigned char> out;
    appendEncoding(out, object);
    return out;
}

// The payload of the object's first tag with this code; empty when there is none.
std::vector<unsigned char> tag(const LrfObject& object, std::uint8_t code)
{
    for (const LrfTag& t : object.tags) {
        if (t.code == code) {
            return t.payload;
        }
    }
    // A missing tag and a tag with an empty payload look alike to the caller; a comparison with
    // non-empty bytes also proves that the tag exists.
    return {};
}

// Not a decodable image. The type comes from the file name and the size from the arguments, so
// these bytes merely have to arrive unchanged.
const std::vector<unsigned char> picture = {0x89, 'P', 'N', 'G', 1, 2, 3};

class LrfBookTest : public ::testing::Test
{
protected:
    LrfBookTest()
    {
        // The counter is global and keeps its value between tests, so it must be set before
        // startBook hands out ids; otherwise the ids in the expected bytes would depend on which
        // tests ran earlier.
        nextObjectId = 50;
        startBook(book);
    }
    // Also runs after a test that has released the book itself, so releaseBook has to accept a
    // second call.
    ~LrfBookTest() override { releaseBook(book); }

    std::int32_t
    add(const char* name, std::int32_t w, std::int32_t h, const char16_t* label = nullptr)
    {
        return addPicturePage(
            book, name, picture.data(), static_cast<std::int32_t>(picture.size()), w, h, label);
    }
    // at() turns a wrong index into an exception, which fails the one test instead of reading past
    // the list.
    const LrfObject& object(std::size_t i) const { return *book.objects.objects.at(i); }

    // No call here hands the sink to the book, yet the tests read the book's messages from it.
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    LrfBook book;
};

} // namespace

TEST_F(LrfBookTest, StartsWithTheSixBookLevelObjects)
{
    // The bars merely group the tags for the eye. Numbers are little-endian: 32 00 00 00 is id 50.
    // An object opens with 00 F5, its four-byte id and two-byte type, and closes with 01 F5.
    const char* expected[] = {
        // BookRoot 50, linked to the PageTree 53.
        "00 F5 32 00 00 00 1C 00 | 75 F5 02 00 | 76 F5 00 00 | 77 F5 01 00 |"
        "78 F5 00 00 00 00 16 F5 00 00 01 30 | 79 F5 02 00 | 7A F5 10 00 | DA F5 02 00 |"
        "7B F5 35 00 00 00 | 01 F5",
        // TocObject 51: an empty table.
        "00 F5 33 00 00 00 1E 00 | 54 F5 51 00 04 F5 04 00 00 00 05 F5 00 00 00 00 06 F5 | 01 F5",
        // TextStyle 52.
        "00 F5 34 00 00 00 0B 00 | 76 F5 00 00 | 77 F5 01 00 | 79 F5 01 00 | 7A F5 00 00 |"
        "11 F5 64 00 | 12 F5 F6 FF | 13 F5 00 00 | 14 F5 00 00 | 15 F5 90 01 |"
        "16 F5 16 00 49 00 57 00 41 00 0E 66 2D 00 2D 4E 30 7D 4E 00 2D 00 65 00 62 00 |"
        "17 F5 00 00 00 00 | 18 F5 FF 00 00 00 | 19 F5 19 00 | 1A F5 00 00 | 1B F5 8C 00 |"
        "1C F5 0A 00 | 1D F5 00 00 | 1E F5 00 00 | F1 F5 02 00 | F2 F5 00 00 00 00 |"
        "3C F5 01 00 | 3D F5 01 00 | 3E F5 00 00 | 75 F5 01 00 | 01 F5",
        // PageTree 53: its tags come when the book is finished.
        "00 F5 35 00 00 00 01 00 | 01 F5",
        // PageLayout 54, the book default.
        "00 F5 36 00 00 00 05 00 | 21 F5 05 00 | 22 F5 35 00 | 23 F5 05 00 | 24 F5 2A 00 |"
        "2C F5 2A 00 | 25 F5 A2 02 | 26 F5 04 02 | 27 F5 3A 00 | 28 F5 35 00 | 35 F5 34 00 |"
        "2B F5 00 00 | 2A F5 01 00 | DA F5 02 00 | 29 F5 01 00 00 00 00 00 | 01 F5",
        // BlockLayout 55, the book default.
        "00 F5 37 00 00 00 07 00 | 31 F5 48 02 | 32 F5 F2 02 | 33 F5 12 00 | 34 F5 FF 00 00 00 |"
        "35 F5 34 00 | 36 F5 00 00 | 37 F5 00 00 00 00 | 2E F5 01 00 | 38 F5 00 00 |"
        "39 F5 00 00 | 29 F5 01 00 00 00 00 00 | 01 F5",
    };
    // Stops here on a wrong count, since the loop below would otherwise index past the shorter
    // list.
    ASSERT_EQ(book.objects.objects.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(encode(object(i)), fixtures::hexBytes(expected[i]));
    }
    // These pointers must refer to the objects in the list itself, not to copies, because later
    // changes made through them have to reach the file.
    EXPECT_EQ(book.root, &object(0));
    EXPECT_EQ(book.tocObject, &object(1));
    EXPECT_EQ(book.pageTree, &object(3));
}

TEST_F(LrfBookTest, AddsAPageAsSevenLinkedObjects)
{
    ASSERT_EQ(add("page0000.png", 300, 400), 0);
    // Margins centre the picture in 584 x 754: (754 - 400) / 2 = 177 = B1 and (584 - 300) / 2 =
    // 142 = 8E. The Page names InfoRecord 62, which follows it in the list, so that id must be
    // settled before the Page is encoded.
    const char* expected[] = {
        // PageLayout 56: top 177, left 142, the picture's height and width.
        "00 F5 38 00 00 00 05 00 | 21 F5 00 00 | 22 F5 00 00 | 23 F5 B1 00 | 24 F5 8E 00 |"
        "2C F5 8E 00 | 25 F5 90 01 | 26 F5 2C 01 | 27 F5 00 00 | 28 F5 00 00 | 35 F5 41 00 |"
        "2B F5 02 00 | 2A F5 01 00 | DA F5 01 00 | 29 F5 00 00 00 00 00 00 | 01 F5",
        // PictureData 57: PNG, the bytes unchanged.
        "00 F5 39 00 00 00 11 00 | 54 F5 12 00 04 F5 07 00 00 00 05 F5 89 50 4E 47 01 02 03 06 F5 |"
        "01 F5",
        // Picture 58.
        "00 F5 3A 00 00 00 0C 00 | 4A F5 00 00 00 00 2C 01 90 01 | 4B F5 2C 01 90 01 |"
        "4C F5 39 00 00 00 | 01 F5",
        // BlockLayout 59.
        "00 F5 3B 00 00 00 07 00 | 31 F5 04 02 | 32 F5 64 00 | 33 F5 12 00 | 34 F5 FF 00 00 00 |"
        "35 F5 34 00 | 36 F5 00 00 | 37 F5 00 00 00 00 | 2E F5 01 00 | 38 F5 00 00 |"
        "39 F5 00 00 | 3A F5 00 00 | 29 F5 01 00 00 00 00 00 | 01 F5",
        // Block 60, showing the Picture.
        "00 F5 3C 00 00 00 06 00 | 03 F5 3B 00 00 00 | 31 F5 2C 01 | 32 F5 90 01 | 33 F5 22 00 |"
        "54 F5 00 00 04 F5 06 00 00 00 05 F5 03 F5 3A 00 00 00 06 F5 | 01 F5",
        // Page 61.
        "00 F5 3D 00 00 00 02 00 | 7C F5 35 00 00 00 |"
        "0B F5 04 00 39 00 00 00 3A 00 00 00 3B 00 00 00 3C 00 00 00 | 03 F5 38 00 00 00 |"
        "02 F5 3E 00 00 00 | 54 F5 00 00 04 F5 06 00 00 00 05 F5 03 F5 3C 00 00 00 06 F5 | 01 F5",
        // InfoRecord 62.
        "00 F5 3E 00 00 00 1A 00 | 54 F5 82 00 04 F5 18 00 00 00 05 F5 01 00 00 00 3C 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 F5 | 01 F5",
    };
    ASSERT_EQ(book.objects.objects.size(), 6 + std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        // Skips the six book-level objects, so index 6 is the page's PageLayout with id 56.
        EXPECT_EQ(encode(object(6 + i)), fixtures::hexBytes(expected[i]));
    }
    EXPECT_EQ(book.pageCount, 1);
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(LrfBookTest, CentresThePictureWithTruncatedSignedOffsets)
{
    // Top is (754 - h) / 2 and left is (584 - w) / 2, stored as 16-bit two's complement. A picture
    // of 600 x 800 gives -23, written E9 FF. Rounding down instead of towards zero would turn the
    // 585 x 755 case into FF FF.
    const std::tuple<std::int32_t, std::int32_t, std::string, std::string> cases[] = {
        {584, 754, "00 00", "00 00"},
        {300, 400, "B1 00", "8E 00"},
        {585, 755, "00 00", "00 00"}, // -1 / 2 truncates to 0
        {600, 800, "E9 FF", "F8 FF"}, // -23 and -8
    };
    for (const auto& [w, h, top, left] : cases) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        // The cases share one book, so the list size before the call is the index of the new
        // page's PageLayout.
        const std::size_t first = book.objects.objects.size();
        ASSERT_EQ(add("page0000.png", w, h), 0);
        const LrfObject& layout = object(first);
        EXPECT_EQ(tag(layout, 0x23), fixtures::hexBytes(top));
        EXPECT_EQ(tag(layout, 0x24), fixtures::hexBytes(left));
        EXPECT_EQ(tag(layout, 0x2C), fixtures::hexBytes(left));
    }
}

TEST_F(LrfBookTest, TakesThePictureTypeFromTheName)
{
    // The name with two extensions pins the order of the search: looking for .jpeg first would
    // give 0x11.
    const std::tuple<const char*, std::uint16_t> cases[] = {
        {"page0000.png", 0x12},
        {"a.jpeg.gif", 0x14}, // .gif is looked for first
        {"a.jpeg", 0x11},
        {"a.jpg", 0x11},
        {"a.bmp", 0x13},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        const std::size_t first = book.objects.objects.size();
        ASSERT_EQ(add(name, 10, 10), 0);
        // The PictureData is the second of the page's seven objects, hence first + 1.
        EXPECT_EQ(object(first + 1).streamFlags, type);
    }
}

TEST_F(LrfBookTest, RefusesABadPageWithItsMessageAndGoesOn)
{
    // The result separates two kinds of refusal: -1 for an unknown type or missing bytes, 1 for a
    // picture beyond the limit. The last two cases each exceed one dimension by a single pixel.
    const std::tuple<const char*, bool, std::int32_t, std::int32_t, std::int32_t, std::string>
        cases[] = {
            {"a.tiff", true, 10, 10, -1, "Not a supported image file \"a.tiff\".\n"},
            {"page0001.png", false, 10, 10, -1, "Unable to read gif file \"page0001.png\".\n"},
            {"page0002.png", true, 601, 100, 1, "GIF is too big (601 x 100) > (600 x 800).\n"},
            {"page0003.png", true, 600, 801, 1, "GIF is too big (600 x 801) > (600 x 800).\n"},
        };
    for (const auto& [name, withBytes, w, h, result, message] : cases) {
        SCOPED_TRACE(name);
        errors.clear();
        // A refused page must leave nothing behind: neither some of its seven objects nor a
        // contents entry for its label "T".
        const std::size_t before = book.objects.objects.size();
        EXPECT_EQ(addPicturePage(book, name, withBytes ? picture.data() : nullptr, 7, w, h, u"T"),
                  result);
        EXPECT_EQ(errors.messages(), std::vector<std::string>{message});
        EXPECT_EQ(book.objects.objects.size(), before);
        EXPECT_TRUE(book.tocEntries.empty());
    }
    // Exactly 600 x 800 is still accepted, and the four refusals have not been counted as pages.
    EXPECT_EQ(add("page0004.png", 600, 800), 0);
    EXPECT_EQ(book.pageCount, 1);
}

TEST_F(LrfBookTest, RefusesPagesSilentlyOnceReleased)
{
    releaseBook(book);
    EXPECT_EQ(add("page0000.png", 10, 10), -1);
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(LrfBookTest, FinishesTwoPagesWithPageListIndexAndToc)
{
    ASSERT_EQ(add("page0000.png", 584, 754), 0);
    // The first page has no label, so the contents list gets one entry, for this page.
    ASSERT_EQ(add("page0001.png", 584, 754, u"Chapter One"), 0);
    finish(book, picture.data(), 7, u"Author", u"Title", u"Category", u"Publisher");
    ASSERT_EQ(finishBook(book, (dir.path() / "book.lrf").u16string()), 0);

    // Six book-level objects, two pages of seven and the page index make 21; the index is last,
    // with id 50 + 20 = 70.
    ASSERT_EQ(book.objects.objects.size(), 21u);
    const LrfObject& pageIndex = object(20);
    EXPECT_EQ(pageIndex.id, 70u);
    EXPECT_EQ(pageIndex.type, lrfInfoRecord);
    EXPECT_EQ(pageIndex.streamFlags, 0x0081);
    EXPECT_EQ(pageIndex.stream->bytes,
              fixtures::hexBytes("02 00 00 00 | 3D 00 00 00 01 00 | 44 00 00 00 01 00"));

    // The PageTree points to index object 70 (46) and lists Pages 61 (3D) and 68 (44), seven ids
    // apart.
    EXPECT_EQ(tag(*book.pageTree, 0x02), fixtures::hexBytes("46 00 00 00"));
    EXPECT_EQ(tag(*book.pageTree, 0x5C), fixtures::hexBytes("02 00 | 3D 00 00 00 | 44 00 00 00"));

    std::vector<unsigned char> label;
    for (const char16_t c : std::u16string(u"Chapter One")) {
        // The label is plain ASCII, so its UTF-16LE form is each character followed by a zero
        // byte.
        label.push_back(static_cast<unsigned char>(c));
        label.push_back(0);
    }
    EXPECT_EQ(book.tocObject->streamFlags, 0x0051);
    // One entry at offset 0: Page 68, Block 67 and the label length in bytes, 16 hex for 11
    // characters of two bytes. The total is 4 + 4 + 10 + 22 = 40.
    EXPECT_EQ(
        book.tocObject->stream->bytes,
        concat(fixtures::hexBytes("01 00 00 00 | 00 00 00 00 | 44 00 00 00 | 43 00 00 00 | 16 00"),
               label));
    EXPECT_EQ(book.tocObject->stream->bytes.size(), 40u);
}

TEST_F(LrfBookTest, OffsetsTocEntriesByTheirLabelLengths)
{
    ASSERT_EQ(add("page0000.png", 10, 10, u"abc"), 0);
    // An empty label still makes an entry, whereas the null label of the next page makes none.
    ASSERT_EQ(add("page0001.png", 10, 10, u""), 0);
    ASSERT_EQ(add("page0002.png", 10, 10), 0);
    // A label cut at 255 units keeps a surrogate pair whole rather than half of it.
    const std::u16string longLabel = std::u16string(254, u'x') + u"\U0001F600";
    ASSERT_EQ(add("page0003.png", 10, 10, longLabel.c_str()), 0);
    buildTocStream(book);

    const std::vector<unsigned char>& toc = book.tocObject->stream->bytes;
    // A count, three offsets, three fixed parts of 10 bytes, then the labels. Offsets count from
    // the end of the offset table: 0, then 10 + 2 * 3 = 16, then 16 + 10 = 26.
    ASSERT_EQ(toc.size(), 4u + 3 * 4 + 3 * 10 + 2 * (3 + 254));
    EXPECT_EQ(std::vector<unsigned char>(toc.begin(), toc.begin() + 16),
              fixtures::hexBytes("03 00 00 00 | 00 00 00 00 | 10 00 00 00 | 1A 00 00 00"));
    // The third entry is for page 4 (Page 82, Block 81) with its 254-unit label.
    EXPECT_EQ(std::vector<unsigned char>(toc.begin() + 16 + 26, toc.begin() + 16 + 36),
              fixtures::hexBytes("52 00 00 00 | 51 00 00 00 | FC 01"));
}

TEST_F(LrfBookTest, WritesABookWithoutPages)
{
    finish(book, picture.data(), 7, u"", u"", u"", u"");
    // An empty book is no error at this level; it is LrfOutputter::close() that refuses one.
    ASSERT_EQ(finishBook(book, (dir.path() / "empty.lrf").u16string()), 0);
    EXPECT_EQ(tag(*book.pageTree, 0x5C), fixtures::hexBytes("00 00"));
    EXPECT_EQ(book.objects.objects.back()->stream->bytes, fixtures::hexBytes("00 00 00 00"));
    EXPECT_EQ(book.tocObject->stream->bytes, fixtures::hexBytes("00 00 00 00"));
}

TEST_F(LrfBookTest, RefusesABookBeyondTheIdRange)
{
    for (std::int32_t i = 0; i < maxLrfPages; ++i) {
        ASSERT_EQ(add("page.png", 10, 10), 0);
    }
    // With its page index the book still fits the 65536 ids; one more page would not.
    const std::size_t objects = book.objects.objects.size() + 1;
    // With 9361 pages this is 6 + 7 * 9361 + 1 = 65534; seven more objects would make 65541.
    EXPECT_LE(objects, 65536u);
    EXPECT_GT(objects + 7, 65536u);
    EXPECT_TRUE(errors.messages().empty());
    // Both extra pages are refused, but the message is expected once, so a long job does not
    // repeat it for every further page.
    EXPECT_EQ(add("page.png", 10, 10), 1);
    EXPECT_EQ(add("page.png", 10, 10), 1);
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{
                  "Too many pages for one LRF book (more than 9361). No book is written.\n"});

    finish(book, picture.data(), 7, u"", u"", u"", u"");
    const auto path = dir.path() / "huge.lrf";
    // Pages were accepted before the limit, yet the book now counts as failed: a file lacking its
    // last pages is not written.
    EXPECT_EQ(finishBook(book, path.u16string()), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}
