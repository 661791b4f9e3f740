// The reshaping options end to end: pages left out, the overlap marker, levels, and the books of
// today's profiles, which must not change by a byte.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/assembly.h"
#include "engine/cutting.h"
#include "engine/intake.h"
#include "engine/jobrunner.h"
#include "engine/levels.h"
#include "engine/pagegeometry.h"
#include "engine/scaling.h"
#include "input/docprocessor.h"
#include "settings/devices.h"
#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

using fixtures::Image;

std::uint64_t fnv1a(const std::string& bytes)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The digests were taken from the books these settings made before the reshaping options
// existed: every profile of that time, as LRF and as CBZ, with the TOC of the sample.
TEST(UnchangedBooks, TodaysProfilesWriteTheSameBytes)
{
    struct Case
    {
        const char* profile;
        std::uint64_t lrf;
        std::uint64_t cbz;
    };
    const Case cases[] = {
        {"landscape", 0x3dcfc76220312518ULL, 0x46cd661eaf026d35ULL},
        {"portrait", 0xe86b2fbc7c045c89ULL, 0xccda330f3df58c4ULL},
        {"comic-portrait", 0xaf70b3d6fbe5219fULL, 0x8b51e5632104288fULL},
        {"comic-landscape", 0xe4cf496e088c8989ULL, 0xd639473c12018615ULL},
        {"2col", 0xa858718c86733563ULL, 0x82936a91b644154bULL},
        {"fit truecolor", 0x1b5477cb3608592ULL, 0x7e90158e140c7167ULL},
    };
    // A fixed clock: the LRF header holds the date.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    fixtures::TempDir dir;
    const auto input = dir.file("sample.pdf");
    fixtures::writeSamplePdf(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const Profile* profile = findProfile(platform::fromUtf8(c.profile));
        ASSERT_NE(profile, nullptr);
        // The third book is the CBZ made for the Sony Reader by name: the profiles' own screen.
        std::uint64_t digests[3] = {};
        const char* extensions[] = {".lrf", ".cbz", ".cbz"};
        for (int k = 0; k < 3; ++k) {
            ConversionSettings settings = defaultSettings();
            applyProfile(settings, *profile);
            if (k == 2) {
                applyDevice(settings, *findDevice("sony-reader"));
            }
            const auto output = dir.file(std::string("book") + extensions[k]);
            settings.inputPath = platform::fromUtf8(input.string());
            settings.outputPath = platform::fromUtf8(output.string());
            settings.firstPage = 1;
            settings.lastPage = 5;
            settings.workerCount = 2;
            settings.writeMetadata = false; // the archive as it was made before ComicInfo.xml
            auto processor = createDocProcessor(settings.inputPath, settings);
            ASSERT_NE(processor, nullptr);
            prepareForConversion(*processor, settings);
            ASSERT_EQ(runConversionJob(*processor, settings, PageHook()), 0);
            digests[k] = fnv1a(readAll(output));
        }
        EXPECT_EQ(digests[0], c.lrf) << std::hex << digests[0];
        EXPECT_EQ(digests[1], c.cbz) << std::hex << digests[1];
        EXPECT_EQ(digests[2], c.cbz) << std::hex << digests[2];
    }
    unsetenv("SOURCE_DATE_EPOCH");
}

namespace {

// Assembles the items (the last one ends the job) and returns the pages the hook saw.
std::vector<fixtures::JobScope::SeenPage> assembleAll(fixtures::JobScope& scope,
                                                      std::vector<Image> images)
{
    for (std::size_t i = 0; i < images.size(); ++i) {
        StageItem item{
            static_cast<std::int32_t>(2 * (i + 1)), std::move(images[i]), false, {}, {}, {}};
        stage3(*scope.job, std::move(item));
    }
    StageItem end;
    end.endOfRender = true;
    finishIfDone(*scope.job, end);
    return scope.seen;
}

// White with a black bar down the left edge: no row of it is white.
Image barred(int width, int height, int inkRows)
{
    Image image(width, height, 1, 1, 255);
    for (int y = 0; y < inkRows; ++y) {
        std::fill_n(image.data(0, y), 10, 0);
    }
    return image;
}

} // namespace

TEST(SkipBlank, LeavesOutBlankScreensButNeverTheWholeBook)
{
    struct Case
    {
        const char* what;
        float overlap;
        std::vector<std::pair<int, int>> images; // height, rows with ink from the top
        std::size_t pagesKept;
        std::size_t pagesSkipping;
    };
    const Case cases[] = {
        {"a blank page between two", 0.0f, {{300, 300}, {300, 0}, {300, 300}}, 3, 2},
        // The second screen would repeat the overlap above nothing but white.
        {"a white tail", 0.1f, {{1000, 740}}, 2, 1},
        {"nothing but blank pages", 0.0f, {{300, 0}, {300, 0}}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool skip : {false, true}) {
            ConversionSettings settings = fixtures::plainSettings();
            settings.splitPages = 1;
            settings.overlap = c.overlap;
            settings.skipBlank = skip;
            fixtures::JobScope scope(settings);
            std::vector<Image> images;
            for (const auto& [height, ink] : c.images) {
                images.push_back(barred(584, height, ink));
            }
            const auto pages = assembleAll(scope, std::move(images));
            EXPECT_EQ(pages.size(), skip ? c.pagesSkipping : c.pagesKept);
            EXPECT_EQ(scope.job->currentStatus(), 0);
        }
    }
}

