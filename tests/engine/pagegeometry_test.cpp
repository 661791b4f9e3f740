/*
 * Checks the rules that turn conversion settings into page geometry: how a tolerance becomes a
 * white threshold, which settings are refused and with what message, and how the pieces of a page
 * are numbered. The tests start from fixtures::plainSettings(), a 584x754 page, and change a few
 * fields per case. checkSettings() answers 0 or 1 and reports its reason through the error sink,
 * so a RecordingErrorSink is set up before the call. keyStride(), lastKey() and keyPage() are
 * tested together because a key made from a page has to lead back to that page.
 */
#include "engine/pagegeometry.h"

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/pagefixtures.h"
#include "tests/fixtures/testsupport.h"

TEST(WhiteThreshold, RoundsTheProductInSinglePrecisionFirst)
{
    // 0.21 x 255 is 53.55: the threshold every job uses is 54, a sample of 201 is white.
    EXPECT_EQ(jobWhiteThreshold, 54);
    ConversionSettings settings = fixtures::plainSettings();
    // The tolerance is a fraction of 255, and both ends map exactly: 0 gives 0 and 1 gives 255.
    // The first element spells out the pair type, which the plain braces after it then take.
    for (const auto& [tolerance, threshold] : {std::pair{0.21f, 54}, {0.0f, 0}, {1.0f, 255}}) {
        settings.whiteTolerance = tolerance;
        EXPECT_EQ(whiteThreshold(settings), threshold);
    }
}

TEST(CheckSettings, RefusesSettingsThatCannotMakeAPage)
{
    struct Case
    {
        const char* what;
        std::function<void(ConversionSettings&)> change;
        std::string message; // empty: accepted
    };
    // Overlaps are counted in rows, rounded up: 0.997 x 754 is 751.7 and repeats 752 rows, 0.998 x
    // 754 is 752.49 and repeats 753. Rounding to the nearest row would give 752 for both and let
    // the second one pass.
    const Case cases[] = {
        {"the plain settings", [](ConversionSettings&) {}, ""},
        {"no width",
         [](ConversionSettings& s) { s.pageWidth = 0; },
         "The page size 0x754 cannot hold a page: width and height must be at least 1 pixel.\n"},
        {"a negative height, rotated: shown as the user gave it",
         [](ConversionSettings& s) {
             // The loop below swaps the sides of a rotated page, so checkSettings() receives
             // -3x584 and has to turn it back for the message.
             s.rotation = -90;
             s.pageHeight = -3;
         },
         "The page size 584x-3 cannot hold a page: width and height must be at least 1 pixel.\n"},
        {"a page too large to allocate",
         [](ConversionSettings& s) {
             // 10000 x 10000 is 100,000,000 pixels, above the limit of 89,478,485.
             s.pageWidth = 10000;
             s.pageHeight = 10000;
         },
         "The page size 10000x10000 is too large: a page may hold at most 89478485 pixels.\n"},
        {"left and right reaching 100",
         [](ConversionSettings& s) {
             // Trims are listed left, right, top, bottom. A sum of exactly 100 is already refused.
             s.trimOdd = {60, 40, 0, 0};
         },
         "The trims of the odd pages leave nothing: left (60%) and right (40%) must add up to "
         "less than 100 percent.\n"},
        {"top and bottom reaching 100",
         [](ConversionSettings& s) {
             s.trimEven = {0, 0, 100, 0};
         },
         "The trims of the even pages leave nothing: top (100%) and bottom (0%) must add up to "
         "less than 100 percent.\n"},
        {"just below 100",
         [](ConversionSettings& s) {
             // The two directions are added up separately: 49.9 + 50 is 99.9 and 99 + 0.5 is 99.5,
             // both under 100.
             s.trimEven = {49.9f, 50, 99, 0.5f};
         },
         ""},
        {"a negative trim",
         [](ConversionSettings& s) {
             s.trimEven = {0, -5, 0, 0};
         },
         "The trim -5% of the even pages is not possible: trims must be 0 percent or more.\n"},
        {"a negative overlap",
         [](ConversionSettings& s) { s.overlap = -0.5f; },
         "The overlap -0.5 is not possible: it must be 0 or more.\n"},
        {"an overlap of the whole page",
         [](ConversionSettings& s) { s.overlap = 1.0f; },
         "The overlap 1 repeats 754 of the 754 rows of a page, so the pages would never move on: "
         "it must repeat fewer than 753 rows.\n"},
        {"an overlap of 752 rows still moves on",
         [](ConversionSettings& s) { s.overlap = 0.997f; },
         ""},
        {"an overlap of 753 rows does not",
         [](ConversionSettings& s) { s.overlap = 0.998f; },
         "The overlap 0.998 repeats 753 of the 754 rows of a page, so the pages would never move "
         "on: it must repeat fewer than 753 rows.\n"},
        {"a page of one row",
         [](ConversionSettings& s) { s.pageHeight = 1; },
         "The page size 584x1 is too small: a page cut from a taller image needs at least 2 "
         "rows.\n"},
        {"a filter off the list",
         [](ConversionSettings& s) { s.filterIndex = 7; },
         "The filter number 7 is not possible: the filters are numbered 0 to 6.\n"},
        {"a rotation off the list",
         [](ConversionSettings& s) { s.rotation = 45; },
         "The rotation 45 is not possible: pages turn by -90, 0, 90 or 180 degrees.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::RecordingErrorSink errors;
        ConversionSettings settings = fixtures::plainSettings();
        c.change(settings);
        if (settings.rotation == 90 || settings.rotation == -90) {
            std::swap(settings.pageWidth, settings.pageHeight); // as the job context does
        }
        // Status and message go together: an accepted case leaves the sink empty, a refused one
        // reports exactly one message.
        EXPECT_EQ(checkSettings(settings), c.message.empty() ? 0 : 1);
        EXPECT_EQ(errors.messages(),
                  c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
    }
}

TEST(PieceKeys, SplitSpreadsWidenTheStrideAndTodaysSettingsKeepIt)
{
    ConversionSettings settings = fixtures::plainSettings();
    settings.lastPage = 9;
    // The last key is page x stride plus the highest piece number. For page 9 a stride of 2 gives
    // 18, or 19 with a second column; a stride of 8 starts at 72, so two halves end at 73 and two
    // halves of two columns at 75.
    const std::tuple<const char*, SpreadMode, std::int32_t, std::int32_t, std::int32_t> cases[] = {
        // what, spreads, two columns, stride, last key
        {"one column", SpreadMode::keep, 0, 2, 18},
        {"two columns", SpreadMode::keep, 1, 2, 19},
        {"turned spreads stay one piece", SpreadMode::rotate, 0, 2, 18},
        {"split halves", SpreadMode::split, 0, 8, 73},
        {"split halves of two columns", SpreadMode::split, 1, 8, 75},
    };
    for (const auto& [what, spreads, twoColumn, stride, last] : cases) {
        SCOPED_TRACE(what);
        settings.spreads = spreads;
        settings.twoColumn = twoColumn;
        EXPECT_EQ(keyStride(settings), stride);
        EXPECT_EQ(lastKey(settings), last);
        // 73 and 75 both lie between 9 x 8 and 10 x 8, so they still belong to page 9.
        EXPECT_EQ(keyPage(settings, last), 9);
    }
}
