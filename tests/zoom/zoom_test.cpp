/*
 * Checks the resampler from the inside out: first the weight tables of make_weighttab, then whole
 * pictures through zoom_planar, then windows between opened pictures through zoom_opt and
 * zoom_continuous, and last the in-memory pictures themselves. Pictures are planar bytes, with all
 * of one channel before the next. Expected results are exact numbers or properties such as a
 * uniform grey staying the same. Refused zooms are checked by the return value 1, the text on
 * stderr and a destination left as it was.
 */
#include "zoom/zoom.h"

#include <cmath>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "zoom/filters.h"

namespace {

using Samples = std::vector<unsigned char>;

// A busy planar picture: every sample differs from its neighbours, so a filter that blurs or a
// tap that lands on the wrong sample changes the result.
Samples pattern(int width, int height, int nchan)
{
    Samples s(static_cast<std::size_t>(width * height * nchan));
    // Taking bits 24 to 31 of the product scatters the values but keeps them repeatable: samples
    // 0, 1 and 2 are 0, 158 and 60. A second call therefore gives the same picture to compare
    // with.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    return s;
}

// A failed zoom is recorded but does not stop the test; the caller then gets a buffer that started
// out as zeros.
Samples resized(const Samples& src,
                int width,
                int height,
                int nchan,
                int newWidth,
                int newHeight,
                const char* filter)
{
    Samples dst(static_cast<std::size_t>(newWidth * newHeight * nchan), 0);
    EXPECT_EQ(
        zoom_planar(src.data(), width, height, dst.data(), newWidth, newHeight, nchan, filter), 0);
    return dst;
}

// Here s is destination size over source size. Enlarging keeps the kernel at its own width, while
// shrinking stretches it over more source samples: halving with support 2 and blur 1 gives scale
// 2, supp 4 and width 8.
FilterParams paramsFor(const Filter& f, double s)
{
    const double scale = f.blur * std::max(1.0, 1 / s);
    // At least half a sample on either side, so that a narrow kernel still spans one whole source
    // sample.
    const double supp = std::max(0.5, scale * f.support);
    return {scale, supp, static_cast<std::int32_t>(std::ceil(2 * supp))};
}

} // namespace

TEST(MakeWeighttab, EveryTableSumsToOneInFixedPoint)
{
    const std::pair<int, int> sizes[] = {{10, 20}, {20, 10}, {7, 3}, {3, 7}, {2550, 584}, {5, 1}};
    for (const Filter& f : filterTable()) {
        for (const auto& [length, outLength] : sizes) {
            const double s = static_cast<double>(outLength) / length;
            const FilterParams p = paramsFor(f, s);
            for (bool trim : {false, true}) {
                for (int x = 0; x < outLength; ++x) {
                    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(length) + "->" +
                                 std::to_string(outLength) + " at " + std::to_string(x));
                    WeightTable t;
                    // The last argument is the centre of column x in source samples: for 10 to 20,
                    // column 0 is at 0.5 / 2 = 0.25. The checks are ASSERTs because front and back
                    // below need a table that is not empty.
                    ASSERT_EQ(make_weighttab(length, x, f, p, trim, t, (x + 0.5) / s), 0);
                    ASSERT_GE(t.i0, 0);
                    ASSERT_LE(t.i1, length);
                    ASSERT_LT(t.i0, t.i1);
                    // i0 is the first tap and i1 is one past the last.
                    ASSERT_EQ(t.weights.size(), static_cast<std::size_t>(t.i1 - t.i0));
                    // 16384, or 2^14, stands for 1.0. The sum must be exact, or flat areas would
                    // change their shade.
                    EXPECT_EQ(std::accumulate(t.weights.begin(), t.weights.end(), 0), 16384);
                    if (trim) {
                        EXPECT_NE(t.weights.front(), 0);
                        EXPECT_NE(t.weights.back(), 0);
                    }
                }
            }
        }
    }
}

