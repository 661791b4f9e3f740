/*
 * Builds small RAR 4 and RAR 5 archives in a temporary folder, opens them with RarProcessor and
 * checks which pictures reach the sink, in what order, and with what result and messages. A test
 * writes the bytes, usually reads the page count through getInfo, then calls render with a
 * Recorder whose sink stores page numbers and widths. The fixture's error sink gathers the
 * messages, and a test clears it between archives or phases so that a comparison sees one step
 * alone.
 */
#include "input/rarprocessor.h"

#include <algorithm>
#include <clocale>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// Pictures are told apart by their width.
struct Recorder
{
    std::vector<std::int32_t> pages;
    std::vector<std::int32_t> widths;
    std::int32_t stopAt = 0; // the call number (from 1) that answers 7
    // The sink keeps a pointer to this Recorder, which must stay alive and in place while render
    // may call it. Storing comes before the comparison, so the stopping call is recorded too: with
    // stopAt 3 the third call makes the size 3 and answers 7. With stopAt 0 no call matches, as
    // the size is at least 1 by then.
    PageSink sink()
    {
        return [this](std::int32_t page,
                      const unsigned char*,
                      std::int32_t width,
                      std::int32_t,
                      std::int32_t,
                      std::int32_t) {
            pages.push_back(page);
            widths.push_back(width);
            return static_cast<std::int32_t>(pages.size()) == stopAt ? 7 : 0;
        };
    }
};

// Returns the count from getInfo and checks in passing that author, title and subject come back as
// they went in. The start value of -5 is no real count, so a getInfo that left it alone would fail
// the caller's comparison.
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

std::string png(int width)
{
    return fixtures::pngPicture(width, 1, 0, 0, 0);
}

class RarProcessorTest : public testing::Test
{
protected:
    std::filesystem::path write(const std::string& bytes, const std::string& name = "book.cbr")
    {
        const auto path = dir.file(name);
        fixtures::writeFile(path, bytes);
        return path;
    }

    // The tests never hand this sink to a processor, so it has to be alive before the processor is
    // constructed for the messages to reach it.
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
};

