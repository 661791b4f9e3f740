/*
 * Checks the way of a finished page into the output: its greys and palette, its PNG, its name and
 * thumbnail, and the closing of the book by the job's status. Many tests use a JobScope, where
 * seen holds what the page hook was given and outputter records what would have been written.
 * emitPage has to come before finishOutput, because a job without a page counts as failed. Two
 * tests run real conversions from an input file to an archive instead. The last ones cover the
 * mapping of a page's greys onto sixteen evenly spaced levels.
 */
#include "engine/pageoutput.h"

#include <map>
#include <set>
#include <tuple>

#include <gd.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/jobrunner.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::Image;

Image rgbPixel(int r, int g, int b)
{
    Image page(1, 1, 1, 3);
    // The channel is the fourth index, after x, y and z. The colours lie in separate planes and
    // not side by side.
    page(0, 0, 0, 0) = static_cast<unsigned char>(r);
    page(0, 0, 0, 1) = static_cast<unsigned char>(g);
    page(0, 0, 0, 2) = static_cast<unsigned char>(b);
    return page;
}

ConversionSettings outputSettings(bool grayscale, std::int32_t colorCount)
{
    ConversionSettings settings = fixtures::plainSettings();
    settings.grayscale = grayscale;
    settings.colorCount = colorCount;
    // The four texts differ from one another, so a test of the finished book can tell when two of
    // them are exchanged.
    platform::setText(settings.title, u"Title");
    platform::setText(settings.author, u"Ann");
    platform::setText(settings.category, u"Category");
    platform::setText(settings.publisher, u"Publisher");
    return settings;
}

} // namespace

TEST(GreyLevel, WeighsInSinglePrecision)
{
    // The weights are 0.299, 0.587 and 0.114, and the sum is cut down, not rounded: (100, 150,
    // 200) gives 140.75 and so 140. The last case adds up to exactly 53, so the smallest loss in
    // the sum would make it 52.
    const std::tuple<int, int, int, int> cases[] = {
        {255, 255, 255, 255},
        {0, 0, 0, 0},
        {100, 150, 200, 140}, // floor(29.9 + 88.05 + 22.8)
        {10, 20, 30, 18},     // floor(2.99 + 11.74 + 3.42)
        {8, 80, 32, 53},      // 52.99999 if each float operation were rounded on its own
    };
    for (const auto& [r, g, b, grey] : cases) {
        EXPECT_EQ(greyLevel(r, g, b), grey) << r << ", " << g << ", " << b;
    }
}

TEST(EmitPage, KeepsOrGreysTheColours)
{
    // The last case has a single channel and must still come out as three equal values, though the
    // settings ask for colour.
    const std::tuple<const char*, bool, Image, std::array<int, 3>> cases[] = {
        {"colour kept", false, rgbPixel(10, 20, 30), {10, 20, 30}},
        {"grey of an RGB pixel", true, rgbPixel(10, 20, 30), {18, 18, 18}},
        {"grey of (100, 150, 200)", true, rgbPixel(100, 150, 200), {140, 140, 140}},
        {"a grey page", false, Image(1, 1, 1, 1, 77), {77, 77, 77}},
    };
    for (const auto& [what, grayscale, page, rgb] : cases) {
        SCOPED_TRACE(what);
        fixtures::JobScope scope(outputSettings(grayscale, 65536));
        emitPage(*scope.job, page, 3, 0, nullptr);
        ASSERT_EQ(scope.seen.size(), 1u);
        EXPECT_FALSE(scope.seen[0].palette);
        // 65536 colours keep a true-colour PNG, grey or not.
        const auto png = fixtures::decodePng(scope.outputter->pages.at(0).png);
        ASSERT_TRUE(png);
        EXPECT_FALSE(png->palette);
        for (int c = 0; c < 3; ++c) {
            // The hook and the written PNG are both checked, since the hook must be shown the same
            // colours that end up in the file.
            EXPECT_EQ(scope.seen[0].image(0, 0, 0, c), rgb[c]);
            EXPECT_EQ(png->image(0, 0, 0, c), rgb[c]);
        }
    }
}

