#pragma once

#include <cstdint>
#include <span>

// One kernel of the resampler: f(x, clientData) at offset x in source samples of the unscaled
// kernel, treated as zero beyond support.
struct Filter
{
    const char* name;
    double (*function)(double x, const void* clientData);
    double support;
    double blur;
    bool cardinal; // f(0) = 1 and f(k) = 0 for other integers k: exact integer ratios may sample
    const void* clientData;
};

// Fills the client data of the kernel table. Thread-safe and runs once per process; findFilter
// calls it, so calling it directly only moves the work before the stage threads start.
void initFilters();

// The kernel whose name matches exactly (case-sensitive), the first in table order; null when
// none does. The entry lives as long as the process.
const Filter* findFilter(const char* name);

// Every entry of the kernel table, in table order.
std::span<const Filter> filterTable();

// The power series of the modified Bessel function I0, stopped at the first term not above 1e-7.
double besselI0(double x);

double kernel_box(double x, const void* clientData);
double kernel_triangle(double x, const void* clientData);
double kernel_quadratic(double x, const void* clientData);
double kernel_cubic(double x, const void* clientData);
double kernel_catrom(double x, const void* clientData);
double kernel_mitchell(double x, const void* clientData);
double kernel_gaussian(double x, const void* clientData);
double kernel_sinc(double x, const void* clientData);
double kernel_lanczos(double x, const void* clientData);
double kernel_bessel(double x, const void* clientData);
double kernel_hanning(double x, const void* clientData);
double kernel_hamming(double x, const void* clientData);
double kernel_blackman(double x, const void* clientData);
double kernel_kaiser(double x, const void* clientData);

// Client data of kernel_mitchell: the piecewise cubic's coefficients.
struct MitchellCoefficients
{
    double p0, p2, p3, q0, q1, q2, q3;
};

// Client data of kernel_kaiser: the window parameter a and 1 / I0(a).
struct KaiserParameters
{
    double a, i0a;
};
