/*
 * Makes small DjVu files in a temporary folder and checks what DjvuProcessor delivers, answers and
 * reports for them. Most checks run a render into a RecordingSink, which copies each page so that
 * its number, size, row layout and pixels can be compared afterwards. The three-page fixture gives
 * each page its own width, so a page delivered under a wrong number is noticed. The remaining
 * tests build their own documents for damaged files, odd paths, colours, scaling, the raster limit
 * and hidden text. Messages are collected by an error sink and compared as exact text.
 */
#include "input/djvuprocessor.h"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/djvufixtures.h"
#include "tests/fixtures/testprocessor.h"
#include "tests/fixtures/testsupport.h"

namespace {

// One call of the sink. The pixels are a copy, so they can be examined after render has returned
// and the delivered buffer is out of reach.
struct Delivery
{
    std::int32_t page;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowStride;
    std::int32_t bytesPerPixel;
    std::vector<unsigned char> pixels;
};

// Records every page; answers stopAt's page with answer, 0 before.
struct RecordingSink
{
    std::vector<Delivery> deliveries;
    // A page number, not a count of calls. Pages are numbered from 1, so 0 never stops.
    std::int32_t stopAt = 0;
    std::int32_t answer = 0;

    // Holds the address of this recorder, which must outlive the sink and stay where it is.
    PageSink sink()
    {
        return [this](std::int32_t page,
                      const unsigned char* pixels,
                      std::int32_t width,
                      std::int32_t height,
                      std::int32_t rowStride,
                      std::int32_t bytesPerPixel) {
            // Copies whole rows including any padding; the stride is widened before it is
            // multiplied, so large pages do not overflow 32 bits.
            deliveries.push_back(
                {page,
                 width,
                 height,
                 rowStride,
                 bytesPerPixel,
                 std::vector<unsigned char>(pixels, pixels + std::size_t(rowStride) * height)});
            // The delivery is stored first, so the page that stops the run is recorded too.
            return page == stopAt ? answer : 0;
        };
    }
    // Page numbers in order of delivery, which lets a test check range, direction and gaps in one
    // comparison.
    std::vector<std::int32_t> pages() const
    {
        std::vector<std::int32_t> result;
        for (const auto& delivery : deliveries) {
            result.push_back(delivery.page);
        }
        return result;
    }
};

// Takes the path's bytes as UTF-8 and gives the UTF-16 form that the processor's constructor
// wants.
std::u16string u16(const std::filesystem::path& path)
{
    return platform::fromUtf8(path.string());
}

// Three bitonal pages told apart by their widths: page n is 30 + n pixels wide.
class DjvuProcessorThreePages : public testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<std::filesystem::path> pages;
        for (int n = 1; n <= 3; ++n) {
            // The widths are 31, 32 and 33 pixels, each page 20 high with 5 black columns. Each
            // page is a file of its own until it is bundled.
            pages.push_back(fixtures::makeBitonalDjvu(
                dir.file("p" + std::to_string(n) + ".djvu"), 30 + n, 20, 5));
        }
        fixtures::bundleDjvu(bundle, pages);
    }

    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // Initialised from dir, so it must be declared after it.
    std::filesystem::path bundle = dir.file("three.djvu");
};