TEST_F(RarProcessorTest, PagesAreThePicturesInNameOrder)
{
    // Five of the seven entries become pages. The folder and the empty file give none, while
    // notes.png.txt counts because of the .png inside its name.
    const auto path = write(fixtures::rarArchive({
        {"p2.jpg", fixtures::jpegPicture(2, 4, 0, 0, 0)},
        {"pics", "", true},
        {"p10.gif", fixtures::gifPicture(10, 4, 0, 0, 0)},
        {"img.PNG", png(99)},
        {"notes.png.txt", "chapter notes"},
        {"empty.png", ""},
        {"pics/p1.png", png(1)},
    }));
    RarProcessor processor(path.u16string());
    EXPECT_EQ(pageCount(processor), 5);

    Recorder recorder;
    // A page that fails to decode costs its own sink call and a message, but not the run: the
    // result stays 0 and the later pages keep their numbers.
    EXPECT_EQ(processor.render(1, 5, recorder.sink()), 0);
    // An upper-case extension is a picture too; notes.png.txt is page 2 and fails to decode;
    // p10 sorts before p2 and "pics/" after both.
    EXPECT_EQ(recorder.pages, (std::vector<std::int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(recorder.widths, (std::vector<std::int32_t>{99, 10, 2, 1}));
    EXPECT_EQ(
        errors.messages(),
        std::vector<std::string>{"Could not recognize image format of file: notes.png.txt\n"});
}

TEST_F(RarProcessorTest, NaturalOrderSortsDigitRunsAsNumbers)
{
    const auto path =
        write(fixtures::rarArchive({{"p10.png", png(10)}, {"p9.png", png(9)}, {"p1.png", png(1)}}));
    // Byte order would give 1, 10, 9, since the character '1' sorts before '9'; natural order
    // compares 9 with 10 as numbers.
    RarProcessor processor(path.u16string(), PageOrder::natural);
    Recorder recorder;
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
    EXPECT_EQ(recorder.widths, (std::vector<std::int32_t>{1, 9, 10}));
}

TEST_F(RarProcessorTest, NamesOutsideAsciiAndLongPathsAreReadAlikeInEveryLocale)
{
    // "été.png" in UTF-8, and a path beyond 254 bytes that must keep its extension.
    const std::string summer = "\xC3\xA9t\xC3\xA9.png";
    const std::string deep = std::string(150, 'd') + "/" + std::string(150, 'e') + "/p.png";
    const std::vector<fixtures::RarEntrySpec> entries = {{deep, png(3)}, {summer, png(2)}};
    std::vector<fixtures::RarEntrySpec> unicode = entries;
    for (auto& entry : unicode) {
        entry.unicodeName = true;
    }
    const std::tuple<const char*, std::string> archives[] = {
        {"rar 4, names as stored", fixtures::rarArchive(entries)},
        {"rar 4, names in UTF-16", fixtures::rarArchive(unicode)},
        {"rar 5", fixtures::rar5Archive(entries)},
    };
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        for (const auto& [format, bytes] : archives) {
            SCOPED_TRACE(format);
            RarProcessor processor(write(bytes).u16string());
            std::vector<std::string> names;
            for (const ArchiveEntry& entry : processor.pictures()) {
                names.push_back(entry.name);
            }
            // Byte order puts deep first: 'd' is 0x64, while the first byte of summer is 0xC3. The
            // widths 3 and 2 follow from that.
            EXPECT_EQ(names, (std::vector<std::string>{deep, summer}));
            Recorder recorder;
            EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
            EXPECT_EQ(recorder.widths, (std::vector<std::int32_t>{3, 2}));
        }
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
}

TEST_F(RarProcessorTest, ReverseArchiveOrderIsDeliveredInPageOrder)
{
    // Archive order is the reverse of page order, so every picture of a range but the last
    // arrives before its turn. A solid archive can only be read front to back.
    std::vector<fixtures::RarEntrySpec> entries;
    for (int i = 200; i >= 1; --i) {
        char name[16];
        // Zero padding makes byte order agree with number order, page002 before page010, so page i
        // is the picture of width i.
        std::snprintf(name, sizeof name, "page%03d.png", i);
        entries.push_back({name, png(i)});
    }
    const std::tuple<const char*, std::string> archives[] = {
        {"rar 4", fixtures::rarArchive(entries)},
        {"rar 5", fixtures::rar5Archive(entries)},
        {"solid rar 5", fixtures::rar5Archive(entries, {false, true})},
    };
    const std::
        tuple<const char*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>
            cases[] = {
                // what, first, last, stop at call, result, calls
                {"all pages", 1, -1, 0, 0, 200},
                {"a middle range", 50, 60, 0, 0, 11},
                {"one page", 200, 200, 0, 0, 1},
                {"empty range", 5, 4, 0, 0, 0},
                {"sink stops while early pictures wait", 10, 20, 3, 7, 3},
            };
    for (const auto& [format, bytes] : archives) {
        SCOPED_TRACE(format);
        RarProcessor processor(write(bytes).u16string());
        ASSERT_EQ(pageCount(processor), 200);
        // One processor serves the five ranges in turn, so render must be repeatable on the same
        // object, even for the solid archive.
        for (const auto& [what, first, last, stopAt, result, calls] : cases) {
            SCOPED_TRACE(what);
            Recorder recorder;
            recorder.stopAt = stopAt;
            EXPECT_EQ(processor.render(first, last, recorder.sink()), result);
            // Page number and width are equal here, so one list checks both. In the stopped case
            // first is 10 and calls is 3, which gives 10, 11, 12, and the sink's 7 comes back as
            // render's result.
            std::vector<std::int32_t> expected(static_cast<std::size_t>(calls));
            for (std::size_t i = 0; i < expected.size(); ++i) {
                expected[i] = first + static_cast<std::int32_t>(i);
            }
            EXPECT_EQ(recorder.pages, expected);
            EXPECT_EQ(recorder.widths, expected);
        }
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(RarProcessorTest, EncryptedHeadersGiveNoPictures)
{
    const std::vector<fixtures::RarEntrySpec> entries = {{"a.png", png(1)}};
    // The first flag encrypts the headers, so even the entry names are out of reach and the count
    // is 0.
    const std::tuple<const char*, std::string> archives[] = {
        {"rar 4", fixtures::rarArchive(entries, {true, false})},
        {"rar 5", fixtures::rar5Archive(entries, {true, false})},
    };
    for (const auto& [format, bytes] : archives) {
        SCOPED_TRACE(format);
        errors.clear();
        const auto path = write(bytes);
        RarProcessor processor(path.u16string());
        EXPECT_EQ(pageCount(processor), 0);
        EXPECT_EQ(
            errors.messages(),
            std::vector<std::string>{"Cannot read password protected file " + path.string() + "!"});
        Recorder recorder;
        EXPECT_EQ(processor.render(1, 1, recorder.sink()), 1); // reported already
        EXPECT_TRUE(recorder.pages.empty());
    }
}

TEST_F(RarProcessorTest, EncryptedDataEndsTheRunWithAnError)
{
    // The fourth field marks b.png as encrypted. Its header stays readable, so it still counts as
    // a page, but the run ends there and c.png is not delivered although its own data is plain.
    const auto path = write(fixtures::rarArchive({
        {"a.png", png(1)},
        {"b.png", png(2), false, true},
        {"c.png", png(3)},
    }));
    RarProcessor processor(path.u16string());
    ASSERT_EQ(pageCount(processor), 3);
    Recorder recorder;
    EXPECT_EQ(processor.render(1, 3, recorder.sink()), 1);
    EXPECT_EQ(recorder.widths, std::vector<std::int32_t>{1});
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"error -30 with rar file\n"});
}

TEST_F(RarProcessorTest, DamagedHeaderKeepsThePicturesBeforeIt)
{
    std::string bytes = fixtures::rarArchive({{"a.png", png(1)}, {"b.png", png(2)}});
    bytes[bytes.rfind("b.png")] = 'c'; // the header checksum no longer matches
    const auto path = write(bytes);
    RarProcessor processor(path.u16string());
    // Listing stops at the broken header but keeps a.png. The damage is reported once: rendering
    // the remaining page gives 0 and adds no message.
    EXPECT_EQ(pageCount(processor), 1);
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"error -30 with rar file\n"});
    errors.clear();
    Recorder recorder;
    EXPECT_EQ(processor.render(1, 1, recorder.sink()), 0);
    EXPECT_EQ(recorder.widths, std::vector<std::int32_t>{1});
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(RarProcessorTest, TruncatedDataEndsTheRunWithAnError)
{
    const std::string second = png(2);
    std::string bytes = fixtures::rarArchive({{"a.png", png(1)}, {"b.png", second}});
    // The data follows the stored name, so the cut falls after the 5 bytes of the name and half of
    // the picture. Both headers stay whole, which is why the count is still 2.
    bytes.resize(bytes.rfind("b.png") + 5 + second.size() / 2);
    const auto path = write(bytes);
    RarProcessor processor(path.u16string());
    ASSERT_EQ(pageCount(processor), 2);
    errors.clear();
    Recorder recorder;
    EXPECT_EQ(processor.render(1, 2, recorder.sink()), 1);
    EXPECT_EQ(recorder.widths, std::vector<std::int32_t>{1});
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"error -30 with rar file\n"});
    // The library's own words come with the message, for the dialog's details.
    ASSERT_EQ(errors.reasons().size(), 1u);
    // rfind with position 0 can match only at the start, so this asks whether the reason begins
    // with "rar: ".
    EXPECT_EQ(errors.reasons()[0].rfind("rar: ", 0), 0u) << errors.reasons()[0];
}

