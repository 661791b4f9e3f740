/*
 * Builds small 7z and tar archives in a temporary folder and checks what ArchiveProcessor lists,
 * delivers and reports for them. The fixture writes the archive bytes to a file, a processor opens
 * it, pageCount and namesOf ask what was listed, and render feeds a Recorder. Since pictures are
 * made with chosen widths, the recorded widths show which ones came and in which order. An error
 * sink collects the messages of each test, which are compared with the exact text, with a count or
 * with none.
 */
#include "input/archiveprocessor.h"

#include <atomic>
#include <clocale>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using Kind = ArchiveProcessor::Kind;

// Pictures are told apart by their width.
struct Recorder
{
    std::vector<std::int32_t> pages;
    std::vector<std::int32_t> widths;
    // 0 never stops, since the count compared with it is at least 1.
    std::int32_t stopAt = 0; // the call number (from 1) that answers 7
    // The returned function holds this recorder's address, so the recorder must stay in place for
    // as long as the sink is used.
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
            // The page is recorded before the comparison, so the page that answers 7 is in the
            // lists as well.
            return static_cast<std::int32_t>(pages.size()) == stopAt ? 7 : 0;
        };
    }
};

// Asks through getInfo and drops the texts. The count starts at -5, a value no archive can have,
// so a getInfo that leaves it alone shows up in the comparison. The result code goes to open when
// a test wants it.
std::int32_t pageCount(DocProcessor& processor, std::int32_t* open = nullptr)
{
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t count = -5;
    const std::int32_t result = processor.getInfo(author, title, subject, count);
    if (open != nullptr) {
        *open = result;
    }
    return count;
}

// One row is enough, because only the width identifies the picture.
std::string png(int width)
{
    return fixtures::pngPicture(width, 1, 0, 0, 0);
}

std::string archiveOf(Kind kind, const std::vector<fixtures::ArchiveMember>& entries)
{
    return kind == Kind::sevenZip ? fixtures::sevenZipArchive(entries)
                                  : fixtures::tarArchive(entries);
}

class ArchiveProcessorTest : public testing::Test
{
protected:
    // Returns the path in the form the processor takes. Writing the same name again within a test
    // replaces the earlier archive, as the loops over both kinds do.
    std::u16string write(const std::string& bytes, const std::string& name)
    {
        const auto path = dir.file(name);
        fixtures::writeFile(path, bytes);
        return path.u16string();
    }

    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
};

