/*
 * Writes small ZIP archives to a temporary folder and checks what ZipProcessor makes of them:
 * which entries become pages, in what order, how ranges are read, and what happens when an archive
 * or an entry cannot be read. A render runs into a Recorder, whose calls are then compared by page
 * number or by width. Failures show in two places, render's result and the text in the recording
 * error sink, and the failure tests compare both. The last test checks which processor type
 * createDocProcessor picks for a path.
 */
#include "input/zipprocessor.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "input/rarprocessor.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// Pictures are told apart by their width.
struct Call
{
    std::int32_t page;
    std::int32_t width;
};

// Keeps the page and width of a call together; widths and pages split them for comparison. The
// sink holds a pointer to the Recorder, which has to outlive the run. A call is stored before it
// is answered, so the one that answers 7 is in the list as well.
struct Recorder
{
    std::vector<Call> calls;
    std::int32_t stopAt = 0; // the call number (from 1) that answers 7
    PageSink sink()
    {
        return [this](std::int32_t page,
                      const unsigned char*,
                      std::int32_t width,
                      std::int32_t,
                      std::int32_t,
                      std::int32_t) {
            calls.push_back({page, width});
            return static_cast<std::int32_t>(calls.size()) == stopAt ? 7 : 0;
        };
    }
    std::vector<std::int32_t> widths() const
    {
        std::vector<std::int32_t> out;
        for (const Call& call : calls) {
            out.push_back(call.width);
        }
        return out;
    }
    std::vector<std::int32_t> pages() const
    {
        std::vector<std::int32_t> out;
        for (const Call& call : calls) {
            out.push_back(call.page);
        }
        return out;
    }
};

std::u16string pathOf(const std::filesystem::path& path)
{
    return path.u16string();
}

// Starts count at -5, a value no archive can give, so that a count left unset fails the caller's
// check. getInfo must leave the three texts as they were.
std::int32_t pageCount(DocProcessor& processor)
{
    auto author = platform::makeText(u"a");
    auto title = platform::makeText(u"t");
    auto subject = platform::makeText(u"s");
    std::int32_t count = -5;
    processor.getInfo(author, title, subject, count);
    EXPECT_EQ(platform::textView(author), u"a");
    EXPECT_EQ(platform::textView(title), u"t");
    EXPECT_EQ(platform::textView(subject), u"s");
    return count;
}

class ZipProcessorTest : public testing::Test
{
protected:
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
};

TEST_F(ZipProcessorTest, PagesAreThePicturesInNameOrder)
{
    const auto path = dir.file("book.cbz");
    // Seven entries give five pages: the folder entry and the empty file are left out, while
    // notes.png.txt counts because .png stands in its name.
    fixtures::writeZip(path,
                       {
                           {"p2.jpg", fixtures::jpegPicture(2, 4, 0, 0, 0)},
                           {"pics/", ""},
                           {"p10.gif", fixtures::gifPicture(10, 4, 0, 0, 0)},
                           {"img.PNG", fixtures::pngPicture(99, 4, 0, 0, 0)},
                           {"notes.png.txt", "chapter notes"},
                           {"empty.png", ""},
                           {"p1.png", fixtures::pngPicture(1, 4, 0, 0, 0)},
                       });
    ZipProcessor processor(pathOf(path));
    EXPECT_EQ(pageCount(processor), 5);

    Recorder recorder;
    EXPECT_EQ(processor.render(1, 5, recorder.sink()), 0);
    // An upper-case extension is a picture too; notes.png.txt is page 2 and fails to decode;
    // p10 sorts before p2.
    EXPECT_EQ(recorder.pages(), (std::vector<std::int32_t>{1, 3, 4, 5}));
    // '.' (0x2E) sorts before '0' (0x30), so p1.png comes before p10.gif, and both come before
    // p2.jpg.
    EXPECT_EQ(recorder.widths(), (std::vector<std::int32_t>{99, 1, 10, 2}));
    EXPECT_EQ(
        errors.messages(),
        std::vector<std::string>{"Could not recognize image format of file: notes.png.txt\n"});

    Recorder part;
    // A range from the middle still counts from the start of the book, undecodable page included:
    // page 4 is p10.gif.
    EXPECT_EQ(processor.render(4, 4, part.sink()), 0);
    EXPECT_EQ(part.widths(), std::vector<std::int32_t>{10});
}