TEST_F(DjvuProcessorThreePages, DeliversClampedRangesInTheirOwnDirection)
{
    DjvuProcessor processor(u16(bundle));
    // -1 stands for the last page. Other numbers are clamped to 1 to 3 and the range then runs
    // from first to last, downwards if need be: 5 to 9 becomes 3 to 3, 0 to 2 becomes 1 to 2, and
    // 9 to -1 becomes 3 to 3.
    const std::tuple<std::int32_t, std::int32_t, std::vector<std::int32_t>> cases[] = {
        {1, -1, {1, 2, 3}},
        {3, 1, {3, 2, 1}},
        {2, 9, {2, 3}},
        {5, 9, {3}},
        {0, 2, {1, 2}},
        {2, 2, {2}},
        {9, -1, {3}},
    };
    for (const auto& [first, last, expected] : cases) {
        SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
        RecordingSink recorder;
        EXPECT_EQ(processor.render(first, last, recorder.sink()), 0);
        EXPECT_EQ(recorder.pages(), expected);
        for (const auto& delivery : recorder.deliveries) {
            // Ties the number to the picture: page 2 must be 32 wide, whichever way the range
            // runs.
            EXPECT_EQ(delivery.width, 30 + delivery.page);
        }
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(DjvuProcessorThreePages, AnswersPageCountAndSizesButNoTexts)
{
    DjvuProcessor processor(u16(bundle));
    // The texts start filled, because getInfo must leave them as they are: only the page count is
    // answered.
    platform::Text256 author = platform::makeText(u"a");
    platform::Text256 title = platform::makeText(u"t");
    platform::Text256 subject = platform::makeText(u"s");
    std::int32_t pageCount = -7;
    EXPECT_EQ(processor.getInfo(author, title, subject, pageCount), 0);
    EXPECT_EQ(pageCount, 3);
    EXPECT_EQ(platform::textView(author), u"a");
    EXPECT_EQ(platform::textView(title), u"t");
    EXPECT_EQ(platform::textView(subject), u"s");
    EXPECT_TRUE(processor.toc.empty());

    double width = -1;
    double height = -1;
    processor.getPageSize(2, width, height);
    // The size is in pixels of the raster: page 2 is 30 + 2 wide.
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 20);
    // The numbers just outside 1 to 3. Both values become 0 and each call leaves one message.
    for (const std::int32_t page : {0, 4}) {
        processor.getPageSize(page, width, height);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
    }
    EXPECT_EQ(errors.messages(),
              (std::vector<std::string>{"ddjvu: Cannot access page 0.\n",
                                        "ddjvu: Cannot access page 4.\n"}));
}

TEST_F(DjvuProcessorThreePages, BuildsTheTocFromTheOutlineUnlessTurnedOff)
{
    // Links name a page by number or by the component's file name. The web address gives no entry,
    // yet its child stays at level 1. #nowhere and #4 lead to no page of this document and are
    // kept with page 0. The title of 300 letters is cut to 254.
    fixtures::setDjvuOutline(bundle,
                             "(bookmarks (\"One\" \"#1\" (\"Sub \xC3\xA9\" \"#p3.djvu\" "
                             "(\"Deeper\" \"#2\"))) (\"Web\" \"http://example.org/\" "
                             "(\"Under web\" \"#3\")) (\"Missing\" \"#nowhere\") "
                             "(\"Beyond\" \"#4\") (\"No link\" \"\") (\"" +
                                 std::string(300, 'L') + "\" \"#1\"))\n");
    ConversionSettings settings;
    // Goes through createDocProcessor, because the settings decide there whether the contents are
    // built.
    const auto processor = createDocProcessor(u16(bundle), settings);
    ASSERT_NE(processor, nullptr);
    using Entry = std::tuple<std::u16string, int, int, float, float>;
    // Entries come parent first, then children, with page, level, top and left. Levels are not
    // closed up when a parent is dropped: "Under web" has level 1 without a level 0 entry of its
    // own before it.
    const std::vector<Entry> expected = {
        {u"One", 1, 0, -1.0f, -1.0f},
        {u"Sub \u00E9", 3, 1, -1.0f, -1.0f},
        {u"Deeper", 2, 2, -1.0f, -1.0f},
        {u"Under web", 3, 1, -1.0f, -1.0f},
        {u"Missing", 0, 0, -1.0f, -1.0f},
        {u"Beyond", 0, 0, -1.0f, -1.0f},
        {std::u16string(254, u'L'), 1, 0, -1.0f, -1.0f},
    };
    // Copied into tuples, which compare as a whole and print readably when the test fails.
    std::vector<Entry> toc;
    for (const TocEntry& entry : processor->toc) {
        toc.emplace_back(std::u16string(platform::textView(entry.title)),
                         entry.page,
                         entry.level,
                         entry.top,
                         entry.left);
    }
    EXPECT_EQ(toc, expected);
    EXPECT_TRUE(errors.messages().empty());

    // The same file with its outline still in place, so an empty list can only come from the
    // setting.
    settings.noToc = 1;
    EXPECT_TRUE(createDocProcessor(u16(bundle), settings)->toc.empty());
}

TEST_F(DjvuProcessorThreePages, AnyNonZeroSinkAnswerStopsWithTwo)
{
    DjvuProcessor processor(u16(bundle));
    // A positive, a larger and a negative answer, so that no particular value is taken for a
    // signal.
    for (const std::int32_t answer : {1, 7, -1}) {
        RecordingSink recorder;
        recorder.stopAt = 2;
        recorder.answer = answer;
        // The sink's answer is not passed on: render reports a stop as 2, whatever the value was.
        EXPECT_EQ(processor.render(1, -1, recorder.sink()), 2);
        // Page 2 was delivered and then refused; page 3 must not follow.
        EXPECT_EQ(recorder.pages(), (std::vector<std::int32_t>{1, 2}));
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(DjvuProcessorThreePages, RefusesPageSpecificationsWithNegativeNumbers)
{
    DjvuProcessor processor(u16(bundle));
    RecordingSink recorder;
    // Only -1 has a meaning among the negative numbers. -3 as first page and -5 as last are
    // refused as a whole, not clamped as 0 is, and no page is delivered. In the message $ stands
    // for the last page.
    EXPECT_EQ(processor.render(-3, -1, recorder.sink()), 1);
    EXPECT_EQ(processor.render(1, -5, recorder.sink()), 1);
    EXPECT_TRUE(recorder.deliveries.empty());
    EXPECT_EQ(errors.messages(),
              (std::vector<std::string>{"ddjvu: invalid page specification: -3-$\n",
                                        "ddjvu: invalid page specification: 1--5\n"}));
}

TEST_F(DjvuProcessorThreePages, ATruncatedLastPageEndsTheRunWithItsMessage)
{
    // Cutting the last bytes leaves the directory and the first two pages whole.
    const std::string bytes = fixtures::readFile(bundle);
    const auto cut = dir.file("cut.djvu");
    // Three bytes are enough to spoil page 3, which lies at the end of the bundle.
    fixtures::writeFile(cut, bytes.substr(0, bytes.size() - 3));
    DjvuProcessor processor(u16(cut));

    RecordingSink recorder;
    // The failure gives 1, but the pages before it have already reached the sink.
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 1);
    EXPECT_EQ(recorder.pages(), (std::vector<std::int32_t>{1, 2}));
    // The library may or may not have read the page's size before the data ran out: only the
    // run's own message is certain.
    EXPECT_EQ(errors.messages().at(0), "ddjvu: Cannot decode page 3.\n");

    // The failed page leaves nothing behind that would fail the next run.
    RecordingSink again;
    // Uses the same processor on purpose, and runs backwards over the two whole pages.
    EXPECT_EQ(processor.render(2, 1, again.sink()), 0);
    EXPECT_EQ(again.pages(), (std::vector<std::int32_t>{2, 1}));
}

TEST(DjvuProcessor, PagesWithoutPixelsAreRefusedAndTheOthersDelivered)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // Zero in both directions and in each alone, so a check of just one side would not do.
    const std::tuple<const char*, std::uint16_t, std::uint16_t> sizes[] = {
        {"0 x 0", 0, 0},
        {"no width", 0, 20},
        {"no height", 31, 0},
    };
    for (const auto& [what, width, height] : sizes) {
        SCOPED_TRACE(what);
        errors.clear();
        const auto empty = fixtures::makeBlankDjvu(dir.file("empty.djvu"), width, height);
        // The page without pixels sits between two whole ones, which shows that the run goes on
        // behind it. The files are written anew for each case, so the processor is built
        // afterwards.
        const auto document =
            fixtures::bundleDjvu(dir.file("holed.djvu"),
                                 {fixtures::makeBitonalDjvu(dir.file("a.djvu"), 8, 8, 1),
                                  empty,
                                  fixtures::makeBitonalDjvu(dir.file("c.djvu"), 9, 8, 1)});
        DjvuProcessor processor(u16(document));
        RecordingSink recorder;
        // Skipping is no failure: the result is 0, page 3 keeps its number and one message names
        // the size that page 2 declares.
        EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
        EXPECT_EQ(recorder.pages(), (std::vector<std::int32_t>{1, 3}));
        EXPECT_EQ(errors.messages(),
                  std::vector<std::string>{"Skipped page 2: it declares " + std::to_string(width) +
                                           " x " + std::to_string(height) + " pixels\n"});
    }
}

TEST(DjvuProcessor, DamagedOrMissingFilesLeaveNoDocument)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const auto good =
        fixtures::bundleDjvu(dir.file("good.djvu"),
                             {fixtures::makeBitonalDjvu(dir.file("a.djvu"), 8, 8, 1),
                              fixtures::makeBitonalDjvu(dir.file("b.djvu"), 8, 8, 1)});
    const std::string bytes = fixtures::readFile(good);
    // Nothing at all, a text, and the good bundle cut after 16 and after 40 bytes.
    const std::tuple<const char*, std::string> damaged[] = {
        {"empty.djvu", ""},
        {"text.djvu", "hello\n"},
        {"header.djvu", bytes.substr(0, 16)},
        {"directory.djvu", bytes.substr(0, 40)},
    };
    // This first path is never written, so it covers the missing file.
    std::vector<std::filesystem::path> paths{dir.file("missing.djvu")};
    for (const auto& [name, content] : damaged) {
        paths.push_back(dir.file(name));
        fixtures::writeFile(paths.back(), content);
    }
    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        errors.clear();
        DjvuProcessor processor(u16(path));
        // Checked right after construction: the file is opened there and not at the first call.
        // The message ends without a line break, unlike those of a render.
        EXPECT_EQ(errors.messages(),
                  std::vector<std::string>{"Cannot open djvu document '" + path.string() + "'."});
        platform::Text256 text{};
        std::int32_t pageCount = -7;
        EXPECT_EQ(processor.getInfo(text, text, text, pageCount), 1);
        // A failed getInfo leaves the count untouched, so a caller has to look at the result
        // first.
        EXPECT_EQ(pageCount, -7);
        double width = 5;
        double height = 6;
        processor.getPageSize(1, width, height);
        // Without a document the size stays as it was. That differs from a page number outside an
        // open document, which sets both values to 0.
        EXPECT_EQ(width, 5);
        EXPECT_EQ(height, 6);
        RecordingSink recorder;
        EXPECT_EQ(processor.render(1, -1, recorder.sink()), 1);
        EXPECT_TRUE(recorder.deliveries.empty());
    }
}