TEST_F(ArchiveProcessorTest, PagesAreThePicturesInNameOrderInEveryKind)
{
    // Five of the nine members are pages. The folder, the __MACOSX entry, the symbolic link and
    // the empty file are left out without a message.
    const std::vector<fixtures::ArchiveMember> entries = {
        {"p2.jpg", fixtures::jpegPicture(2, 4, 0, 0, 0)},
        {"pics", "", true},
        {"p10.gif", fixtures::gifPicture(10, 4, 0, 0, 0)},
        {"img.PNG", png(99)},
        {"cover.webp", fixtures::webpPicture(7, 3, 0, 0, 0)},
        {"__MACOSX/._p1.png", "resource fork"},
        {"link.png", "", false, std::string("p2.jpg")},
        {"empty.png", ""},
        {"pics/p1.png", png(1)},
    };
    for (const Kind kind : {Kind::sevenZip, Kind::tar}) {
        SCOPED_TRACE(kind == Kind::sevenZip ? "7z" : "tar");
        ArchiveProcessor processor(
            write(archiveOf(kind, entries), kind == Kind::sevenZip ? "b.cb7" : "b.cbt"), kind);
        EXPECT_EQ(pageCount(processor), 5);
        Recorder recorder;
        EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
        // In byte order cover.webp comes first, then img.PNG, p10.gif, p2.jpg and pics/p1.png: '1'
        // sorts before '2', and '2' before 'i'. That gives the widths 7, 99, 10, 2, 1.
        EXPECT_EQ(recorder.widths, (std::vector<std::int32_t>{7, 99, 10, 2, 1}));
        Recorder part;
        EXPECT_EQ(processor.render(3, 4, part.sink()), 0);
        // A partial range keeps the numbers of the whole book: its first page is 3, not 1.
        EXPECT_EQ(part.pages, (std::vector<std::int32_t>{3, 4}));
        EXPECT_EQ(part.widths, (std::vector<std::int32_t>{10, 2}));
        // Workers on one pass share it: each takes its pages as they come, in any order.
        const auto another = processor.openAnother();
        ASSERT_NE(another, nullptr);
        Recorder first;
        Recorder second;
        // The two processors take turns: page 2 here, page 1 there, page 5 here, pages 3 and 4
        // there. Page 1 is asked for after page 2 was delivered, so neither may depend on the
        // other's position in the archive.
        EXPECT_EQ(another->render(2, 2, first.sink()), 0);
        EXPECT_EQ(processor.render(1, 1, second.sink()), 0);
        EXPECT_EQ(another->render(5, 5, first.sink()), 0);
        EXPECT_EQ(processor.render(3, 4, second.sink()), 0);
        EXPECT_EQ(first.widths, (std::vector<std::int32_t>{99, 1}));
        EXPECT_EQ(second.widths, (std::vector<std::int32_t>{7, 10, 2}));
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(ArchiveProcessorTest, ReverseArchiveOrderIsDeliveredInPageOrder)
{
    std::vector<fixtures::ArchiveMember> entries;
    // Stored from 60 down to 1, so each page lies behind all its successors. The width equals the
    // number in the name.
    for (int i = 60; i >= 1; --i) {
        entries.push_back({"page" + std::to_string(i) + ".png", png(i)});
    }
    // In the bytes case page1.png comes first because '.' sorts before '0', then page10.png and
    // page11.png. In the last case the pictures 9, 8 and 7 are stored before 5 and 6, yet the sink
    // sees 5 and then stops on its second call.
    const std::tuple<const char*,
                     std::int32_t,
                     std::int32_t,
                     std::int32_t,
                     PageOrder,
                     std::vector<std::int32_t>>
        cases[] = {
            // what, first, last, stop at call, order, widths
            {"a middle range in natural order", 8, 11, 0, PageOrder::natural, {8, 9, 10, 11}},
            {"bytes put page10 before page2", 1, 3, 0, PageOrder::bytes, {1, 10, 11}},
            {"the sink stops while early pictures wait", 5, 9, 2, PageOrder::natural, {5, 6}},
        };
    for (const Kind kind : {Kind::sevenZip, Kind::tar}) {
        const std::u16string path = write(archiveOf(kind, entries), "reverse");
        for (const auto& [what, first, last, stopAt, order, widths] : cases) {
            SCOPED_TRACE(what);
            ArchiveProcessor processor(path, kind, order);
            Recorder recorder;
            recorder.stopAt = stopAt;
            // The sink's own answer, 7, comes back unchanged from render.
            EXPECT_EQ(processor.render(first, last, recorder.sink()), stopAt != 0 ? 7 : 0);
            EXPECT_EQ(recorder.widths, widths);
        }
    }
    EXPECT_TRUE(errors.messages().empty());
}

// Sets the program's locale for a scope, as a program that calls setlocale does.
class ProgramLocale
{
public:
    // setlocale returns null and changes nothing when the system lacks the locale; ok then tells
    // the test that its premise failed.
    explicit ProgramLocale(const char* name) : ok(std::setlocale(LC_ALL, name) != nullptr) {}
    // Goes back to "C", the locale a C or C++ program starts in, and not to whatever was set
    // before. Scopes must therefore not be nested.
    ~ProgramLocale() { std::setlocale(LC_ALL, "C"); }
    // A copy's destructor would reset the locale while the original is still in its scope.
    ProgramLocale(const ProgramLocale&) = delete;
    ProgramLocale& operator=(const ProgramLocale&) = delete;

    const bool ok;
};

// Lists the names in page order, so one comparison checks both the selection and the sorting.
std::vector<std::string> namesOf(const ArchiveProcessor& processor)
{
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : processor.pictures()) {
        names.push_back(entry.name);
    }
    return names;
}

TEST_F(ArchiveProcessorTest, NamesOutsideAsciiAreReadAlikeInEveryLocale)
{
    // "été.png" and "日本/1.png" in UTF-8; a 7z stores them as UTF-16, a tar as these bytes.
    const std::string summer = "\xC3\xA9t\xC3\xA9.png";
    const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC/1.png";
    const std::vector<fixtures::ArchiveMember> entries = {{japan, png(3)}, {summer, png(2)}};
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        // Set before the processor exists and kept until after render, so that listing and reading
        // both run under it.
        const ProgramLocale program(locale);
        ASSERT_TRUE(program.ok);
        for (const Kind kind : {Kind::sevenZip, Kind::tar}) {
            SCOPED_TRACE(kind == Kind::sevenZip ? "7z" : "tar");
            ArchiveProcessor processor(write(archiveOf(kind, entries), "names"), kind);
            // Stored the other way round: the first byte 0xC3 sorts before 0xE6, so the second
            // member becomes page 1.
            EXPECT_EQ(namesOf(processor), (std::vector<std::string>{summer, japan}));
            Recorder recorder;
            EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
            EXPECT_EQ(recorder.widths, (std::vector<std::int32_t>{2, 3}));
        }
    }
    EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
}