TEST(MakeWeighttab, EnlargingTenToTwentyWithCatromCutsTapsAtTheLeftEdge)
{
    // Scale 1, supp 2, width 4; column 0 is centred at 0.25 and keeps taps 0 and 1 only.
    const Filter& catrom = *findFilter("catrom");
    const FilterParams p = paramsFor(catrom, 2.0);
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_EQ(p.supp, 2.0);
    EXPECT_EQ(p.width, 4);

    WeightTable t;
    ASSERT_EQ(make_weighttab(10, 0, catrom, p, true, t, 0.25), 0);
    EXPECT_EQ(t.i0, 0);
    EXPECT_EQ(t.i1, 2);
    // catrom(0.25) and catrom(1.25) scaled by 16384 / their sum round to 17829 and -1446; the
    // missing 1 goes to the tap under the centre.
    EXPECT_EQ(t.weights, (std::vector<std::int16_t>{17830, -1446}));

    // Column 9 is centred at 9.5 / 2 = 4.75, so a reach of 2 covers 2.75 to 6.75. The samples
    // centred at 3.5, 4.5, 5.5 and 6.5 lie inside: taps 3 to 6, the full width of 4.
    ASSERT_EQ(make_weighttab(10, 9, catrom, p, true, t, 4.75), 0);
    EXPECT_EQ(t.i0, 3);
    EXPECT_EQ(t.i1, 7);

    // Column 0 of the picture: (2^19 + 17830 * (200 * 64)) >> 20, the overshoot of the lobe.
    Samples row(10, 0);
    row[0] = 200;
    const Samples out = resized(row, 10, 1, 1, 20, 1, "catrom");
    EXPECT_EQ(out[0], 218);
    // Column 19 is centred at 9.75 and reaches back only to 7.75, so the bright sample 0 adds
    // nothing.
    EXPECT_EQ(out[19], 0);
}

// A centre at 40 with only 10 source samples leaves no tap within reach. The message names the
// destination column, here 7.
TEST(MakeWeighttab, NullRangeIsReportedNotFatal)
{
    const Filter& f = *findFilter("triangle");
    WeightTable t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(make_weighttab(10, 7, f, paramsFor(f, 1.0), false, t, 40.0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "make_weighttab: null filter at 7\n");
}

// At equal size each centre falls on a source sample and the others lie at whole distances, where
// a cardinal kernel is 0. The picture comes back unchanged, while cubic mixes in the neighbours.
TEST(ZoomPlanar, SameSizeCopiesExactlyOnlyWithCardinalKernels)
{
    for (int nchan : {1, 3}) {
        const Samples src = pattern(13, 9, nchan);
        for (const char* name : {"lanczos", "catrom", "sinc", "box", "triangle"}) {
            SCOPED_TRACE(std::string(name) + " with " + std::to_string(nchan) + " channels");
            EXPECT_EQ(resized(src, 13, 9, nchan, 13, 9, name), src);
        }
        SCOPED_TRACE("cubic smooths");
        EXPECT_NE(resized(src, 13, 9, nchan, 13, 9, "cubic"), src);
    }
}

TEST(ZoomPlanar, UniformGreyStaysTheSameGrey)
{
    // Width, height, new width, new height. Some cases grow along one axis and shrink along the
    // other, and a 1x1 source leaves the kernel a single sample.
    const std::tuple<int, int, int, int> sizes[] = {
        {7, 5, 3, 11},
        {10, 10, 23, 4},
        {50, 30, 13, 40},
        {1, 1, 5, 5},
        {5, 5, 1, 1},
        {1000, 3, 1, 1},
        {4, 300, 9, 2},
        {10, 10, 10, 10},
    };
    for (const Filter& filter : filterTable()) {
        const char* name = filter.name;
        for (const auto& [w, h, nw, nh] : sizes) {
            // 1 and 254 are included because clamping could hide a rounding slip at 0 or 255.
            for (unsigned char grey : {0, 1, 128, 254, 255}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                             "->" + std::to_string(nw) + "x" + std::to_string(nh) + " grey " +
                             std::to_string(grey));
                // Parentheses make w * h copies of grey; braces would make a vector of two
                // samples.
                const Samples src(static_cast<std::size_t>(w * h), grey);
                EXPECT_EQ(resized(src, w, h, 1, nw, nh, name),
                          Samples(static_cast<std::size_t>(nw * nh), grey));
            }
        }
    }
}

TEST(ZoomPlanar, PicturesWiderThan16BitIndexesResize)
{
    // Source indexes beyond 32767 must not wrap in the weight tables.
    const Samples src(33000, 77);
    // Each destination column covers 11000 source samples. The last one covers 22000 to 32999 and
    // so passes 32767, the largest signed 16-bit index.
    EXPECT_EQ(resized(src, 33000, 1, 1, 3, 1, "cubic"), Samples(3, 77));
}

TEST(ZoomPlanar, RgbAndGreyAgreeOnAGreyPicture)
{
    const Samples grey = pattern(31, 17, 1);
    Samples rgb;
    for (int c = 0; c < 3; ++c)
        rgb.insert(rgb.end(), grey.begin(), grey.end());
    const std::tuple<int, int> sizes[] = {{12, 40}, {64, 9}, {31, 17}};
    for (const char* name : {"lanczos", "mitchell", "cubic", "box"}) {
        for (const auto& [nw, nh] : sizes) {
            SCOPED_TRACE(std::string(name) + " to " + std::to_string(nw) + "x" +
                         std::to_string(nh));
            const Samples g = resized(grey, 31, 17, 1, nw, nh, name);
            const Samples c = resized(rgb, 31, 17, 3, nw, nh, name);
            // Result planes follow one another, so plane 2 of a 12x40 picture starts at sample
            // 960.
            for (int plane = 0; plane < 3; ++plane)
                EXPECT_TRUE(std::equal(g.begin(), g.end(), c.begin() + plane * nw * nh));
        }
    }
}