TEST(SnapPalette, TurnsNearBlackAndNearWhiteEntries)
{
    // An entry turns black when the sum of its squared channels is below 675, which is 3 x 15 x
    // 15. Level 14 gives 588 and turns, 15 gives exactly 675 and stays. The same distance from 255
    // decides for white: 241 turns and 240 stays.
    const std::tuple<int, int> cases[] = {
        {0, 0},
        {14, 0},
        {15, 15},
        {128, 128},
        {240, 240},
        {241, 255},
        {255, 255},
    };
    gdImagePtr image = gdImageCreate(4, 4);
    for (const auto& [level, snapped] : cases) {
        // In a new palette image GD gives out the indices in order from 0. The check below counts
        // i along with the cases and relies on that.
        gdImageColorAllocate(image, level, level, level);
    }
    gdImageColorAllocate(image, 20, 5, 5); // 400 + 25 + 25 = 450 < 675: black too
    snapPalette(image);
    int i = 0;
    for (const auto& [level, snapped] : cases) {
        SCOPED_TRACE(level);
        EXPECT_EQ(gdImageRed(image, i), snapped);
        EXPECT_EQ(gdImageGreen(image, i), snapped);
        EXPECT_EQ(gdImageBlue(image, i), snapped);
        ++i;
    }
    // i is now 7, the index of the entry allocated after the table. Its red of 20 shows that the
    // distance over the three channels decides and not each channel by itself.
    EXPECT_EQ(gdImageRed(image, i), 0);
    gdImageDestroy(image);
}

TEST(EmitPage, ReducesToAPaletteOfTheColourCount)
{
    fixtures::JobScope scope(outputSettings(true, 4));
    Image page(584, 754, 1, 1);
    // Black, white and two greys in bands; GD's quantizer alone would leave black and white a
    // few levels off.
    const unsigned char bands[] = {3, 100, 170, 252};
    cimg_forXY(page, x, y)
    {
        // Integer division cuts the width into four bands of 146 columns: x = 145 gives 0, 146
        // gives 1 and 583 gives 3.
        page(x, y) = bands[x * 4 / 584];
    }
    emitPage(*scope.job, page, 1, 0, nullptr);
    ASSERT_EQ(scope.seen.size(), 1u);
    EXPECT_TRUE(scope.seen[0].palette);
    const auto png = fixtures::decodePng(scope.outputter->pages.at(0).png);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->palette);
    EXPECT_EQ(png->image.width(), 584);
    EXPECT_EQ(png->image.height(), 754);
    // At most four greys, the ends snapped to black and white.
    std::set<int> levels;
    cimg_forXY(png->image, x, y)
    {
        levels.insert(png->image(x, y, 0, 0));
    }
    // The set is ordered, so its first value is the darkest level and its last the lightest. The
    // input bands at 3 and 252 must have become 0 and 255.
    EXPECT_LE(levels.size(), 4u);
    EXPECT_EQ(*levels.begin(), 0);
    EXPECT_EQ(*levels.rbegin(), 255);
}