TEST_F(ArchiveProcessorTest, LongPathsKeepTheirExtension)
{
    // Beyond 254 bytes, beyond ustar's 255 (a pax header holds the tar's), stored out of page
    // order, so that a tar picture is read again at its header's place.
    const std::string deep = std::string(150, 'd') + "/" + std::string(150, 'e') + "/";
    // The folders alone take 302 bytes. Page 1 is stored last, behind pages 2 and 3.
    const std::vector<fixtures::ArchiveMember> entries = {
        {deep + "p2.png", png(2)},
        {"p3.png", png(3)},
        {deep + "p1.png", png(1)},
    };
    for (const Kind kind : {Kind::sevenZip, Kind::tar}) {
        SCOPED_TRACE(kind == Kind::sevenZip ? "7z" : "tar");
        ArchiveProcessor processor(write(archiveOf(kind, entries), "long"), kind);
        // The full paths must come back uncut: 'd' sorts before 'p', so both deep pictures precede
        // p3.png.
        EXPECT_EQ(namesOf(processor),
                  (std::vector<std::string>{deep + "p1.png", deep + "p2.png", "p3.png"}));
        Recorder recorder;
        EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
        EXPECT_EQ(recorder.widths, (std::vector<std::int32_t>{1, 2, 3}));
    }
    EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
}

TEST_F(ArchiveProcessorTest, TarHardLinksAreTheirTargetsPictures)
{
    // A link counts by its own name and shows its target's data. b.png is a page although scan.dat
    // is not, and notes.txt is none although it links to a picture. c.png reaches z.png through
    // a.png. d.png names a member that is stored after it and is dropped.
    const std::vector<fixtures::ArchiveMember> entries = {
        {"z.png", png(5)},
        {"scan.dat", png(4)},
        {"a.png", "", false, std::nullopt, std::string("z.png")},
        {"b.png", "", false, std::nullopt, std::string("scan.dat")},
        {"c.png", "", false, std::nullopt, std::string("a.png")},
        {"d.png", "", false, std::nullopt, std::string("later.png")},
        {"notes.txt", "", false, std::nullopt, std::string("z.png")},
        {"later.png", png(6)},
    };
    ArchiveProcessor processor(write(fixtures::tarArchive(entries), "links.cbt"), Kind::tar);
    EXPECT_EQ(namesOf(processor),
              (std::vector<std::string>{"a.png", "b.png", "c.png", "later.png", "z.png"}));
    Recorder recorder;
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
    // a.png, c.png and z.png share the picture of width 5, b.png has scan.dat's 4 and later.png
    // its own 6.
    EXPECT_EQ(recorder.widths, (std::vector<std::int32_t>{5, 4, 5, 6, 5}));
    // The message appears once, although the archive was both listed and rendered.
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{
                  "Skipped d.png: it links to later.png, which the archive does not hold before "
                  "it\n"});
}

