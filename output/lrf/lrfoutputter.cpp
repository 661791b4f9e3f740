#include "output/lrf/lrfoutputter.h"

#include <functional>

#include "platform/errorsink.h"

namespace {

// Running out of memory gives the book up, not the program: the job fails with the message and
// the other jobs of a batch still run.
std::int32_t
orGiveUp(LrfBook& book, std::int32_t failure, const std::function<std::int32_t()>& step)
{
    try {
        return step();
    } catch (const LrfOutOfMemory& e) {
        reportError(u"malloc(%lld) failed. Bad. Won't continue.\n",
                    static_cast<long long>(e.bytes));
    } catch (const std::bad_alloc&) {
        reportError(u"malloc(%lld) failed. Bad. Won't continue.\n",
                    static_cast<long long>(sizeof(LrfObject)));
    }
    book.refused = true;
    return failure;
}

} // namespace

LrfOutputter::LrfOutputter(std::u16string_view path) : DocOutputter(path)
{
    orGiveUp(book, 1, [this] {
        startBook(book);
        return 0;
    });
}

LrfOutputter::~LrfOutputter()
{
    releaseBook(book);
}

std::int32_t LrfOutputter::addPage(const char* name,
                                   const unsigned char* bytes,
                                   std::int32_t byteCount,
                                   std::int32_t width,
                                   std::int32_t height,
                                   const char16_t* label)
{
    return orGiveUp(book, 1, [&] {
        return addPicturePage(book, name, bytes, byteCount, width, height, label);
    });
}

std::int32_t LrfOutputter::finish(const unsigned char* thumbnailBytes,
                                  std::int32_t thumbnailByteCount,
                                  std::u16string_view author,
                                  std::u16string_view title,
                                  std::u16string_view category,
                                  std::u16string_view publisher)
{
    return orGiveUp(book, 1, [&] {
        return ::finish(
            book, thumbnailBytes, thumbnailByteCount, author, title, category, publisher);
    });
}

std::int32_t LrfOutputter::close()
{
    // A book without pages is no book, whoever closes it: pages refused as too big do not count.
    if (!book.refused && !book.written && book.root != nullptr && book.pageCount == 0) {
        return reportError(u"Error: No pages were generated!\n");
    }
    return orGiveUp(book, 1, [this] { return finishBook(book, outputPath); });
}
