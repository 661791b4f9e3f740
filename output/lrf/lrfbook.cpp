/*
 * Builds a picture book in memory as a list of linked LRF objects and hands it to writeLrfFile.
 * startBook lays down the book-level objects, addPicturePage appends a group of objects for each
 * picture, finish stores the texts and the thumbnail, and finishBook adds the page index and the
 * contents before writing. All of them work on one LrfBook, whose root, tocObject and pageTree
 * point at objects in its own list. Objects refer to each other by id, taken from a counter that
 * startBook resets, so one book is built at a time. releaseBook ends the cycle and frees the list.
 */
#include "output/lrf/lrfbook.h"

#include <array>

#include "output/lrf/lrffile.h"
#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

// Tag codes, the low byte of 0xF5xx.
enum : std::uint8_t
{
    tagInfoLink = 0x02,
    tagLink = 0x03,
    tagContainedObjects = 0x0B,
    tagPictureRect = 0x4A,
    tagPictureSize = 0x4B,
    tagPictureDataLink = 0x4C,
    tagPageList = 0x5C,
    tagPageTreeLink = 0x7B,
    tagParentPageTree = 0x7C,
};

// addPageObjects centres each picture in this area, which is smaller than the largest picture a
// book takes (600 x 800).
constexpr std::int32_t pageAreaWidth = 584;
constexpr std::int32_t pageAreaHeight = 754;

// The length comes from the array's type, so the size given to addTag cannot disagree with the
// bytes.
template <std::size_t N>
void addBytes(LrfObject& object, std::uint8_t code, const std::array<unsigned char, N>& bytes)
{
    addTag(object, code, bytes.data(), bytes.size());
}

// Replaces any stream the object already has; buildTocStream relies on this to swap out the empty
// contents set by startBook.
void setStream(LrfObject& object, std::uint16_t flags, const std::vector<unsigned char>& bytes)
{
    object.streamFlags = flags;
    object.stream = std::make_unique<LrfBlock>(makeBlock(bytes.data(), bytes.size()));
}

// A stream of one Link tag naming another object: 03 F5 and its id.
std::vector<unsigned char> linkStream(std::uint32_t id)
{
    std::vector<unsigned char> bytes;
    putLe16(bytes, 0xF503);
    putLe32(bytes, id);
    return bytes;
}

// Gives the format code that becomes the stream flags of the picture data, or -1 when no known
// suffix is found. The search is case-sensitive and matches anywhere in the name, and the first
// hit in the order below decides: "a.png.bmp" gives 0x12, not 0x13.
std::int32_t pictureType(const std::string_view name)
{
    const auto has = [name](std::string_view part) {
        return name.find(part) != std::string_view::npos;
    };
    if (has(".gif")) {
        return 0x14;
    }
    if (has(".png")) {
        return 0x12;
    }
    if (has(".jpeg") || has(".jpg")) {
        return 0x11;
    }
    if (has(".bmp")) {
        return 0x13;
    }
    return -1;
}

// Returns the root so that startBook can add the page tree link later, once the page tree has an
// id. The list holds its objects through pointers, so the reference stays good while more are
// appended.
LrfObject& addBookRoot(LrfBook& book)
{
    LrfObject& root = appendObject(book.objects, newObject(lrfBookRoot));
    addTag16(root, 0x75, 2);
    addTag16(root, 0x76, 0);
    addTag16(root, 0x77, 1);
    addBytes(root, 0x78, std::array<unsigned char, 10>{0, 0, 0, 0, 0x16, 0xF5, 0, 0, 0x01, 0x30});
    addTag16(root, 0x79, 2);
    addTag16(root, 0x7A, 16);
    addTag16(root, 0xDA, 2);
    return root;
}