TEST_F(RarProcessorTest, DamagedEntryDataEndsTheRunWithAnError)
{
    // A changed palette colour still decodes: only the archive's checksum tells the damage.
    const std::string second = fixtures::gifPicture(2, 1, 0, 0, 0);
    const std::vector<fixtures::RarEntrySpec> entries = {
        {"a.png", png(1)}, {"b.gif", second}, {"c.png", png(3)}};
    const std::tuple<const char*, std::string> archives[] = {
        {"rar 4", fixtures::rarArchive(entries)},
        {"rar 5", fixtures::rar5Archive(entries)},
    };
    for (const auto& [format, archive] : archives) {
        SCOPED_TRACE(format);
        errors.clear();
        std::string bytes = archive;
        bytes[bytes.find(second) + 13] ^= 0x01; // the red of the first palette entry
        RarProcessor processor(write(bytes).u16string());
        ASSERT_EQ(pageCount(processor), 3);
        Recorder recorder;
        EXPECT_EQ(processor.render(1, 3, recorder.sink()), 1);
        // b.gif is absent because a picture may go to the sink only once its entry has passed the
        // checksum; handing it over earlier would give widths 1 and 2.
        EXPECT_EQ(recorder.widths, std::vector<std::int32_t>{1});
        EXPECT_EQ(errors.messages(), std::vector<std::string>{"error -30 with rar file\n"});
    }
}

