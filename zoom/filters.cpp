/*
 * Looks resampling kernels up by name and evaluates them at an offset x. A caller takes an entry
 * from findFilter or filterTable and calls its function pointer, handing back the entry's
 * clientData. Both lookups first run initFilters, which counts the named entries and fills the two
 * parameter blocks the Mitchell and Kaiser kernels read. After that single fill nothing here
 * writes the shared state, so it is read without a lock.
 */
#include "zoom/filters.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr double pi = 3.141592653589793;

// Both blocks stand before the table because it stores their addresses; they hold zeros until
// fillClientData runs.
MitchellCoefficients mitchellCoefficients{};
KaiserParameters kaiserParameters{};

// Room for 30 entries; the first entry without a name ends the table.
std::array<Filter, 30> kernelTable = {{
    {"point", kernel_box, 0.0, 1.0, true, nullptr},
    {"box", kernel_box, 0.5, 1.0, true, nullptr},
    {"triangle", kernel_triangle, 1.0, 1.0, true, nullptr},
    {"quadratic", kernel_quadratic, 1.5, 1.0, false, nullptr},
    {"cubic", kernel_cubic, 2.0, 1.0, false, nullptr},
    {"catrom", kernel_catrom, 2.0, 1.0, true, nullptr},
    {"mitchell", kernel_mitchell, 2.0, 1.0, false, &mitchellCoefficients},
    {"gaussian", kernel_gaussian, 1.25, 1.0, false, nullptr},
    {"sinc", kernel_sinc, 4.0, 1.0, true, nullptr},
    {"lanczos", kernel_lanczos, 4.0, 1.0, true, nullptr},
    {"bessel", kernel_bessel, 3.2383, 1.0, false, nullptr},
    {"hanning", kernel_hanning, 1.0, 1.0, true, nullptr},
    {"hamming", kernel_hamming, 1.0, 1.0, true, nullptr},
    {"blackman", kernel_blackman, 1.0, 1.0, true, nullptr},
    {"kaiser", kernel_kaiser, 1.0, 1.0, true, &kaiserParameters},
}};

std::size_t kernelCount = 0;
std::once_flag kernelsReady;

void fillClientData()
{
    // The size test comes first, so a table with all 30 entries named is not read past its end.
    for (kernelCount = 0; kernelCount < kernelTable.size() && kernelTable[kernelCount].name;)
        ++kernelCount;

    const double b = 1.0 / 3.0;
    const double c = 1.0 / 3.0;
    // With b = c = 1/3: p0 = 8/9, p2 = -2, p3 = 7/6, q0 = 16/9, q1 = -10/3, q2 = 2, q3 = -7/18.
    // Both pieces give 1/18 at x = 1, so the taps at -1, 0 and 1 sum to 1/18 + 8/9 + 1/18 = 1.
    mitchellCoefficients.p0 = (6 - 2 * b) / 6;
    mitchellCoefficients.p2 = (-18 + 12 * b + 6 * c) / 6;
    mitchellCoefficients.p3 = (12 - 9 * b - 6 * c) / 6;
    mitchellCoefficients.q0 = (8 * b + 24 * c) / 6;
    mitchellCoefficients.q1 = (-12 * b - 48 * c) / 6;
    mitchellCoefficients.q2 = (6 * b + 30 * c) / 6;
    mitchellCoefficients.q3 = (-b - 6 * c) / 6;

    kaiserParameters.a = 6.5;
    kaiserParameters.i0a = 1 / besselI0(kaiserParameters.a);
}

} // namespace

void initFilters()
{
    std::call_once(kernelsReady, fillClientData);
}

const Filter* findFilter(const char* name)
{
    // Must precede the loop: kernelCount is 0 until the fill has run, and no name would match.
    initFilters();
    if (!name)
        return nullptr;
    for (std::size_t i = 0; i < kernelCount; ++i) {
        if (std::strcmp(kernelTable[i].name, name) == 0)
            return &kernelTable[i];
    }
    return nullptr;
}

std::span<const Filter> filterTable()
{
    initFilters();
    return {kernelTable.data(), kernelCount};
}

double besselI0(double x)
{
    // Term k is q^k / (k!)^2, made from the one before by the factor q / k^2. For x = 2, q is 1
    // and the sum 1 + 1 + 1/4 + 1/36 + ... nears 2.2796; for x = 0 the loop is skipped and the
    // result is 1.
    const double q = x * x / 4;
    double sum = 1;
    double term = q;
    for (int k = 2; term > 1e-7; ++k) {
        sum += term;
        term *= q / (k * k);
    }
    return sum;
}