TEST(EmitPage, NamesPagesAndMakesTheThumbnailFromTheFirst)
{
    fixtures::JobScope scope(outputSettings(false, 65536));
    emitPage(*scope.job, Image(100, 120, 1, 1, 0), 4, 12, u"Chapter");
    // The pointer is only borrowed, the job keeps the thumbnail. It is remembered so that the
    // second page can be shown not to replace it.
    gdImageStruct* thumbnail = scope.job->thumbnail.get();
    ASSERT_NE(thumbnail, nullptr);
    // The thumbnail is 60 x 80 although the page is 100 x 120, so its size does not follow the
    // shape of the page.
    EXPECT_EQ(gdImageSX(thumbnail), 60);
    EXPECT_EQ(gdImageSY(thumbnail), 80);
    EXPECT_FALSE(gdImageTrueColor(thumbnail)); // GD's palette, even for 65536 colours
    EXPECT_LT(gdImageRed(thumbnail, gdImageGetPixel(thumbnail, 30, 40)), 8); // GD's nearly black
    // A white page follows the black one, so a thumbnail made anew would differ from the first.
    // The output number 10000 has five digits and tests the name beyond its padding.
    emitPage(*scope.job, Image(100, 120, 1, 1, 255), 5, 10000, nullptr);
    EXPECT_EQ(scope.job->thumbnail.get(), thumbnail);

    const auto& pages = scope.outputter->pages;
    ASSERT_EQ(pages.size(), 2u);
    // The number is padded to four digits but not cut to them: 12 becomes page0012 and 10000 stays
    // whole.
    EXPECT_EQ(pages[0].name, "page0012.png");
    EXPECT_EQ(pages[0].width, 100);
    EXPECT_EQ(pages[0].height, 120);
    EXPECT_EQ(pages[0].label, u"Chapter");
    EXPECT_EQ(pages[1].name, "page10000.png");
    // A null label is passed on as no label at all, which is not the same as an empty one.
    EXPECT_EQ(pages[1].label, std::nullopt);
    EXPECT_EQ(scope.seen[1].sourcePage, 5);
    EXPECT_EQ(scope.seen[1].outputPage, 10000);
}

TEST(EmitPage, HookAnswerStopsTheJobButThePageIsStillWritten)
{
    fixtures::JobScope scope(outputSettings(false, 65536));
    // Only output page 0 gets the answer 2. Page 1 gets 0, which would undo the stop if the answer
    // were simply stored as the status.
    scope.answer = [](std::int32_t output) { return output == 0 ? 2 : 0; };
    emitPage(*scope.job, Image(4, 4, 1, 1, 0), 1, 0, nullptr);
    EXPECT_EQ(scope.job->currentStatus(), 2);
    emitPage(*scope.job, Image(4, 4, 1, 1, 0), 1, 1, nullptr); // a zero answer keeps the stop
    EXPECT_EQ(scope.job->currentStatus(), 2);
    // Both pages reach the outputter, the one whose hook asked for the stop and the one emitted
    // after it.
    EXPECT_EQ(scope.outputter->pages.size(), 2u);
}

TEST(EmitPage, OnlyAnOutputterRefusalEndsTheJob)
{
    // 1 is a refusal already reported (a page limit, a size the format cannot hold); the other
    // codes are the format's own and are reported when it closes.
    for (const auto& [answer, status] : {std::pair{1, 1}, {-102, 0}, {0, 0}}) {
        SCOPED_TRACE(answer);
        fixtures::JobScope scope(outputSettings(false, 65536));
        // This is the value the recording outputter returns for the page. It has to be set before
        // emitPage, which acts on it at once.
        scope.outputter->addResult = answer;
        emitPage(*scope.job, Image(4, 4, 1, 1, 0), 1, 0, nullptr);
        EXPECT_EQ(scope.job->currentStatus(), status);
    }
}