TEST(ZoomPlanar, ChannelsStayApart)
{
    // Each plane of an RGB picture is resampled on its own: a plane filled with one value stays
    // that value whatever the others hold.
    Samples src = pattern(20, 20, 3);
    // A plane has 20 * 20 = 400 samples, so this fills the middle one, between two busy planes
    // that would show if they leaked in.
    std::fill(src.begin() + 400, src.begin() + 800, 77);
    const Samples out = resized(src, 20, 20, 3, 9, 33, "lanczos");
    // Planes now have 9 * 33 = 297 samples, which puts the middle one at 297 to 593.
    EXPECT_EQ(Samples(out.begin() + 9 * 33, out.begin() + 2 * 9 * 33), Samples(9 * 33, 77));
}

TEST(ZoomPlanar, BoxEnlargementRepeatsSamples)
{
    // "box" enlarging is too narrow to filter: both directions sample the source pixel under each
    // destination centre; rows 1 and 2 of 3 are centred at 1.0 and 1.67 source rows.
    const Samples src = {10, 20, 30, 40, 50, 60};
    // Columns are centred at 0.25, 0.75, 1.25 and so on, so each source column appears twice. Row
    // 1 is centred exactly on the border at 1.0 and takes source row 1, which therefore appears
    // twice and source row 0 once.
    EXPECT_EQ(resized(src, 3, 2, 1, 6, 3, "box"),
              (Samples{10, 10, 20, 20, 30, 30, 40, 40, 50, 50, 60, 60, 40, 40, 50, 50, 60, 60}));
}