TEST_F(ArchiveProcessorTest, HostileArchivesAreBoundedAndReported)
{
    // A header claiming 300 MiB is skipped before anything is allocated for it; the pages
    // after it still come.
    const std::u16string claim =
        write(fixtures::tarClaimingSize({{"bomb.png", png(3)}}, 300ull << 20), "claim.cbt");
    ArchiveProcessor claiming(claim, Kind::tar);
    // The listing meets the end of the data long before the claimed size, says so and keeps
    // the entry; its render refuses the claim instead of reading it.
    EXPECT_EQ(pageCount(claiming), 1);
    Recorder recorder;
    // A skipped picture does not make the run fail: the result is 0 with no page delivered.
    EXPECT_EQ(claiming.render(1, -1, recorder.sink()), 0);
    EXPECT_TRUE(recorder.widths.empty());
    // 300ull << 20 is 314572800, above the limit of 256 MiB. The first message belongs to the
    // listing, the second to the render.
    EXPECT_EQ(errors.messages(),
              (std::vector<std::string>{
                  "error -30 with tar file\n",
                  "Skipped bomb.png: its 314572800 bytes exceed the limit of 268435456 bytes\n"}));

    const std::string good = fixtures::sevenZipArchive({{"a.png", png(2)}, {"b.png", png(3)}});
    // In the case of the header beyond the end, bytes 20 to 26 become 0xFF. They are seven of the
    // eight bytes that hold the next header's size in a 7z start header; the file keeps its
    // length, so only the claim is wrong.
    const std::tuple<const char*, std::string, const char*, Kind> damaged[] = {
        {"not an archive", "plain text, no archive at all", "x.cb7", Kind::sevenZip},
        {"a tar named .cb7", fixtures::tarArchive({{"a.png", png(2)}}), "t.cb7", Kind::sevenZip},
        {"a truncated 7z", good.substr(0, good.size() / 2), "cut.cb7", Kind::sevenZip},
        {"a 7z behind other bytes", "\x01" + good, "behind.cb7", Kind::sevenZip},
        {"a 7z whose header lies beyond its end",
         good.substr(0, 20) + std::string(7, '\xff') + good.substr(27),
         "far.cb7",
         Kind::sevenZip},
        {"random bytes as tar", std::string(1024, '\x7f'), "r.cbt", Kind::tar},
    };
    for (const auto& [what, bytes, name, kind] : damaged) {
        SCOPED_TRACE(what);
        // Each case needs a fresh list, since the number of messages is checked below.
        errors.clear();
        ArchiveProcessor processor(write(bytes, name), kind);
        std::int32_t open = -1;
        // On an archive that does not open the count is set to 0 and getInfo answers 1; neither
        // starting value may survive.
        EXPECT_EQ(pageCount(processor, &open), 0);
        EXPECT_EQ(open, 1);
        Recorder nothing;
        EXPECT_EQ(processor.render(1, -1, nothing.sink()), 1);
        EXPECT_TRUE(nothing.pages.empty());
        // Opening, getInfo and render together report the failure just once.
        EXPECT_EQ(errors.messages().size(), 1u) << ::testing::PrintToString(errors.messages());
    }
}

TEST_F(ArchiveProcessorTest, AStoppedJobEndsTheRead)
{
    ArchiveProcessor processor(
        write(fixtures::tarArchive({{"a.png", png(2)}, {"b.png", png(3)}}), "s.cbt"), Kind::tar);
    std::atomic<std::int32_t> status{0};
    // The processor watches the status through this pointer, so a store made inside the sink
    // reaches it during the run.
    processor.runningJobStatus = &status;
    Recorder recorder;
    const PageSink stopping = [&](std::int32_t page,
                                  const unsigned char* pixels,
                                  std::int32_t width,
                                  std::int32_t height,
                                  std::int32_t stride,
                                  std::int32_t bytesPerPixel) {
        // Stops the job while page 1 is being delivered; that page is still recorded.
        status = 2;
        return recorder.sink()(page, pixels, width, height, stride, bytesPerPixel);
    };
    // A stop through the job status is no error: the sink itself answered 0, render returns 0 and
    // page 2 is not delivered.
    EXPECT_EQ(processor.render(1, -1, stopping), 0);
    EXPECT_EQ(recorder.widths, std::vector<std::int32_t>{2});
}

} // namespace