void addTextStyle(LrfBook& book)
{
    LrfObject& style = appendObject(book.objects, newObject(lrfTextStyle));
    addTag16(style, 0x76, 0);
    addTag16(style, 0x77, 1);
    addTag16(style, 0x79, 1);
    addTag16(style, 0x7A, 0);
    addTag16(style, 0x11, 100);
    addTag16(style, 0x12, 0xFFF6); // -10
    addTag16(style, 0x13, 0);
    addTag16(style, 0x14, 0);
    addTag16(style, 0x15, 400);
    // The reader's built-in font: a byte count, then its name in UTF-16LE.
    const std::u16string font = u"IWA\u660E-\u4E2D\u7D30N-eb";
    std::vector<unsigned char> fontTag;
    // The count is in bytes, not characters: the 11 code units of the name give 22, and the whole
    // tag payload is 24 bytes.
    putLe16(fontTag, static_cast<std::uint16_t>(2 * font.size()));
    for (const char16_t c : font) {
        putLe16(fontTag, c);
    }
    addTag(style, 0x16, fontTag.data(), fontTag.size());
    addTag32(style, 0x17, 0);
    addTag32(style, 0x18, 255);
    addTag16(style, 0x19, 25);
    addTag16(style, 0x1A, 0);
    addTag16(style, 0x1B, 140);
    addTag16(style, 0x1C, 10);
    addTag16(style, 0x1D, 0);
    addTag16(style, 0x1E, 0);
    addTag16(style, 0xF1, 2);
    addTag32(style, 0xF2, 0);
    addTag16(style, 0x3C, 1);
    addTag16(style, 0x3D, 1);
    addTag16(style, 0x3E, 0);
    addTag16(style, 0x75, 1);
}

// These two belong to the six book-level objects that maxLrfPages allows for. Pages do not link to
// them; addPageObjects gives each page layouts of its own.
void addDefaultLayouts(LrfBook& book)
{
    const std::array<unsigned char, 6> layoutFlags{1, 0, 0, 0, 0, 0};
    LrfObject& page = appendObject(book.objects, newObject(lrfPageLayout));
    addTag16(page, 0x21, 5);
    addTag16(page, 0x22, 53);
    addTag16(page, 0x23, 5);
    addTag16(page, 0x24, 42);
    addTag16(page, 0x2C, 42);
    addTag16(page, 0x25, 674);
    addTag16(page, 0x26, 516);
    addTag16(page, 0x27, 58);
    addTag16(page, 0x28, 53);
    addTag16(page, 0x35, 52);
    addTag16(page, 0x2B, 0);
    addTag16(page, 0x2A, 1);
    addTag16(page, 0xDA, 2);
    addBytes(page, 0x29, layoutFlags);

    LrfObject& block = appendObject(book.objects, newObject(lrfBlockLayout));
    addTag16(block, 0x31, 584);
    addTag16(block, 0x32, 754);
    addTag16(block, 0x33, 18);
    addTag32(block, 0x34, 255);
    addTag16(block, 0x35, 52);
    addTag16(block, 0x36, 0);
    addTag32(block, 0x37, 0);
    addTag16(block, 0x2E, 1);
    addTag16(block, 0x38, 0);
    addTag16(block, 0x39, 0);
    addBytes(block, 0x29, layoutFlags);
}