// The marker lies on the first row the previous page did not show, turned with the page.
TEST(OverlapMarker, SitsWhereTheRepeatedPartEndsInEveryRotation)
{
    for (const std::int32_t rotation : {0, 90, -90, 180}) {
        for (const float overlap : {0.0f, 0.1f}) {
            SCOPED_TRACE(std::to_string(rotation) + " " + std::to_string(overlap));
            ConversionSettings settings = fixtures::plainSettings();
            settings.rotation = rotation;
            settings.splitPages = 1;
            settings.overlap = overlap;
            settings.overlapMarker = true;
            fixtures::JobScope scope(settings);
            const std::int32_t W = scope.job->settings.pageWidth;
            const std::int32_t H = scope.job->settings.pageHeight;
            const std::int32_t ov = overlapRows(overlap, H);
            const auto pages = assembleAll(scope, {barred(W, H * 3 / 2, H * 3 / 2)});
            ASSERT_EQ(pages.size(), 2u);
            for (std::size_t n = 0; n < pages.size(); ++n) {
                const Image& page = pages[n].image;
                // Lines of the output page with many grey samples, as row or column numbers.
                std::vector<int> rows;
                std::vector<int> columns;
                for (int y = 0; y < page.height(); ++y) {
                    int grey = 0;
                    for (int x = 0; x < page.width(); ++x) {
                        grey += page(x, y, 0, 0) == 128 ? 1 : 0;
                    }
                    if (grey > page.width() / 4) {
                        rows.push_back(y);
                    }
                }
                for (int x = 0; x < page.width(); ++x) {
                    int grey = 0;
                    for (int y = 0; y < page.height(); ++y) {
                        grey += page(x, y, 0, 0) == 128 ? 1 : 0;
                    }
                    if (grey > page.height() / 4) {
                        columns.push_back(x);
                    }
                }
                std::vector<int> expectedRows;
                std::vector<int> expectedColumns;
                if (n == 1 && ov > 0) {
                    switch (rotation) {
                    case 0:
                        expectedRows = {ov};
                        break;
                    case 180:
                        expectedRows = {H - 1 - ov};
                        break;
                    case 90:
                        expectedColumns = {H - 1 - ov};
                        break;
                    default:
                        expectedColumns = {ov};
                        break;
                    }
                }
                EXPECT_EQ(rows, expectedRows) << "page " << n;
                EXPECT_EQ(columns, expectedColumns) << "page " << n;
            }
        }
    }
}

TEST(LeastInkCut, CutsBetweenLinesBesideAFigure)
{
    // A figure of scattered ink on the left, lines of code (12 rows of ink, 8 white) on the
    // right: no row is white.
    Image image(584, 800, 1, 1, 255);
    for (int y = 0; y < 800; ++y) {
        for (int x = y % 3; x < 200; x += 3) {
            image(x, y) = 0;
        }
        if (y % 20 < 12) {
            for (int x = 250; x < 550; x += 2) {
                image(x, y) = 0;
            }
        }
    }
    const Image flat = barred(584, 800, 800);
    struct Case
    {
        const char* what;
        const Image& image;
        CutMode mode;
        std::int32_t start;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"the nearest gap between lines", image, cutLeastInk, 745, 739},
        {"a gap row at the start itself", image, cutLeastInk, 753, 753},
        {"ties go to the start", flat, cutLeastInk, 745, 745},
        {"at the height without the option", image, cutAtHeight, 745, 746},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionSettings settings = fixtures::plainSettings();
        settings.cutMode = c.mode;
        EXPECT_EQ(smartCutRow(settings, c.image, c.start, c.start - 377, 584, 54), c.expected);
    }
}