TEST_F(ZipProcessorTest, LongPathsKeepTheirExtension)
{
    // 254, 255 and 256 bytes, where the old fixed buffers ended, and a deep path of 400.
    const std::vector<std::string> names = {
        std::string(250, 'a') + ".png",
        std::string(251, 'b') + ".png",
        std::string(252, 'c') + ".png",
        std::string(200, 'd') + "/" + std::string(194, 'e') + "/p.png",
    };
    std::vector<fixtures::ZipEntrySpec> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The index plus 1 is the width, and the names begin with a, b, c and d, so list order,
        // page order and the widths 1 to 4 agree.
        entries.push_back({names[i], fixtures::pngPicture(static_cast<int>(i) + 1, 1, 0, 0, 0)});
    }
    const auto path = dir.file("long.cbz");
    fixtures::writeZip(path, entries);
    ZipProcessor processor(pathOf(path));
    std::vector<std::string> listed;
    for (const ArchiveEntry& entry : processor.pictures()) {
        listed.push_back(entry.name);
    }
    EXPECT_EQ(listed, names);
    Recorder recorder;
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
    EXPECT_EQ(recorder.widths(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
}

TEST_F(ZipProcessorTest, NaturalOrderReadsDigitRunsAsNumbersAndIgnoresCase)
{
    const auto path = dir.file("book.cbz");
    fixtures::writeZip(path,
                       {
                           {"p10.png", fixtures::pngPicture(10, 1, 0, 0, 0)},
                           {"P3.png", fixtures::pngPicture(3, 1, 0, 0, 0)},
                           {"p2.png", fixtures::pngPicture(2, 1, 0, 0, 0)},
                           {"__MACOSX/._p1.png", "resource fork"},
                           {"p1.png", fixtures::pngPicture(1, 1, 0, 0, 0)},
                       });
    // Natural order compares 2, 3 and 10 as numbers and treats P3 like p3. The __MACOSX entry ends
    // in .png but gives no page and no message.
    ZipProcessor natural(pathOf(path), PageOrder::natural);
    Recorder recorder;
    EXPECT_EQ(natural.render(1, -1, recorder.sink()), 0);
    EXPECT_EQ(recorder.widths(), (std::vector<std::int32_t>{1, 2, 3, 10}));
    // Another processor of the same archive, for a parallel render, keeps the order.
    const auto another = natural.openAnother();
    ASSERT_NE(another, nullptr);
    Recorder again;
    // Page 3 tells the two orders apart: it has width 3 in natural order and width 10 in byte
    // order.
    EXPECT_EQ(another->render(3, 3, again.sink()), 0);
    EXPECT_EQ(again.widths(), std::vector<std::int32_t>{3});

    ZipProcessor bytes(pathOf(path));
    Recorder byteOrder;
    EXPECT_EQ(bytes.render(1, -1, byteOrder.sink()), 0);
    // 'P' (0x50) sorts before 'p' (0x70), which puts P3 first; p1, p10 and p2 follow byte by byte.
    EXPECT_EQ(byteOrder.widths(), (std::vector<std::int32_t>{3, 1, 10, 2}));
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(ZipProcessorTest, RangeEdgesAndSinkStop)
{
    const auto path = dir.file("book.zip");
    fixtures::writeZip(path,
                       {
                           {"a.png", fixtures::pngPicture(1, 1, 0, 0, 0)},
                           {"b.png", fixtures::pngPicture(2, 1, 0, 0, 0)},
                           {"c.png", fixtures::pngPicture(3, 1, 0, 0, 0)},
                       });
    ZipProcessor processor(pathOf(path));
    // The fields are what, first, last, the call to stop at, result and widths. A first page
    // beyond the last is an empty range and no error, and -1 runs to the end. A sink answer other
    // than 0 ends the run and becomes the result, here 7 with c.png undelivered.
    const std::tuple<const char*,
                     std::int32_t,
                     std::int32_t,
                     std::int32_t,
                     std::int32_t,
                     std::vector<std::int32_t>>
        cases[] = {
            {"empty range", 3, 2, 0, 0, {}},
            {"through the last page", 2, -1, 0, 0, {2, 3}},
            {"sink stops at the second call", 1, 3, 2, 7, {1, 2}},
        };
    for (const auto& [what, first, last, stopAt, result, widths] : cases) {
        SCOPED_TRACE(what);
        Recorder recorder;
        recorder.stopAt = stopAt;
        EXPECT_EQ(processor.render(first, last, recorder.sink()), result);
        EXPECT_EQ(recorder.widths(), widths);
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(ZipProcessorTest, WrongChecksumEndsTheRunAfterItsPage)
{
    const auto path = dir.file("book.cbz");
    // The third field replaces the checksum that belongs to a.png.
    fixtures::writeZip(path,
                       {
                           {"a.png", fixtures::pngPicture(1, 1, 0, 0, 0), 0x12345678u},
                           {"b.png", fixtures::pngPicture(2, 1, 0, 0, 0)},
                       });
    ZipProcessor processor(pathOf(path));
    Recorder recorder;
    // minizip compares the checksum when the entry is closed and returns UNZ_CRCERROR, which is
    // -105. By then the picture has gone to the sink, so page 1 is recorded; the run ends before
    // b.png.
    EXPECT_EQ(processor.render(1, 2, recorder.sink()), -105);
    EXPECT_EQ(recorder.widths(), std::vector<std::int32_t>{1});
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"error -105 with zipfile in unzCloseCurrentFile\n"});
}

TEST_F(ZipProcessorTest, EntryClaimingAHugeSizeIsSkippedBeforeAllocating)
{
    const auto path = dir.file("book.cbz");
    // The empty third field leaves the checksum alone. The fourth claims 1 << 30 = 1073741824
    // bytes, four times the limit of 268435456. The entry is passed over without failing the run,
    // so b.png still arrives and the result is 0.
    fixtures::writeZip(path,
                       {
                           {"a.png", fixtures::pngPicture(1, 1, 0, 0, 0), {}, 1ULL << 30},
                           {"b.png", fixtures::pngPicture(2, 1, 0, 0, 0)},
                       });
    ZipProcessor processor(pathOf(path));
    Recorder recorder;
    EXPECT_EQ(processor.render(1, 2, recorder.sink()), 0);
    EXPECT_EQ(recorder.widths(), std::vector<std::int32_t>{2});
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{
                  "Skipped a.png: its 1073741824 bytes exceed the limit of 268435456 bytes\n"});
}

TEST_F(ZipProcessorTest, ShortEntryDataEndsTheRunWithTheReadResult)
{
    // The entry claims 1000 bytes but stores fewer: the read comes up short.
    const auto path = dir.file("book.cbz");
    const std::string png = fixtures::pngPicture(1, 1, 0, 0, 0);
    fixtures::writeZip(path, {{"a.png", png, {}, 1000}});
    ZipProcessor processor(pathOf(path));
    Recorder recorder;
    // The result is the number of bytes read, a positive value and not an error code, so a caller
    // has to treat anything but 0 as failure. With the data incomplete, nothing goes to the sink.
    EXPECT_EQ(processor.render(1, 1, recorder.sink()), static_cast<std::int32_t>(png.size()));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"error " + std::to_string(png.size()) +
                                       " with zipfile in unzReadCurrentFile\n"});
}