// The seven objects of one page, appended in the order their ids are given out.
void addPageObjects(LrfBook& book,
                    std::uint16_t type,
                    const unsigned char* bytes,
                    std::size_t byteCount,
                    std::int32_t w,
                    std::int32_t h,
                    std::uint32_t& pageId,
                    std::uint32_t& blockId)
{
    // Truncation toward zero; a page larger than the area gets a negative offset, stored as
    // 16-bit two's complement.
    const auto top = static_cast<std::uint16_t>((pageAreaHeight - h) / 2);
    // A 600 x 800 picture gives top (754 - 800) / 2 = -23, stored as 0xFFE9, and left (584 - 600)
    // / 2 = -8, stored as 0xFFF8. A 584 x 754 picture gives 0 for both.
    const auto left = static_cast<std::uint16_t>((pageAreaWidth - w) / 2);
    const auto w16 = static_cast<std::uint16_t>(w);
    const auto h16 = static_cast<std::uint16_t>(h);

    // Copy the picture first: it is the one large allocation, and a failure then leaves no
    // object of the page behind.
    auto data = std::make_unique<LrfBlock>(makeBlock(bytes, byteCount));

    // An object has its id as soon as newObject returns, so the tags below can name objects that
    // are not in the list yet. Ids follow the order of creation, and the appends at the end must
    // keep that same order.
    auto layout = newObject(lrfPageLayout);
    addTag16(*layout, 0x21, 0);
    addTag16(*layout, 0x22, 0);
    addTag16(*layout, 0x23, top);
    addTag16(*layout, 0x24, left);
    addTag16(*layout, 0x2C, left);
    addTag16(*layout, 0x25, h16);
    addTag16(*layout, 0x26, w16);
    addTag16(*layout, 0x27, 0);
    addTag16(*layout, 0x28, 0);
    addTag16(*layout, 0x35, 65);
    addTag16(*layout, 0x2B, 2);
    addTag16(*layout, 0x2A, 1);
    addTag16(*layout, 0xDA, 1);
    addBytes(*layout, 0x29, std::array<unsigned char, 6>{});

    auto pictureData = newObject(lrfPictureData);
    // The stream is set by hand instead of through setStream, because the picture was already
    // copied into its own block above and only needs to be moved in.
    pictureData->streamFlags = type;
    pictureData->stream = std::move(data);

    auto picture = newObject(lrfPicture);
    std::vector<unsigned char> rect;
    putLe16(rect, 0);
    putLe16(rect, 0);
    putLe16(rect, w16);
    putLe16(rect, h16);
    addTag(*picture, tagPictureRect, rect.data(), rect.size());
    // The size is the second half of the rectangle, so it is taken from there. For 600 x 800 the
    // rectangle is 00 00 00 00 58 02 20 03 and the size tag gets 58 02 20 03.
    addTag(*picture, tagPictureSize, rect.data() + 4, 4);
    addTag32(*picture, tagPictureDataLink, pictureData->id);

    auto blockLayout = newObject(lrfBlockLayout);
    addTag16(*blockLayout, 0x31, 516);
    addTag16(*blockLayout, 0x32, 100);
    addTag16(*blockLayout, 0x33, 18);
    addTag32(*blockLayout, 0x34, 255);
    addTag16(*blockLayout, 0x35, 52);
    addTag16(*blockLayout, 0x36, 0);
    addTag32(*blockLayout, 0x37, 0);
    addTag16(*blockLayout, 0x2E, 1);
    addTag16(*blockLayout, 0x38, 0);
    addTag16(*blockLayout, 0x39, 0);
    addTag16(*blockLayout, 0x3A, 0);
    addBytes(*blockLayout, 0x29, std::array<unsigned char, 6>{1, 0, 0, 0, 0, 0});

    auto block = newObject(lrfBlock);
    addTag32(*block, tagLink, blockLayout->id);
    // The block states the picture's real size under the same tag codes for which its layout holds
    // the fixed values 516 and 100.
    addTag16(*block, 0x31, w16);
    addTag16(*block, 0x32, h16);
    addTag16(*block, 0x33, 34);
    // One link in the chain that leads to the pixels: the page's stream names the block, the
    // block's stream names the picture, and the picture's data tag names the picture data.
    setStream(*block, 0, linkStream(picture->id));

    auto page = newObject(lrfPage);
    // Needs the page tree made by startBook; addPicturePage turns calls away while the object list
    // is empty, so the pointer is set here.
    addTag32(*page, tagParentPageTree, book.pageTree->id);
    std::vector<unsigned char> contained;
    // A 16-bit count, then that many 32-bit ids. The count must match the ids that follow. The
    // page layout and the info record are left out of this list and are linked by tags of their
    // own.
    putLe16(contained, 4);
    putLe32(contained, pictureData->id);
    putLe32(contained, picture->id);
    putLe32(contained, blockLayout->id);
    putLe32(contained, block->id);
    addTag(*page, tagContainedObjects, contained.data(), contained.size());
    addTag32(*page, tagLink, layout->id);
    setStream(*page, 0, linkStream(block->id));

    auto record = newObject(lrfInfoRecord);
    addTag32(*page, tagInfoLink, record->id);
    std::vector<unsigned char> recordBytes;
    putLe16(recordBytes, 1);
    putLe16(recordBytes, 0);
    putLe32(recordBytes, block->id);
    // The fields above fill 8 bytes, so 16 zero bytes are added.
    recordBytes.resize(24, 0); // the reader does not look at the rest
    setStream(*record, 0x0082, recordBytes);

    // The ids must be read before the moves below, which leave page and block empty. The caller
    // needs them for a contents entry.
    pageId = page->id;
    blockId = block->id;
    appendObject(book.objects, std::move(layout));
    appendObject(book.objects, std::move(pictureData));
    appendObject(book.objects, std::move(picture));
    appendObject(book.objects, std::move(blockLayout));
    appendObject(book.objects, std::move(block));
    appendObject(book.objects, std::move(page));
    appendObject(book.objects, std::move(record));
    // Counted only after the page is in the list, since finishBook compares this number with the
    // page objects it finds there.
    ++book.pageCount;
}

} // namespace

