/*
 * Turns a job's settings into the numbers the stages share: the white threshold, the numbering of
 * page pieces, the overlap between pages and the page size as the user gave it. The numbering
 * rests on one bound, the pieces a raster can give: the stride between pages' keys and the job's
 * last key both come from it, so they have to change together. The settings check reuses the size
 * and overlap helpers, so it judges the same row count that overlapRows returns. Nothing here
 * keeps state; each result follows from the arguments alone.
 */
#include "engine/pagegeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "output/docoutputter.h"
#include "platform/errorsink.h"

std::int32_t whiteThreshold(const ConversionSettings& settings)
{
    return whiteThresholdOf(settings.whiteTolerance);
}

// The stride must stay above the highest piece number of a page, or the keys of neighbouring pages
// would collide and keyPage would name the wrong page.
std::int32_t keyStride(const ConversionSettings& settings)
{
    // Split spreads and found columns give more pieces than the two fixed columns: two halves of
    // two columns, or the stretches of found columns, the full-width parts between them and the
    // columns themselves (two halves of them when spreads are split too).
    if (settings.columnMode == columnsAuto) {
        // Doubled for the two halves of a spread whether or not spreads are split: 2 x 12 = 24
        // normally, while a fitted or reflowed page gives 2 x 1 and falls back to the floor of 8.
        return std::max(8, 2 * piecesPerRaster(settings));
    }
    return settings.spreads == SpreadMode::split ? 8 : 2;
}

bool coversFirstScreen(const ConversionSettings& settings, std::int32_t key)
{
    // Compares pages, not keys, so every piece of the range's first page passes this test.
    if (keyPage(settings, key) != settings.firstPage) {
        return false;
    }
    const OutputFormat format = outputFormatOf(settings.outputPath);
    return format == OutputFormat::epub || format == OutputFormat::pdf ||
           (format == OutputFormat::zip && settings.madeForDevice);
}

std::int32_t piecesPerRaster(const ConversionSettings& settings)
{
    // Comes before the column settings because a page fitted whole or reflowed is not cut,
    // whatever columns are asked for.
    if (settings.fitWhole || settings.reflow) {
        return 1;
    }
    if (settings.columnMode == columnsAuto) {
        return 12; // e.g. a title, two columns, a wide figure, two columns, a foot note, ...
    }
    return settings.twoColumn != 0 ? 2 : 1;
}

// With split spreads, two fixed columns and last page 10, the stride is 8 and the pieces run from
// 0 to 2 x 2 - 1 = 3, so the key is 8 x 10 + 3 = 83.
std::int32_t lastKey(const ConversionSettings& settings)
{
    const std::int32_t halves = settings.spreads == SpreadMode::split ? 2 : 1;
    return pieceKey(settings, settings.lastPage, halves * piecesPerRaster(settings) - 1);
}

std::int32_t overlapRows(float overlap, std::int32_t pageHeight)
{
    // The rounding to float drops the tiny excess a decimal fraction has in binary: 0.05 of 800
    // rows is slightly above 40 in double, which ceil would make 41, but exactly 40 as a float.
    const double rows = std::ceil(static_cast<float>(static_cast<double>(overlap) * pageHeight));
    constexpr double most = std::numeric_limits<std::int32_t>::max();
    constexpr double least = std::numeric_limits<std::int32_t>::min();
    // The negated comparison is also true for a NaN. The limits are tested before the cast because
    // converting an out-of-range double to an integer is undefined.
    if (!(rows < most)) {
        return std::numeric_limits<std::int32_t>::max(); // also not a number: no progress
    }
    return rows > least ? static_cast<std::int32_t>(rows)
                        : std::numeric_limits<std::int32_t>::min();
}

// Exchanging the sides a second time undoes the exchange already made in the settings; a turn of
// 180 leaves them as they are.
PageSize userPageSize(const ConversionSettings& settings)
{
    const bool quarterTurn = settings.rotation == 90 || settings.rotation == -90;
    return quarterTurn ? PageSize{settings.pageHeight, settings.pageWidth}
                       : PageSize{settings.pageWidth, settings.pageHeight};
}