TEST(FinishOutput, FinishesAndClosesByTheJobStatus)
{
    // page says whether a page is emitted first and status is the job's state at the end. result
    // is the expected return value, and the two call counts tell how far the outputter was taken.
    struct Case
    {
        const char* what;
        bool withOutputter;
        bool page;
        std::int32_t status;
        std::int32_t closeResult;
        std::int32_t result;
        int finishCalls;
        int closeCalls;
        std::vector<std::string> messages;
    };
    // finish runs once there is a page, even for a cancelled or failed job, but close runs only
    // with status 0. Without a page neither runs, and the message appears only when no failure or
    // cancel explains the lack of pages.
    const Case cases[] = {
        {"a good job closes", true, true, 0, 0, 0, 1, 1, {}},
        {"close's failure is the status", true, true, 0, 7, 7, 1, 1, {}},
        {"a cancelled job finishes without close", true, true, 2, 0, 2, 1, 0, {}},
        {"a failed job finishes without close", true, true, 1, 0, 1, 1, 0, {}},
        {"no page at all", true, false, 0, 0, 1, 0, 0, {"Error: No pages were generated!\n"}},
        {"no page after a failure says nothing more", true, false, 1, 0, 1, 0, 0, {}},
        {"no page after a cancel stays cancelled", true, false, 2, 0, 2, 0, 0, {}},
        {"no outputter gives the status", false, false, 2, 0, 2, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::RecordingErrorSink errors;
        fixtures::JobScope scope(outputSettings(true, 4), c.withOutputter);
        if (c.page) {
            emitPage(*scope.job, Image(10, 10, 1, 1, 0), 1, 0, nullptr);
        }
        // The status is set after the page is emitted, so the page passes through a running job
        // and only the closing sees the failure or cancel.
        scope.job->status = c.status;
        if (scope.outputter != nullptr) {
            scope.outputter->closeResult = c.closeResult;
        }
        EXPECT_EQ(finishOutput(*scope.job), c.result);
        // The caller turns "no page" into the job status; close's answer is stored here.
        EXPECT_EQ(scope.job->currentStatus(), c.page ? c.result : c.status);
        EXPECT_EQ(errors.messages(), c.messages);
        if (scope.outputter != nullptr) {
            EXPECT_EQ(scope.outputter->finishCalls, c.finishCalls);
            EXPECT_EQ(scope.outputter->closeCalls, c.closeCalls);
            if (c.finishCalls > 0) {
                // The order is author, title, category, publisher, which differs from the order in
                // which outputSettings sets them.
                EXPECT_EQ(
                    scope.outputter->texts,
                    (std::vector<std::u16string>{u"Ann", u"Title", u"Category", u"Publisher"}));
                const auto thumbnail = fixtures::decodePng(scope.outputter->thumbnail);
                ASSERT_TRUE(thumbnail);
                EXPECT_EQ(thumbnail->image.width(), 60);
                EXPECT_EQ(thumbnail->image.height(), 80);
            }
        }
    }
}

TEST(FinishOutput, GivesLrfTheRecordsTextsAndTheOtherFormatsTheWholeOnes)
{
    // A document that names no author and has a long title, as choosing it fills the record.
    const std::u16string title(300, u'T');
    // The record keeps 255 of the 300 characters of the title. The book formats that take the
    // whole text must show all 300.
    const std::u16string cut(255, u'T');
    const std::tuple<const char16_t*, std::vector<std::u16string>> cases[] = {
        {u"book.lrf", {u"Author", cut, u"Subject", u""}},
        {u"book.epub", {u"", title, u"Subject", u""}},
        {u"book.cbz", {u"", title, u"Subject", u""}},
    };
    for (const auto& [output, texts] : cases) {
        SCOPED_TRACE(platform::toUtf8(output));
        ConversionSettings settings = outputSettings(true, 4);
        // This has to follow outputSettings, whose texts it replaces: the author Ann becomes
        // empty, the category becomes Subject and the publisher is cleared. Only the LRF output
        // then shows Author in place of the empty name.
        chooseInputDefaults(settings, u"/in/doc.djvu", u"", title, u"Subject", 1);
        // The extension of this path decides which form of the texts is used. The outputter itself
        // is the same recording one for the three cases.
        settings.outputPath = output;
        fixtures::JobScope scope(settings);
        emitPage(*scope.job, Image(10, 10, 1, 1, 0), 1, 0, nullptr);
        EXPECT_EQ(finishOutput(*scope.job), 0);
        EXPECT_EQ(scope.outputter->texts, texts);
    }
}

TEST(ReshapedConversion, EveryProfileMakesPagesOfItsSize)
{
    fixtures::TempDir dir;
    const auto input = dir.file("sample.pdf");
    fixtures::writeSamplePdf(input);
    for (const Profile& profile : profiles) {
        const std::string name = platform::toUtf8(profile.name);
        SCOPED_TRACE(name);
        fixtures::RecordingErrorSink errors;
        ConversionSettings settings = defaultSettings();
        // The profile is laid over fresh defaults on each turn, so nothing set by one profile
        // carries over to the next.
        applyProfile(settings, profile);
        const auto output = dir.file(name + ".cbz");
        settings.inputPath = platform::fromUtf8(input.string());
        settings.outputPath = platform::fromUtf8(output.string());
        settings.firstPage = 1;
        settings.lastPage = 5;
        settings.writeMetadata = false; // the page entries only
        auto processor = createDocProcessor(settings.inputPath, settings);
        ASSERT_NE(processor, nullptr);
        prepareForConversion(*processor, settings);
        std::vector<std::int32_t> sourcePages;
        // Notes the source page behind each output page. One source page may give several output
        // pages, so its number can appear more than once in a row.
        const PageHook hook =
            [&](const ConversionSettings&, std::int32_t source, std::int32_t, gdImageStruct*) {
                sourcePages.push_back(source);
                return 0;
            };
        ASSERT_EQ(runConversionJob(*processor, settings, hook), 0);
        EXPECT_EQ(errors.messages(), std::vector<std::string>{});

        const auto entries = fixtures::readZipEntries(output.string());
        ASSERT_FALSE(entries.empty());
        // One hook call per entry is what lets sourcePages be indexed with the same i as entries
        // below.
        EXPECT_EQ(entries.size(), sourcePages.size());
        // Text pages at the page width fill more than one output page each.
        EXPECT_GE(entries.size(), profile.twoColumn != 0 ? 10u : 5u);
        std::int32_t previousSource = 1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            char expectedName[32];
            std::snprintf(expectedName, sizeof expectedName, "page%04zu.png", i);
            EXPECT_EQ(entries[i].first, expectedName);
            const auto png = fixtures::decodePng(entries[i].second);
            ASSERT_TRUE(png) << entries[i].first;
            EXPECT_EQ(png->image.width(), 584) << entries[i].first;
            EXPECT_EQ(png->image.height(), 754) << entries[i].first;
            EXPECT_TRUE(png->palette);
            // Source numbers may repeat but not fall, so output from several pages is neither
            // mixed nor out of order.
            EXPECT_GE(sourcePages[i], previousSource);
            previousSource = sourcePages[i];
            // Every page shows something: no page is blank white.
            EXPECT_LT(png->image.get_shared_channel(0).min(), 128) << entries[i].first;
        }
    }
}