// Appends to whatever the list holds and clears neither it nor the contents entries, so an LrfBook
// that is used again must go through releaseBook first.
void startBook(LrfBook& book)
{
    // Every book numbers its objects from the start: a book that went on from the previous one
    // of a batch would be made differently each time, and its ids would wrap around into ids it
    // already holds once the batch has made 65,000 objects.
    nextObjectId = firstObjectId;
    book.pageCount = 0;
    book.refused = false;
    book.written = false;
    LrfObject& root = addBookRoot(book);
    book.root = &root;

    book.tocObject = &appendObject(book.objects, newObject(lrfTocObject));
    // Four zero bytes are a contents table with an entry count of 0. They stay in place when no
    // page has a label.
    setStream(*book.tocObject, 0x0051, std::vector<unsigned char>(4, 0));

    addTextStyle(book);

    book.pageTree = &appendObject(book.objects, newObject(lrfPageTree));
    // The link can be added only now, because the page tree had no id when the root was made.
    addTag32(root, tagPageTreeLink, book.pageTree->id);

    addDefaultLayouts(book);
}

// Every check comes before addPageObjects, so a rejected picture adds no object and uses up no id.
// The job can go on with the next picture after a 1 for size, and the book is then written without
// the one left out.
std::int32_t addPicturePage(LrfBook& book,
                            const char* name,
                            const unsigned char* bytes,
                            std::int32_t byteCount,
                            std::int32_t width,
                            std::int32_t height,
                            const char16_t* label)
{
    const std::int32_t type = pictureType(name == nullptr ? std::string_view() : name);
    if (type < 0) {
        reportError(u"Not a supported image file \"%hs\".\n", name);
        return -1;
    }
    // An empty list means that startBook has not run or that releaseBook has, and the page tree
    // pointer would be null.
    if (book.objects.objects.empty()) {
        return -1;
    }
    if (bytes == nullptr || byteCount <= 0) {
        reportError(u"Unable to read gif file \"%hs\".\n", name);
        return -1;
    }
    if (width > maxLrfPageWidth || height > maxLrfPageHeight) {
        reportError(u"GIF is too big (%d x %d) > (%d x %d).\n",
                    width,
                    height,
                    maxLrfPageWidth,
                    maxLrfPageHeight);
        return 1;
    }
    // The page limit was reported when it was first hit, so further pages are turned away without
    // repeating the message.
    if (book.refused) {
        return 1;
    }
    // The limit is 65529 / 7 = 9361 pages, which use 7 + 7 * 9361 = 65534 ids. Page 9361 is still
    // taken; the next one sets refused, and finishBook then writes nothing.
    if (book.pageCount >= maxLrfPages) {
        book.refused = true;
        reportError(u"Too many pages for one LRF book (more than %d). No book is written.\n",
                    maxLrfPages);
        return 1;
    }
    std::uint32_t pageId = 0;
    std::uint32_t blockId = 0;
    addPageObjects(book,
                   static_cast<std::uint16_t>(type),
                   bytes,
                   static_cast<std::size_t>(byteCount),
                   width,
                   height,
                   pageId,
                   blockId);
    // Only a null label means no entry; an empty one still makes an entry with no text.
    if (label != nullptr) {
        book.tocEntries.push_back({pageId, blockId, lrfText(platform::textView(label))});
    }
    return 0;
}

// The 1 it returns is its normal result and not a failure. The texts are only stored here; the
// Info block is made from them in finishBook.
std::int32_t finish(LrfBook& book,
                    const unsigned char* thumbnailBytes,
                    std::int32_t thumbnailByteCount,
                    std::u16string_view author,
                    std::u16string_view title,
                    std::u16string_view category,
                    std::u16string_view publisher)
{
    book.author = lrfText(author);
    book.title = lrfText(title);
    book.category = lrfText(category);
    book.publisher = lrfText(publisher);
    book.bookId = makeBookId();
    book.creationDate = makeCreationDate();
    // A null pointer or a negative count becomes an empty thumbnail. The block itself is still
    // created, because finishBook takes a null thumbnail as the sign that finish has not run.
    const std::size_t count = thumbnailBytes == nullptr || thumbnailByteCount < 0
                                  ? 0u
                                  : static_cast<std::size_t>(thumbnailByteCount);
    book.thumbnail = std::make_unique<LrfBlock>(makeBlock(thumbnailBytes, count));
    return 1;
}