TEST(ZoomPlanar, BadRequestsAreRefusedWithAMessage)
{
    const Samples src(16, 9);
    Samples dst(16, 1);
    const std::tuple<const char*, const char*, int, int, int, const char*> cases[] = {
        {"unknown kernel", "Lanczos", 4, 4, 1, "zoom_planar: unknown filter Lanczos\n"},
        {"no kernel", nullptr, 4, 4, 1, "zoom_planar: unknown filter \n"},
        {"two channels", "lanczos", 2, 2, 2, "zoom_planar: 2 channels, not 1 or 3\n"},
        {"empty target", "lanczos", 0, 4, 1, "zoom_planar: cannot resize 4x4 to 0x4\n"},
    };
    for (const auto& [what, filter, nw, nh, nchan, message] : cases) {
        SCOPED_TRACE(what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(zoom_planar(src.data(), 4, 4, dst.data(), nw, nh, nchan, filter), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
        // One dst serves all cases. It holds 1 while src holds 9, so a stray write would show.
        EXPECT_EQ(dst, Samples(16, 1));
    }
}

TEST(ZoomContinuous, ChannelMismatchLeavesTheDestinationUntouched)
{
    Samples grey = pattern(8, 8, 1);
    Samples rgb(3 * 4 * 4, 7);
    // openMemPic keeps a pointer into the vector. The vectors are declared first so that they
    // outlive the pictures, and they must not be resized meanwhile.
    PicPtr src = openMemPic("grey", grey.data(), 1, 8, 8);
    PicPtr dst = openMemPic("rgb", rgb.data(), 3, 4, 4);
    const Filter& f = *findFilter("lanczos");
    testing::internal::CaptureStderr();
    // zoom_opt reports the mismatch under the name zoom_continuous, so the expected text differs
    // from the call.
    EXPECT_EQ(zoom_opt(*src, picWindow(*src), *dst, picWindow(*dst), f, f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zoom_continuous: source has 1 channels, dest has 3 channels\n");
    EXPECT_EQ(rgb, Samples(3 * 4 * 4, 7));

    testing::internal::CaptureStderr();
    EXPECT_EQ(zoom_opt(*dst, picWindow(*dst), *src, picWindow(*src), f, f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zoom_continuous: source has 3 channels, dest has 1 channels\n");
    EXPECT_EQ(grey, pattern(8, 8, 1));
}

TEST(ZoomContinuous, NonPositiveScalesAreRefused)
{
    Samples a = pattern(4, 4, 1);
    Samples b(16, 5);
    PicPtr src = openMemPic("a", a.data(), 1, 4, 4);
    PicPtr dst = openMemPic("b", b.data(), 1, 4, 4);
    const Filter& f = *findFilter("cubic");
    testing::internal::CaptureStderr();
    // zoom_opt takes no mapping, so the test calls zoom_continuous itself to pass one. A single
    // negative scale is enough.
    EXPECT_EQ(
        zoom_continuous(*src, picWindow(*src), *dst, picWindow(*dst), {-1, 1, 0, 0, 0, 0}, f, f),
        1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zoom_continuous: negative scales not allowed\n");
    EXPECT_EQ(b, Samples(16, 5));
}

TEST(ZoomOpt, UndefinedDestinationWindowIsReportedAndTheCallerGoesOn)
{
    Samples a = pattern(4, 4, 1);
    Samples b(16, 5);
    PicPtr src = openMemPic("a", a.data(), 1, 4, 4);
    PicPtr dst = openMemPic("page", b.data(), 1, 4, 4);
    const Filter& f = *findFilter("cubic");
    // One undefined coordinate spoils the whole window, although the rest describes a valid 4x4
    // box.
    const PicWindow undefined{picUndefined, 0, 3, 3, 4, 4};
    testing::internal::CaptureStderr();
    EXPECT_EQ(zoom_opt(*src, picWindow(*src), *dst, undefined, f, f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zoom_opt: undefined window for dest page: {-239,0,3,3}4x4\n");
    EXPECT_EQ(b, Samples(16, 5));
}

TEST(ZoomOpt, SubWindowLandsInPlaceInALargerPicture)
{
    // A 2x2 source stretched onto columns 1..4, rows 2..3 of a 6x5 picture: the rows must land
    // at the picture's own stride, and nothing outside the window may change.
    Samples a = {100, 100, 100, 100};
    Samples b(30, 9);
    PicPtr src = openMemPic("a", a.data(), 1, 2, 2);
    PicPtr dst = openMemPic("b", b.data(), 1, 6, 5);
    const Filter& f = *findFilter("catrom");
    // The window gives its first column and row, its last column and row, both included, then its
    // size: columns 1 to 4 are 4 wide, rows 2 to 3 are 2 high.
    ASSERT_EQ(zoom_opt(*src, picWindow(*src), *dst, {1, 2, 4, 3, 4, 2}, f, f), 0);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool inside = x >= 1 && x <= 4 && y >= 2 && y <= 3;
            // The source is flat, so a value other than 100 inside or 9 outside means that a row
            // landed in the wrong place.
            EXPECT_EQ(b[y * 6 + x], inside ? 100 : 9);
        }
    }
    // The zoom must not shrink the picture's own box to the 4 columns of the window.
    EXPECT_EQ(picWindow(*dst).nx, 6);
}

TEST(OpenPic, UnknownDevicesAreReported)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"disk", "page", "unknown pic device: disk\n"},
        {nullptr, "page", "unknown pic device on page\n"},
    };
    for (const auto& [device, name, message] : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(openPic(device, name), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    }
}

TEST(PicMem, RowsAreClippedToTheBuffer)
{
    // The buffer is the caller's: runs beyond its box read as 0 and are not written.
    Samples s = {1, 2, 3, 4, 5, 6};
    PicPtr pic = openMemPic("m", s.data(), 1, 3, 2);
    EXPECT_STREQ(pic->procs->pic_get_name(pic->data), "m");
    unsigned char row[5] = {9, 9, 9, 9, 9};
    // The run covers x from -1 to 3, but only 0 to 2 exist, so its first and last bytes turn from
    // 9 to 0.
    pic->procs->pic_read_row(pic->data, 1, -1, 5, row);
    EXPECT_EQ(Samples(row, row + 5), (Samples{0, 4, 5, 6, 0}));
    const unsigned char put[5] = {7, 7, 7, 7, 7};
    // Covers x from 1 to 5, cut to 1 and 2. The next call names row 2, which does not exist, and
    // changes nothing.
    pic->procs->pic_write_row(pic->data, 0, 1, 5, put);
    pic->procs->pic_write_row(pic->data, 2, 0, 3, put);
    EXPECT_EQ(s, (Samples{1, 7, 7, 4, 5, 6}));

    Samples rgb = {1, 2, 3, 4, 5, 6};
    PicPtr colour = openMemPic("c", rgb.data(), 3, 2, 1);
    unsigned char pixels[8] = {};
    // The planes hold 1 2, 3 4 and 5 6, so pixel 0 gathers 1, 3 and 5, followed by a fixed 255.
    colour->procs->pic_read_row_rgba(colour->data, 0, 0, 2, pixels);
    EXPECT_EQ(Samples(pixels, pixels + 8), (Samples{1, 3, 5, 255, 2, 4, 6, 255}));
}