TEST(ComicConversion, AnArchiveOfTodaysPicturesMakesTheSameBookAsBefore)
{
    // Pictures of every kind and shape the archive rules accepted before the comic options:
    // portrait, landscape and square, grey, colour and palette, in an order the names fix. The
    // checksum is of the book those rules made; without the new options it must not move.
    fixtures::TempDir dir;
    const auto input = dir.file("book.cbz");
    // The entries are stored out of order, with p10 first, one of them in a subfolder, and
    // notes.txt is no picture. The order and choice of pages are therefore part of what the
    // checksum fixes.
    fixtures::writeZip(input,
                       {{"p10.png", fixtures::pngPicture(900, 500, 20, 20, 20)},
                        {"p2.jpg", fixtures::jpegPicture(300, 700, 0, 0, 0)},
                        {"p1.gif", fixtures::gifPicture(400, 400, 90, 10, 200)},
                        {"sub/p3.jpeg", fixtures::jpegPicture(1200, 300, 255, 255, 255)},
                        {"notes.txt", "not a page"}});
    for (const auto& [grayscale, size, checksum] :
         {std::tuple{true, 1642u, 0x230c708fu}, std::tuple{false, 1648u, 0x0c2a3adbu}}) {
        SCOPED_TRACE(grayscale ? "grey" : "colour");
        fixtures::RecordingErrorSink errors;
        ConversionSettings settings = defaultSettings();
        settings.grayscale = grayscale;
        settings.writeMetadata = false; // the book as it was made before ComicInfo.xml
        const auto output = dir.file(grayscale ? "grey.cbz" : "colour.cbz");
        auto processor = createDocProcessor(platform::fromUtf8(input.string()), settings);
        ASSERT_NE(processor, nullptr);
        // The input path reaches the settings through this call, where the profile test sets it by
        // hand. The output path is set afterwards, so the job writes where the test will read.
        chooseInputDocument(settings, platform::fromUtf8(input.string()), *processor);
        settings.outputPath = platform::fromUtf8(output.string());
        prepareForConversion(*processor, settings);
        const PageHook hook =
            [](const ConversionSettings&, std::int32_t, std::int32_t, gdImageStruct*) { return 0; };
        ASSERT_EQ(runConversionJob(*processor, settings, hook), 0);
        EXPECT_EQ(errors.messages(), std::vector<std::string>{});
        const std::string bytes = fixtures::readFile(output);
        // The checksum covers the whole archive file and not just the pictures, so its headers
        // must not depend on the time of the run. A change in the encoding of a page moves it as
        // well.
        const auto crc =
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        EXPECT_EQ(bytes.size(), size);
        EXPECT_EQ(crc, checksum);
    }
}