TEST_F(ZipProcessorTest, UnreadableArchivesLeaveNoPages)
{
    // Holds the bytes of a valid archive, written and read back so that the cut case can halve
    // them. A ZIP is opened through the end record at its tail, which the first half lacks.
    std::string zip;
    {
        const auto whole = dir.file("whole.zip");
        fixtures::writeZip(whole, {{"a.png", fixtures::pngPicture(1, 1, 0, 0, 0)}});
        zip = fixtures::readFile(whole);
    }
    const std::tuple<const char*, std::string> cases[] = {
        {"missing.cbz", ""},
        {"text.cbz", "this is not an archive at all"},
        {"cut.cbz", zip.substr(0, zip.size() / 2)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        errors.clear();
        const auto path = dir.file(name);
        if (!bytes.empty()) {
            fixtures::writeFile(path, bytes);
        }
        ZipProcessor processor(pathOf(path));
        EXPECT_EQ(pageCount(processor), 0);
        Recorder recorder;
        EXPECT_EQ(processor.render(1, 1, recorder.sink()), 1);
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(errors.messages(),
                  std::vector<std::string>{"Cannot open " + path.string() + " as a zip file\n"});
    }
}

TEST_F(ZipProcessorTest, ArchiveWithoutPicturesDeliversNothing)
{
    const auto path = dir.file("empty.cbz");
    fixtures::writeZip(path, {{"readme.txt", "hello"}, {"pics/", ""}});
    ZipProcessor processor(pathOf(path));
    EXPECT_EQ(pageCount(processor), 0);
    Recorder recorder;
    // Having no pictures is no failure: render returns 0 here, and 1 for an archive that could not
    // be opened.
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(ZipProcessorTest, OpensUnicodePaths)
{
    // The name mixes a Latin letter beyond ASCII with two Chinese characters, so a path squeezed
    // through a narrow code page could lose part of it.
    const auto path = dir.path() / std::filesystem::path(u"b\u00e4nd \u6f2b\u753b.cbz");
    fixtures::writeZip(path, {{"a.png", fixtures::pngPicture(3, 1, 0, 0, 0)}});
    ZipProcessor processor(pathOf(path));
    Recorder recorder;
    EXPECT_EQ(processor.render(1, 1, recorder.sink()), 0);
    EXPECT_EQ(recorder.widths(), std::vector<std::int32_t>{3});
}

TEST(ArchiveProcessorSelection, ArchiveMarkersPickTheirProcessor)
{
    fixtures::RecordingErrorSink errors;
    const ConversionSettings settings{};
    const std::tuple<const char16_t*, bool> cases[] = {
        {u"/nowhere/a.cbz", true},
        {u"/nowhere/a.zip", true},
        {u"/nowhere/a.cbr", false},
        {u"/nowhere/a.rar", false},
    };
    // The paths lead to no file, so the choice has to come from the name alone, and a processor is
    // returned even when its archive cannot be opened. Checking both casts also refuses a third
    // type.
    for (const auto& [path, isZip] : cases) {
        const auto processor = createDocProcessor(path, settings);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(dynamic_cast<ZipProcessor*>(processor.get()) != nullptr, isZip);
        EXPECT_EQ(dynamic_cast<RarProcessor*>(processor.get()) != nullptr, !isZip);
    }
}

} // namespace