TEST(DjvuProcessor, OpensPathsBeyondTheFixedBufferAndOutsideAscii)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // 5 x 60 bytes of folders: longer than the 255 units kept in fileName and than 259 bytes.
    std::filesystem::path folder = dir.path();
    for (int i = 0; i < 5; ++i) {
        // Folder names of sixty letters, from a to e: each stays short enough for common file
        // systems while the path as a whole grows by 305 bytes.
        folder /= std::string(60, char('a' + i));
    }
    std::filesystem::create_directories(folder);
    const auto path = fixtures::makeBitonalDjvu(folder / "Größe €.djvu", 9, 7, 2);
    // Guards the premise: with a shorter path the test would pass without showing anything.
    ASSERT_GT(path.string().size(), 300u);
    DjvuProcessor processor(u16(path));
    RecordingSink recorder;
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
    EXPECT_EQ(recorder.pages(), std::vector<std::int32_t>{1});
    EXPECT_TRUE(errors.messages().empty());
}

TEST(DjvuProcessor, DeliversBitonalPagesExactlyAsGreyOrRgbRows)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // 10 black columns of 13, an odd width so that no row padding can hide.
    const auto path = fixtures::makeBitonalDjvu(dir.file("bw.djvu"), 13, 4, 10);
    DjvuProcessor processor(u16(path));
    // One processor serves both passes, so a change of grayscale must take effect at the next
    // render.
    for (const bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "rgb");
        processor.grayscale = grey;
        RecordingSink recorder;
        ASSERT_EQ(processor.render(1, 1, recorder.sink()), 0);
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        const Delivery& page = recorder.deliveries[0];
        const int bytesPerPixel = grey ? 1 : 3;
        EXPECT_EQ(page.page, 1);
        EXPECT_EQ(page.width, 13);
        EXPECT_EQ(page.height, 4);
        EXPECT_EQ(page.bytesPerPixel, bytesPerPixel);
        // Rows are packed: 13 bytes in grey and 39 in RGB, with no rounding up to a multiple of
        // four.
        EXPECT_EQ(page.rowStride, 13 * bytesPerPixel);
        std::vector<unsigned char> expected;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 13; ++x) {
                // Adds one sample for grey or three equal ones for RGB: 0 in the first 10 columns
                // and 255 in the last 3.
                expected.insert(expected.end(), bytesPerPixel, x < 10 ? 0 : 255);
            }
        }
        EXPECT_EQ(page.pixels, expected);
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST(DjvuProcessor, DeliversColourAsRgbAndGreyPagesAsEqualSamples)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const auto colour = fixtures::makeColourDjvu(dir.file("c.djvu"), 24, 16, 200, 30, 90);
    const auto grey = fixtures::makeGreyDjvu(dir.file("g.djvu"), 24, 16, 120);
    // Both kinds in one document, so the format cannot be chosen once for the whole file.
    const auto bundle = fixtures::bundleDjvu(dir.file("cg.djvu"), {colour, grey});
    DjvuProcessor processor(u16(bundle));
    // With grey delivery off, the grey page must come as RGB too, with three samples of 120 for
    // each pixel.
    processor.grayscale = false;
    RecordingSink recorder;
    ASSERT_EQ(processor.render(1, 2, recorder.sink()), 0);
    ASSERT_EQ(recorder.deliveries.size(), 2u);
    // The wavelet coding is lossy: a few levels either way.
    const auto near = [](const Delivery& page, int red, int green, int blue) {
        // Steps over whole pixels, which works because the rows have no padding: the stride is 24
        // * 3, as checked below.
        for (std::size_t i = 0; i < page.pixels.size(); i += 3) {
            // Up to 6 levels of difference pass, so 194 to 206 will do for a red of 200.
            if (std::abs(page.pixels[i] - red) > 6 || std::abs(page.pixels[i + 1] - green) > 6 ||
                std::abs(page.pixels[i + 2] - blue) > 6) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(near(recorder.deliveries[0], 200, 30, 90));
    EXPECT_TRUE(near(recorder.deliveries[1], 120, 120, 120));
    EXPECT_EQ(recorder.deliveries[1].rowStride, 24 * 3);

    processor.grayscale = true;
    RecordingSink greySink;
    ASSERT_EQ(processor.render(1, 1, greySink.sink()), 0);
    ASSERT_EQ(greySink.deliveries.size(), 1u);
    const Delivery& page = greySink.deliveries[0];
    // One byte for each of the 24 pixels, where the RGB run had 72.
    EXPECT_EQ(page.rowStride, 24);
    EXPECT_EQ(page.bytesPerPixel, 1);
    // A colour page turned grey is neither its red nor its blue, but darker than white.
    for (const unsigned char sample : page.pixels) {
        EXPECT_GT(sample, 40);
        EXPECT_LT(sample, 160);
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST(DjvuProcessor, ReducesOnlyBelowScaleOneAndKeepsTheAspect)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // A scale of 1 or more leaves the raster alone, so 300 / 72 does not enlarge it. Below 1 both
    // sides shrink and fractions are cut: 2500 x 3500 at 0.3 gives 750 x 1050. For 3 x 1000 at 0.5
    // the width becomes 1, and the height follows as 1000 * 1 / 3 = 333, not 500.
    const std::tuple<int, int, float, int, int> cases[] = {
        {2500, 3500, 300.0f / 72.0f, 2500, 3500},
        {2500, 3500, 1.0f, 2500, 3500},
        {2500, 3500, 0.5f, 1250, 1750},
        {2500, 3500, 0.3f, 750, 1050},
        {3, 1000, 0.5f, 1, 333}, // the width, cut from 1.5 to 1, decides the height
        {1000, 3, 0.5f, 333, 1}, // and the other way round
        {40, 30, 0.001f, 1, 1},  // never below one pixel
    };
    for (const auto& [iw, ih, scale, w, h] : cases) {
        SCOPED_TRACE(std::to_string(iw) + "x" + std::to_string(ih) + " at " +
                     std::to_string(scale));
        const auto path = fixtures::makeBitonalDjvu(
            dir.file(std::to_string(iw) + "x" + std::to_string(ih) + ".djvu"), iw, ih, 1);
        DjvuProcessor processor(u16(path));
        processor.renderScale = scale;
        RecordingSink recorder;
        ASSERT_EQ(processor.render(1, -1, recorder.sink()), 0);
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        EXPECT_EQ(recorder.deliveries[0].width, w);
        EXPECT_EQ(recorder.deliveries[0].height, h);
        // The stride equals the width because grayscale is left at its initial value here, which
        // gives one byte per pixel.
        EXPECT_EQ(recorder.deliveries[0].rowStride, w);
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST(DjvuProcessor, RendersOversizedRastersAtTheHighestResolutionThatFits)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // 65535 x 2500 pixels: 164 million, beyond the raster limit, in a file of a few bytes.
    const auto huge = fixtures::makeBitonalDjvu(dir.file("huge.djvu"), 65535, 2500, 0);
    const auto small = fixtures::makeBitonalDjvu(dir.file("small.djvu"), 8, 8, 0);
    // The small page behind the huge one shows that the limit is applied page by page.
    const auto bundle = fixtures::bundleDjvu(dir.file("mixed.djvu"), {huge, small});
    DjvuProcessor processor(u16(bundle));
    RecordingSink recorder;
    EXPECT_EQ(processor.render(1, -1, recorder.sink()), 0);
    ASSERT_EQ(recorder.pages(), (std::vector<std::int32_t>{1, 2}));
    // The height, cut from 2470.6, decides the width; one row more would take 64774 columns.
    const Delivery& page = recorder.deliveries[0];
    // 65535 x 2500 is 163837500 pixels, so both sides shrink by the root of 160000000 / 163837500,
    // about 0.98822. The height 2470.55 is cut to 2470 and the width follows as 65535 * 2470 /
    // 2500 = 64748. That makes 159927560 pixels; 2471 rows of 64774 would be 160056554, over the
    // limit.
    EXPECT_EQ(std::make_tuple(page.width, page.height, page.rowStride),
              std::make_tuple(64748, 2470, 64748));
    // Only page 1 is reported. The resolution is 300 * 0.98822, taken before the height is cut to
    // whole rows.
    EXPECT_EQ(
        errors.messages(),
        std::vector<std::string>{"Rendered page 1 at 296.466 dpi, 64748 x 2470 pixels: at 300 "
                                 "dpi its 65535 x 2500 pixels would exceed the limit of "
                                 "160000000 pixels.\n"});
    errors.clear();

    // The preview's reduction brings it within bounds; the width, cut from 6553.5, decides.
    processor.renderScale = 0.1f;
    RecordingSink reduced;
    EXPECT_EQ(processor.render(1, 1, reduced.sink()), 0);
    ASSERT_EQ(reduced.deliveries.size(), 1u);
    // 65535 * 0.1 is cut to 6553, and the height follows from that width: 2500 * 6553 / 65535 is
    // 249.98, cut to 249 and not rounded to 250.
    EXPECT_EQ(reduced.deliveries[0].width, 6553);
    EXPECT_EQ(reduced.deliveries[0].height, 249);

    // NaN needs a case of its own, because each ordered comparison with it is false: a test for
    // "zero or less" alone would let it through.
    const std::tuple<float, const char*> scales[] = {
        {0.0f, "ddjvu: Invalid render scale 0.\n"},
        {-2.0f, "ddjvu: Invalid render scale -2.\n"},
        {std::numeric_limits<float>::quiet_NaN(), "ddjvu: Invalid render scale nan.\n"},
    };
    for (const auto& [scale, message] : scales) {
        errors.clear();
        processor.renderScale = scale;
        RecordingSink none;
        // Page 2 is the small one, so the refusal comes from the scale and not from the raster
        // limit.
        EXPECT_EQ(processor.render(2, 2, none.sink()), 1);
        EXPECT_TRUE(none.deliveries.empty());
        EXPECT_EQ(errors.messages(), std::vector<std::string>{message});
    }
}

} // namespace

TEST(DjvuProcessor, GivesTheHiddenTextsWordsOnTheRasterOnlyWhenAsked)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    // Text coordinates count from the bottom-left corner; the raster's rows from the top.
    const auto path = fixtures::setDjvuText(
        fixtures::makeBitonalDjvu(dir.file("text.djvu"), 100, 50, 40),
        "(page 0 0 100 50 (line 0 10 100 40 (word 0 10 40 40 \"Hello\") (word 50 10 100 40 "
        "\"w\\303\\266rld\")) (line 0 0 100 8 (word 60 0 100 8 \"foot\")))");
    // Renders page 1 and hands back its words. The status starts at -1, so the expected 0 has to
    // come from the render.
    const auto wordsOf = [](DjvuProcessor& processor) {
        std::int32_t status = -1;
        std::vector<SourceWord> words = fixtures::renderedWords(processor, 1, status);
        EXPECT_EQ(status, 0);
        return words;
    };
    DjvuProcessor processor(u16(path));
    // Words are not collected unless asked for, even though the page has them.
    EXPECT_TRUE(wordsOf(processor).empty());
    processor.collectWords = true;
    const std::vector<SourceWord> words = wordsOf(processor);
    ASSERT_EQ(words.size(), 3u);
    // With a page height of 50, top is 50 minus the upper text coordinate and bottom 50 minus the
    // lower: foot, from 0 to 8, lands at 42 to 50. The two words from 10 to 40 map onto
    // themselves, so only foot shows the flip. startsLine is set on the first word of each line.
    const std::tuple<std::u16string, int, int, int, int, bool> expected[] = {
        {u"Hello", 0, 10, 40, 40, true},
        {u"w\u00F6rld", 50, 10, 100, 40, false},
        {u"foot", 60, 42, 100, 50, true},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [text, left, top, right, bottom, startsLine] = expected[i];
        EXPECT_EQ(words[i].text, text);
        EXPECT_EQ(words[i].left, left);
        EXPECT_EQ(words[i].top, top);
        EXPECT_EQ(words[i].right, right);
        EXPECT_EQ(words[i].bottom, bottom);
        EXPECT_EQ(words[i].startsLine, startsLine);
    }
    // A damaged text chunk gives no words (or what survived), never a failed page.
    std::string bytes = fixtures::readFile(path);
    // A chunk opens with its four-letter name and a four-byte length. Skipping these 8 bytes
    // leaves the chunk findable, so only its content is damaged.
    const std::size_t chunk = bytes.find("TXTz");
    ASSERT_NE(chunk, std::string::npos);
    for (std::size_t i = chunk + 8; i < bytes.size(); i += 3) {
        // An exclusive or with a value other than 0 changes each byte it meets, so the damage
        // cannot happen to leave the data as it was.
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    fixtures::writeFile(dir.file("damaged.djvu"), bytes);
    DjvuProcessor damaged(u16(dir.file("damaged.djvu")));
    damaged.collectWords = true;
    // No words at all is a pass. wordsOf still demands that the page itself renders with status 0,
    // and a word that survives must cover some area.
    for (const SourceWord& word : wordsOf(damaged)) {
        EXPECT_LT(word.left, word.right);
        EXPECT_LT(word.top, word.bottom);
    }
}