TEST(EinkLevels, SpreadsTheColoursAmongTheSixteenLevels)
{
    std::vector<int> sixteen;
    // Sixteen levels from 0 to 255 lie 255 / 15 = 17 apart.
    for (int level = 0; level <= 255; level += 17) {
        sixteen.push_back(level);
    }
    // Fewer colours are spread evenly over the indices 0 to 15 and rounded to the nearest. With 8
    // colours the step is 15 / 7, so the fourth index, 6.43, becomes 6 (level 102) and the fifth,
    // 8.57, becomes 9 (level 153). More than 16 colours add nothing.
    const std::tuple<std::int32_t, std::vector<int>> cases[] = {
        {2, {0, 255}},
        {4, {0, 85, 170, 255}},
        {8, {0, 34, 68, 102, 153, 187, 221, 255}},
        {16, sixteen},
        {256, sixteen},
    };
    for (const auto& [colors, levels] : cases) {
        EXPECT_EQ(einkLevels(colors), levels) << colors;
    }
}

TEST(EinkMap, WhitensThePagesPaperAndBlackensItsInk)
{
    const std::vector<int> levels = einkLevels(16);
    // The map gives an index into levels and not a grey value. at() throws if an entry of the map
    // lies outside them.
    const auto level = [&](const std::array<unsigned char, 256>& map, int sample) {
        return levels.at(map[static_cast<std::size_t>(sample)]);
    };
    // A scan: grey paper at 222 with a noisy flank, ink at 30 with its own, and edge greys.
    std::array<std::uint64_t, 256> scan{};
    for (int v = 212; v <= 232; ++v) {
        // The count falls with the square of the distance from 222: 40000 there, 20000 at 221,
        // 8000 at 220 and 396 at 212. A quarter of the peak is 10000, so 221 still belongs to the
        // paper and 220 does not.
        scan[v] = 40000 / (1 + static_cast<std::uint64_t>(std::abs(v - 222)) *
                                   static_cast<std::uint64_t>(std::abs(v - 222)));
    }
    // The ink is spread over neighbouring values, with 31 as its lighter end. The few samples at
    // 24 are darker still and must turn black too, while 126 stands for the edges of letters.
    scan[30] = 3000;
    scan[31] = 2000;
    scan[24] = 500;
    scan[126] = 700;
    const auto scanMap = einkMap(scan, levels);
    EXPECT_EQ(level(scanMap, 222), 255);
    EXPECT_EQ(level(scanMap, 221), 255); // the paper's flank, above a quarter of its peak
    EXPECT_EQ(level(scanMap, 212), 238); // below it: a light grey, not paper
    EXPECT_EQ(level(scanMap, 31), 0);
    EXPECT_EQ(level(scanMap, 24), 0);
    // The nearest multiples of 17 around 132.9 are 119 and 136, and 136 is closer. The same sum
    // for 212 gives 242.9, which goes to 238.
    EXPECT_EQ(level(scanMap, 130), 136); // (130 - 31) x 255 / (221 - 31) = 132.9
    EXPECT_EQ(level(scanMap, 255), 255);

    // Pages without paper or ink keep their greys, at the nearest level.
    const std::tuple<const char*, std::vector<std::pair<int, int>>, int, int> flat[] = {
        {"all white", {{255, 1000}}, 255, 255},
        {"all black", {{0, 1000}}, 0, 0},
        {"one dark grey is no ink", {{100, 1000}}, 100, 102},
        {"one light grey is paper", {{200, 1000}}, 200, 255},
        {"a picture's spread of light greys is no paper", {}, 200, 204},
    };
    for (const auto& [what, counts, sample, expected] : flat) {
        SCOPED_TRACE(what);
        std::array<std::uint64_t, 256> histogram{};
        if (counts.empty()) {
            // A case without counts stands for an even histogram, where no value rises above the
            // others and so none can be taken for paper. 200 then goes to its nearest level, 204,
            // and not to 255.
            histogram.fill(10);
        }
        for (const auto& [value, count] : counts) {
            histogram[static_cast<std::size_t>(value)] = static_cast<std::uint64_t>(count);
        }
        EXPECT_EQ(level(einkMap(histogram, levels), sample), expected);
    }
}