// Works once per book: a refused book, a second call, or a book not started or already released
// gives 1 and touches no file.
std::int32_t finishBook(LrfBook& book, std::u16string_view path)
{
    if (book.refused || book.written || book.root == nullptr) {
        return 1;
    }
    if (!book.thumbnail) {
        // The job always hands over its texts first; without them the book still gets an
        // Info block and an empty thumbnail rather than none.
        finish(book, nullptr, 0, {}, {}, {}, {});
    }
    // Made this late because it contains the page count, which is final only when no more pages
    // can come.
    book.info = std::make_unique<LrfBlock>(makeInfoBlock(book.title,
                                                         book.author,
                                                         book.bookId,
                                                         book.publisher,
                                                         book.category,
                                                         book.creationDate,
                                                         book.pageCount));

    std::vector<unsigned char> index;
    std::vector<unsigned char> pageList;
    // Both lists start with the page count, 32 bits wide in the index and 16 in the page list.
    // Each page then adds 6 bytes to the index and 4 to the page list, so two pages give 16 and 10
    // bytes.
    putLe32(index, static_cast<std::uint32_t>(book.pageCount));
    putLe16(pageList, static_cast<std::uint16_t>(book.pageCount & 0xFFFF));
    std::int32_t pages = 0;
    for (const auto& object : book.objects.objects) {
        if (object->type != lrfPage) {
            continue;
        }
        if (++pages > book.pageCount) {
            return reportError(u"Too many page records found in list.\n");
        }
        putLe32(index, object->id);
        putLe16(index, 1);
        putLe32(pageList, object->id);
    }

    // The seventh object outside the pages, and the last id of the book; it is the reason
    // maxLrfPages sets aside 7 ids and not 6.
    auto pageIndex = newObject(lrfInfoRecord);
    setStream(*pageIndex, 0x0081, index);
    addTag32(*book.pageTree, tagInfoLink, pageIndex->id);
    addTag(*book.pageTree, tagPageList, pageList.data(), pageList.size());
    appendObject(book.objects, std::move(pageIndex));

    if (!book.tocEntries.empty()) {
        buildTocStream(book);
    }
    // Set before the write, so that a failed write is not tried again: a second run would add the
    // page index and the page tree's tags twice.
    book.written = true;
    return writeLrfFile(path, book.objects, *book.info, *book.thumbnail);
}

// Two passes over the entries, because all offsets come before the first entry. Labels of 3 and 5
// code units give a count of 2, the offsets 0 and 16, then entries of 16 and 20 bytes, 48 bytes in
// all.
void buildTocStream(LrfBook& book)
{
    std::vector<unsigned char> stream;
    putLe32(stream, static_cast<std::uint32_t>(book.tocEntries.size()));
    std::uint32_t offset = 0;
    for (const LrfTocEntry& entry : book.tocEntries) {
        putLe32(stream, offset);
        // Offsets count from the first entry, not from the start of the stream. An entry takes 4 +
        // 4 bytes for the ids, 2 for the label's length and 2 for each code unit.
        offset += 10 + 2 * static_cast<std::uint32_t>(entry.label.size());
    }
    for (const LrfTocEntry& entry : book.tocEntries) {
        putLe32(stream, entry.pageId);
        putLe32(stream, entry.blockId);
        // The length is in bytes. With labels of at most 255 code units it is at most 510, so 16
        // bits hold it.
        putLe16(stream, static_cast<std::uint16_t>(2 * entry.label.size()));
        for (const char16_t c : entry.label) {
            putLe16(stream, c);
        }
    }
    setStream(*book.tocObject, book.tocObject->streamFlags, stream);
}

// The three pointers must be cleared along with the list, as they point at objects it held;
// finishBook tests root to see whether there is a book. refused and written keep their values
// until the next startBook.
void releaseBook(LrfBook& book)
{
    releaseObjects(book.objects);
    book.tocEntries.clear();
    book.tocEntries.shrink_to_fit();
    book.info.reset();
    book.thumbnail.reset();
    book.root = nullptr;
    book.tocObject = nullptr;
    book.pageTree = nullptr;
    book.pageCount = 0;
}