TEST(Levels, ScansOfGreyPaperGetWhitePaper)
{
    // Grey paper (200, noise of +-20) with lines of ink at the top and bottom, so that the
    // content keeps the paper between them.
    const int w = 900;
    const int h = 600;
    std::vector<unsigned char> raster(static_cast<std::size_t>(w) * h);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 24) % 41) - 20;
            const bool ink = (y < 60 || y >= 540) && y % 20 < 10 && x > 50 && x < 850;
            raster[static_cast<std::size_t>(y) * w + x] =
                static_cast<unsigned char>((ink ? 40 : 200) + noise / (ink ? 2 : 1));
        }
    }
    for (const LevelsMode mode : {levelsOff, levelsAuto}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ConversionSettings settings = fixtures::plainSettings();
        settings.colorCount = 4;
        settings.grayscale = true;
        settings.levelsMode = mode;
        fixtures::JobScope scope(settings);
        for (StageItem& item : intakeForJob(*scope.job, 1, raster.data(), w, h, w, 1)) {
            stage3(*scope.job, stage2(*scope.job, stage1(*scope.job, std::move(item))));
        }
        StageItem end;
        end.endOfRender = true;
        finishIfDone(*scope.job, end);
        ASSERT_EQ(scope.seen.size(), 1u);
        const Image& page = scope.seen[0].image;
        // The paper between the lines of ink, which end on rows 39 and 350 of the page.
        std::size_t white = 0;
        std::size_t total = 0;
        for (int y = 60; y < 330; ++y) {
            for (int x = 20; x < 560; ++x) {
                white += page(x, y, 0, 0) == 255 ? 1 : 0;
                total += 1;
            }
        }
        const double share = static_cast<double>(white) / static_cast<double>(total);
        if (mode == levelsAuto) {
            EXPECT_GE(share, 0.95);
            EXPECT_LE(page.get_shared_channel(0).min(), 40); // the ink stays dark
        } else {
            EXPECT_LT(share, 0.5);
        }
    }
}

TEST(Levels, GammaAboveOneLightensTheGreys)
{
    // A mid grey of 128 is 0.502 of white: 255 x 0.502^(1/gamma), black and white unmoved.
    const std::tuple<float, int, bool> cases[] = {
        {2.0f, 181, false},
        {0.5f, 64, false},
        {1.0f, 128, true},
    };
    const unsigned char grey = 128;
    for (const auto& [gamma, expected, identity] : cases) {
        SCOPED_TRACE(gamma);
        ConversionSettings settings = fixtures::plainSettings();
        settings.gamma = gamma;
        const LevelMap map = pageLevels(settings, &grey, 1, 1, 0, 0, 0, 0, 255);
        EXPECT_EQ(map.table[128], expected);
        EXPECT_EQ(map.table[0], 0);
        EXPECT_EQ(map.table[255], 255);
        EXPECT_EQ(map.identity, identity);
    }
}

TEST(FitWhole, PutsEachPageWholeOnItsScreenTurnedWhenThatIsLarger)
{
    struct Case
    {
        const char* what;
        int width;
        int height;
        bool turned;
    };
    const Case cases[] = {
        {"a landscape slide", 800, 600, true},
        {"a portrait page", 600, 800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionSettings settings = fixtures::plainSettings();
        settings.fitWhole = true;
        settings.joinPages = 1;
        settings.splitPages = 1;
        fixtures::JobScope scope(settings);
        // Ink all over but a dark corner at the top left, to see where the top went.
        Image image(c.width, c.height, 1, 1, 100);
        image.draw_rectangle(0, 0, 99, 99, std::array<unsigned char, 1>{0}.data());
        std::vector<Image> fitted;
        for (int copy = 0; copy < 2; ++copy) {
            StageItem item{2 * copy, image, false, {}, {}, {}};
            fitted.push_back(stage2(*scope.job, std::move(item)).image);
        }
        const Image& screen = fitted[0];
        ASSERT_EQ(screen.width(), 584);
        ASSERT_EQ(screen.height(), 754);
        EXPECT_EQ(screen.get_shared_row(753).min(), 255); // the row assembly paints white
        // Both fill the screen's height, centred across; a turned slide has its top at the left.
        EXPECT_EQ(screen(3, 376), 255);
        EXPECT_EQ(screen(29, 20), c.turned ? 100 : 0);
        EXPECT_EQ(screen(29, 750), c.turned ? 0 : 100);
        // Never joined: two screens for two pages even with join and split on.
        const auto pages = assembleAll(scope, std::move(fitted));
        EXPECT_EQ(pages.size(), 2u);
    }
}

TEST(AutoColumns, OnlyThePagesFirstPieceTakesItsContentsLabel)
{
    for (const ColumnMode mode : {columnsFixed, columnsAuto}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ConversionSettings settings = fixtures::plainSettings();
        settings.columnMode = mode;
        settings.twoColumn = 1;
        fixtures::JobScope scope(settings);
        TocEntry entry;
        platform::setText(entry.title, u"Intro");
        entry.page = 4;
        scope.processor.toc.push_back(entry);
        for (std::int32_t piece = 0; piece < 2; ++piece) {
            stage3(
                *scope.job,
                StageItem{pieceKey(settings, 4, piece), barred(584, 300, 300), false, {}, {}, {}});
        }
        StageItem end;
        end.endOfRender = true;
        finishIfDone(*scope.job, end);
        ASSERT_EQ(scope.outputter->pages.size(), 2u);
        EXPECT_EQ(scope.outputter->pages[0].label, std::optional<std::u16string>(u"Intro"));
        EXPECT_EQ(scope.outputter->pages[1].label.has_value(), mode == columnsFixed);
    }
}