// Stops at the first setting that fails, so one message is reported per call. The order matters:
// the later checks count on a page of at least 1 x 1.
std::int32_t checkSettings(const ConversionSettings& settings)
{
    // The messages show the sizes as the user gave them.
    const auto [userWidth, userHeight] = userPageSize(settings);
    const bool quarterTurn = settings.rotation == 90 || settings.rotation == -90;
    if (userWidth < 1 || userHeight < 1) {
        return reportError(u"The page size %dx%d cannot hold a page: width and height must be at "
                           u"least 1 pixel.\n",
                           userWidth,
                           userHeight);
    }
    // Three channels of the page, and of the stages' images twice as wide, must stay allocatable.
    const std::int64_t mostPixels = maxStageSamples / 3;
    // Widened to 64 bits before multiplying, since two large 32-bit sides would overflow. The
    // limit is 2^28 / 3 = 89478485 pixels.
    if (static_cast<std::int64_t>(userWidth) * userHeight > mostPixels) {
        return reportError(u"The page size %dx%d is too large: a page may hold at most %lld "
                           u"pixels.\n",
                           userWidth,
                           userHeight,
                           static_cast<long long>(mostPixels));
    }
    if (settings.rotation != 0 && !quarterTurn && settings.rotation != 180) {
        return reportError(u"The rotation %d is not possible: pages turn by -90, 0, 90 or 180 "
                           u"degrees.\n",
                           settings.rotation);
    }
    if (settings.filterIndex < 0 ||
        settings.filterIndex >= static_cast<std::int32_t>(filterChoices.size())) {
        return reportError(u"The filter number %d is not possible: the filters are numbered 0 "
                           u"to %d.\n",
                           settings.filterIndex,
                           static_cast<std::int32_t>(filterChoices.size()) - 1);
    }
    // Written as a negated range so that a NaN is refused too. Without reflow the text size is not
    // checked.
    if (settings.reflow &&
        !(settings.textSize >= minTextSize && settings.textSize <= maxTextSize)) {
        return reportError(u"The text size %g is not possible: reflowed text is %g to %g points.\n",
                           static_cast<double>(settings.textSize),
                           static_cast<double>(minTextSize),
                           static_cast<double>(maxTextSize));
    }
    // The trims are held by reference, in the order left, right, top, bottom.
    const struct
    {
        const char* parity;
        const std::array<float, 4>& trim;
    } sets[] = {{"even", settings.trimEven}, {"odd", settings.trimOdd}};
    for (const auto& [parity, trim] : sets) {
        for (const float value : trim) {
            // Refuses a NaN as well as negative values; an infinite trim passes here but fails the
            // sums below.
            if (!(value >= 0.0f)) {
                return reportError(u"The trim %g%% of the %hs pages is not possible: trims must "
                                   u"be 0 percent or more.\n",
                                   static_cast<double>(value),
                                   parity);
            }
        }
        if (static_cast<double>(trim[0]) + trim[1] >= 100.0) {
            return reportError(u"The trims of the %hs pages leave nothing: left (%g%%) and right "
                               u"(%g%%) must add up to less than 100 percent.\n",
                               parity,
                               static_cast<double>(trim[0]),
                               static_cast<double>(trim[1]));
        }
        if (static_cast<double>(trim[2]) + trim[3] >= 100.0) {
            return reportError(u"The trims of the %hs pages leave nothing: top (%g%%) and bottom "
                               u"(%g%%) must add up to less than 100 percent.\n",
                               parity,
                               static_cast<double>(trim[2]),
                               static_cast<double>(trim[3]));
        }
    }
    if (!(settings.overlap >= 0.0f)) {
        return reportError(u"The overlap %g is not possible: it must be 0 or more.\n",
                           static_cast<double>(settings.overlap));
    }
    // The height the job works with, after any exchange for rotation, which may be the user's
    // width.
    const std::int32_t rows = settings.pageHeight;
    const std::int32_t repeated = overlapRows(settings.overlap, rows);
    // At 800 rows an overlap of 0.998 repeats 799 and is refused, while 0.997 repeats 798 and
    // passes. A one-row page always ends up here, as even 0 repeated rows reach rows - 1, so it
    // gets the message about its size instead.
    if (repeated >= rows - 1) {
        if (rows < 2) {
            return reportError(u"The page size %dx%d is too small: a page cut from a taller "
                               u"image needs at least 2 rows.\n",
                               userWidth,
                               userHeight);
        }
        return reportError(u"The overlap %g repeats %d of the %d rows of a page, so the pages "
                           u"would never move on: it must repeat fewer than %d rows.\n",
                           static_cast<double>(settings.overlap),
                           repeated,
                           rows,
                           rows - 1);
    }
    return 0;
}