// The boundary comparisons below are exact on purpose: a value at a branch point belongs to the
// branch written, which decides the taps at integer offsets.

double kernel_box(double x, const void*)
{
    // Half-open, so an offset midway between two samples counts one of them, not both or neither.
    return x >= -0.5 && x < 0.5 ? 1 : 0;
}

double kernel_triangle(double x, const void*)
{
    if (x < -1)
        return 0;
    if (x < 0)
        return 1 + x;
    if (x < 1)
        return 1 - x;
    return 0;
}

double kernel_quadratic(double x, const void*)
{
    if (x < -1.5)
        return 0;
    if (x < -0.5) {
        const double t = x + 1.5;
        return 0.5 * (t * t);
    }
    // The pieces join at 0.5: 0.75 - 0.25 here and 0.5 * 1 * 1 outside.
    if (x < 0.5)
        return 0.75 - x * x;
    if (x < 1.5) {
        const double t = x - 1.5;
        return 0.5 * (t * t);
    }
    return 0;
}

double kernel_cubic(double x, const void*)
{
    if (x < -2)
        return 0;
    if (x < -1) {
        const double t = x + 2;
        return t * t * t / 6;
    }
    if (x < 0)
        return (4 + x * x * (-6 - 3 * x)) / 6;
    if (x < 1)
        return (4 + x * x * (-6 + 3 * x)) / 6;
    if (x < 2) {
        const double t = 2 - x;
        return t * t * t / 6;
    }
    return 0;
}

// Passes through the samples: f(0) = 1 and f(1) = 0.5 * (4 - 8 + 5 - 1) = 0. Between 1 and 2 it
// dips below zero, as f(1.5) = -0.0625.
double kernel_catrom(double x, const void*)
{
    if (x < -2)
        return 0;
    if (x < -1)
        return 0.5 * (4 + x * (8 + x * (5 + x)));
    if (x < 0)
        return 0.5 * (2 + x * x * (-5 - 3 * x));
    if (x < 1)
        return 0.5 * (2 + x * x * (-5 + 3 * x));
    if (x < 2)
        return 0.5 * (4 + x * (-8 + x * (5 - x)));
    return 0;
}

double kernel_mitchell(double x, const void* clientData)
{
    // Needs a non-null pointer to filled coefficients. The branches for negative x are the
    // positive ones with -x put in.
    const auto& m = *static_cast<const MitchellCoefficients*>(clientData);
    if (x < -2)
        return 0;
    if (x < -1)
        return m.q0 - x * (m.q1 - x * (m.q2 - x * m.q3));
    if (x < 0)
        return m.p0 + x * x * (m.p2 - x * m.p3);
    if (x < 1)
        return m.p0 + x * x * (m.p2 + x * m.p3);
    if (x < 2)
        return m.q0 + x * (m.q1 + x * (m.q2 + x * m.q3));
    return 0;
}

double kernel_gaussian(double x, const void*)
{
    return std::exp(-2 * x * x) * std::sqrt(2 / pi);
}

double kernel_sinc(double x, const void*)
{
    if (x == 0)
        return 1;
    return std::sin(pi * x) / (pi * x);
}

double kernel_lanczos(double x, const void*)
{
    if (x >= -3 && x < 3)
        return kernel_sinc(x, nullptr) * kernel_sinc(x / 3, nullptr);
    return 0;
}

double kernel_bessel(double x, const void*)
{
    // The limit for x near 0, where j1(z) is about z / 2; the formula itself would be 0 / 0.
    if (x == 0)
        return pi / 4;
    return ::j1(pi * x) / (2 * x);
}

double kernel_hanning(double x, const void*)
{
    // Periodic and not cut off here: f(1) = 0 but f(2) = 1 again, so the caller must apply the
    // support.
    return 0.5 + 0.5 * std::cos(pi * x);
}

double kernel_hamming(double x, const void*)
{
    return 0.54 + 0.46 * std::cos(pi * x);
}

double kernel_blackman(double x, const void*)
{
    return 0.42 + 0.5 * std::cos(pi * x) + 0.08 * std::cos(2 * pi * x);
}

double kernel_kaiser(double x, const void* clientData)
{
    const auto& k = *static_cast<const KaiserParameters*>(clientData);
    // The window ends at |x| = 1; a tap a rounding step beyond it would take the root of a
    // negative number, and a NaN weight poisons the whole table.
    const double r = 1 - x * x;
    if (r < 0)
        return 0;
    return besselI0(k.a * std::sqrt(r)) * k.i0a;
}