TEST(EncodePage, EinkPalettePagesHoldOnlyTheScreensLevelsUndithered)
{
    // Grey paper, a black-ish stroke, and a wide edge grey that dither would break into dots.
    Image page(40, 30, 1, 1, 225);
    // draw_rectangle includes both corners, so the stroke is 30 x 5 pixels and the edge area 30 x
    // 10. The count of paper pixels below depends on these sizes.
    page.draw_rectangle(5, 5, 34, 9, std::array<unsigned char, 1>{35}.data());
    page.draw_rectangle(5, 15, 34, 24, std::array<unsigned char, 1>{130}.data());
    for (const bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "colour samples" : "grey samples");
        ConversionSettings settings = outputSettings(true, 16);
        settings.palette = PaletteMode::eink;
        Image source = page;
        if (rgb) {
            // Negative sizes are percentages in CImg, so width and height stay as they are and
            // only the channels grow from one to three. Both forms of the page must give the same
            // result.
            source.resize(-100, -100, 1, 3);
        }
        const EncodedPage encoded = encodePage(settings, source, 1, true, true);
        ASSERT_EQ(encoded.status, 0);
        const auto png = fixtures::decodePng(std::string(encoded.png.begin(), encoded.png.end()));
        ASSERT_TRUE(png.has_value());
        EXPECT_TRUE(png->palette);
        std::map<int, int> counts;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                ++counts[png->image(x, y, 0, 0)];
            }
        }
        for (const auto& [value, count] : counts) {
            // A multiple of 17 is one of the sixteen levels, so no in-between grey from the source
            // or the quantizer may remain.
            EXPECT_EQ(value % 17, 0) << value;
        }
        EXPECT_EQ(counts.begin()->first, 0);
        // 1200 pixels less 150 for the stroke and 300 for the edge leave 750. A single dithered
        // dot in the paper, or a white one in the edge area, would change the number.
        EXPECT_EQ(counts.at(255), 40 * 30 - 30 * 5 - 30 * 10); // the paper, and only it
        EXPECT_EQ(counts.size(), 3U); // the edge grey is one level throughout
        ASSERT_TRUE(encoded.thumbnail);
    }
}
