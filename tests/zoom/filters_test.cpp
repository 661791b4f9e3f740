/*
 * Pins the table of resampling kernels and the values they give. The order of the table is part of
 * what is checked, and lookup returns a pointer into it, so entries are compared by address.
 * Kernel values are tested where two branches meet, since there a < in place of a <= changes the
 * weight.
 */
#include "zoom/filters.h"

#include <cmath>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace {

// The name must be one of the table's, because the lookup result is dereferenced directly and a
// misspelt name gives null.
double eval(const char* name, double x)
{
    const Filter* f = findFilter(name);
    return f->function(x, f->clientData);
}

} // namespace

TEST(FilterTable, HoldsFifteenKernelsInLookupOrder)
{
    // Name, support and cardinal flag. Support is the reach from the centre, which paramsFor in
    // the zoom tests scales up for shrinking.
    const std::tuple<const char*, double, bool> expected[] = {
        {"point", 0.0, true},
        {"box", 0.5, true},
        {"triangle", 1.0, true},
        {"quadratic", 1.5, false},
        {"cubic", 2.0, false},
        {"catrom", 2.0, true},
        {"mitchell", 2.0, false},
        {"gaussian", 1.25, false},
        {"sinc", 4.0, true},
        {"lanczos", 4.0, true},
        {"bessel", 3.2383, false},
        {"hanning", 1.0, true},
        {"hamming", 1.0, true},
        {"blackman", 1.0, true},
        {"kaiser", 1.0, true},
    };
    const auto table = filterTable();
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [name, support, cardinal] = expected[i];
        SCOPED_TRACE(name);
        EXPECT_STREQ(table[i].name, name);
        EXPECT_EQ(table[i].support, support);
        EXPECT_EQ(table[i].cardinal, cardinal);
        EXPECT_EQ(table[i].blur, 1.0);
        EXPECT_EQ(findFilter(name), &table[i]);
    }
}

TEST(FindFilter, MatchesNamesExactly)
{
    EXPECT_EQ(findFilter("lanczos"), &filterTable()[9]);
    EXPECT_EQ(findFilter("Lanczos"), nullptr);
    EXPECT_EQ(findFilter("lanczos "), nullptr);
    EXPECT_EQ(findFilter(""), nullptr);
    EXPECT_EQ(findFilter(nullptr), nullptr);
}

TEST(KernelFunctions, BoundaryValuesFallIntoTheBranchWritten)
{
    const double pi = 3.141592653589793;
    // Lanczos at -3 is sinc(-3) times sinc(-3 / 3). Pi is rounded here, so the product is tiny
    // rather than exactly zero.
    const double sinc3 = std::sin(-3 * pi) / (-3 * pi);
    const double sinc1 = std::sin(-pi) / (-pi);
    // The box includes its left end and excludes its right: -0.5 gives 1 and 0.5 gives 0, so a
    // sample on the edge between two neighbours counts once.
    const std::tuple<const char*, double, double> cases[] = {
        {"box", -0.5, 1.0},
        {"box", 0.5, 0.0},
        {"triangle", -1.0, 0.0},
        {"triangle", 0.0, 1.0},
        {"quadratic", -1.5, 0.0},
        {"quadratic", -0.5, 0.5},
        {"quadratic", 0.5, 0.5},
        {"cubic", 0.0, 4.0 / 6},
        {"cubic", -1.0, 1.0 / 6},
        {"cubic", 2.0, 0.0},
        {"catrom", 0.0, 1.0},
        {"catrom", 1.0, 0.0},
        {"catrom", -1.0, 0.0},
        {"catrom", 2.0, 0.0},
        {"catrom", 0.5, 0.5625},
        {"mitchell", 0.0, 8.0 / 9},
        {"mitchell", 1.0, 1.0 / 18},
        {"mitchell", -2.0, 0.0},
        {"sinc", 0.0, 1.0},
        {"lanczos", 0.0, 1.0},
        {"lanczos", 3.0, 0.0},
        {"lanczos", -3.0, sinc3 * sinc1},
        {"bessel", 0.0, 0.7853981633974483},
        {"gaussian", 0.0, std::sqrt(2 / pi)},
        {"hanning", 0.0, 1.0},
        {"hamming", 1.0, 0.08},
        {"blackman", 0.0, 1.0},
        {"kaiser", 0.0, 1.0},
        {"kaiser", 1.0, 1 / besselI0(6.5)},
    };
    for (const auto& [name, x, expected] : cases) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(x));
        EXPECT_NEAR(eval(name, x), expected, 1e-15);
    }
}

TEST(KernelFunctions, BesselMatchesItsSeriesAndJ1)
{
    // bessel(0.5) is J1(pi / 2); the references are the full power series.
    EXPECT_NEAR(eval("bessel", 0.5), 0.5668240889058739, 1e-12);
    EXPECT_EQ(besselI0(0), 1.0);
    EXPECT_NEAR(besselI0(1), 1.2660658777520082, 1e-7);
    // An error of 1e-6 on a value near 106 is about 1e-8 in proportion, tighter than the 1e-7
    // allowed at 1.
    EXPECT_NEAR(besselI0(6.5), 106.29285824399558, 1e-6);
}

// The window is closed: at exactly 1 the kernel is still 1 / besselI0(6.5), and just past it drops
// to 0.
TEST(KernelFunctions, KaiserIsZeroJustOutsideItsWindow)
{
    // A tap a rounding step beyond |x| = 1 must not turn into a NaN weight.
    EXPECT_EQ(eval("kaiser", 1.0000001), 0.0);
    EXPECT_EQ(eval("kaiser", -1.5), 0.0);
}