TEST_F(RarProcessorTest, EntryClaimingAHugeSizeIsSkippedBeforeAllocating)
{
    // The fifth field overrides the size in the header: 0xFFFFFFFF is 4294967295 bytes, against a
    // limit of 268435456, which is 256 MiB. The entry keeps its page number, but render passes
    // over it with a message, goes on to b.png and returns 0.
    const auto path = write(fixtures::rarArchive({
        {"a.png", png(1), false, false, 0xFFFFFFFFu},
        {"b.png", png(2)},
    }));
    RarProcessor processor(path.u16string());
    ASSERT_EQ(pageCount(processor), 2);
    Recorder recorder;
    EXPECT_EQ(processor.render(1, 2, recorder.sink()), 0);
    EXPECT_EQ(recorder.widths, std::vector<std::int32_t>{2});
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{
                  "Skipped a.png: its 4294967295 bytes exceed the limit of 268435456 bytes\n"});
}

TEST_F(RarProcessorTest, UnreadableFilesLeaveNoPages)
{
    // The marker case is a 7-byte RAR signature with nothing behind it; the length is given
    // because the last byte is NUL. It is recognised as RAR and so fails with error -30, while the
    // other two are refused at opening.
    const std::tuple<const char*, std::string, bool> cases[] = {
        // name, bytes, recognised as RAR
        {"missing.cbr", "", false},
        {"text.cbr", "this is not an archive at all", false},
        {"marker.cbr", std::string("Rar!\x1a\x07\x00", 7), true},
    };
    for (const auto& [name, bytes, recognised] : cases) {
        SCOPED_TRACE(name);
        errors.clear();
        const auto path = dir.file(name);
        if (!bytes.empty()) {
            fixtures::writeFile(path, bytes);
        }
        RarProcessor processor(path.u16string());
        EXPECT_EQ(pageCount(processor), 0);
        Recorder recorder;
        EXPECT_EQ(processor.render(1, -1, recorder.sink()), 1); // reported already
        EXPECT_TRUE(recorder.pages.empty());
        EXPECT_EQ(errors.messages(),
                  std::vector<std::string>{recognised
                                               ? "error -30 with rar file\n"
                                               : "Cannot open rar file " + path.string() + "!"});
    }
}

TEST_F(RarProcessorTest, ArchiveWithoutPicturesDeliversNothing)
{
    const auto path = write(fixtures::rarArchive({{"readme.txt", "hello"}, {"pics", "", true}}));
    RarProcessor processor(path.u16string());
    EXPECT_EQ(pageCount(processor), 0);
    Recorder recorder;
    // An archive without pictures is a valid, empty book: render returns 0, where an unreadable
    // one returns 1.
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
    EXPECT_TRUE(recorder.pages.empty());
    EXPECT_TRUE(errors.messages().empty());
}

} // namespace
