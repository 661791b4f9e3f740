#pragma once

#include <cstdint>

#include "zoom/filters.h"
#include "zoom/libpic/pic.h"
#include "zoom/libpic/window.h"
#include "zoom/scanline.h"

// Destination position d = s * source position + t in each direction; u is the offset of the
// first destination sample centre in source units (pixel k covers [k - 0.5, k + 0.5]).
struct Mapping
{
    double sx, sy;
    double tx, ty;
    double ux, uy;
};

// The kernel as stretched for one direction; width is the most weights one output sample uses.
struct FilterParams
{
    double scale;
    double supp;
    std::int32_t width;
};

// The weights of the output sample centred at centre (source units) over source indexes
// 0 .. length - 1, summing to exactly 16384; trimZeros drops leading and trailing zero weights.
// Returns 0, or 1 after "make_weighttab: null filter at %d\n" (index) on standard error.
std::int32_t make_weighttab(std::int32_t length,
                            std::int32_t index,
                            const Filter& filter,
                            const FilterParams& params,
                            bool trimZeros,
                            WeightTable& table,
                            double centre);

// Resamples window a of src onto window b of dst with xFilter across and yFilter down, the
// vertical pass first. Windows are cut to the pictures. Runs on the calling thread with its own
// buffers. Returns 0, or 1 after a message on standard error (channel counts of 1 and more than
// 1 mixed, a scale not positive, out of memory), with the destination then left unwritten.
std::int32_t zoom_continuous(Pic& src,
                             PicWindow a,
                             Pic& dst,
                             PicWindow b,
                             const Mapping& mapping,
                             const Filter& xFilter,
                             const Filter& yFilter);

// Maps window a of src onto window b of dst (corners onto corners) and runs zoom_continuous.
// An undefined destination window is reported on standard error and returns 1; an empty source
// window writes nothing and returns 0.
std::int32_t zoom_opt(
    Pic& src, PicWindow a, Pic& dst, PicWindow b, const Filter& xFilter, const Filter& yFilter);

// Resamples a planar 8-bit picture (nchan planes, 1 or 3, of srcWidth x srcHeight samples, rows
// top first) into dst, nchan planes of dstWidth x dstHeight, with the named kernel both ways.
// Both buffers stay the caller's; src is only read. Thread-safe. Returns 0, or 1 after a message
// on standard error (unknown kernel, size not positive, other channel count, out of memory).
std::int32_t zoom_planar(const unsigned char* src,
                         std::int32_t srcWidth,
                         std::int32_t srcHeight,
                         unsigned char* dst,
                         std::int32_t dstWidth,
                         std::int32_t dstHeight,
                         std::int32_t nchan,
                         const char* filterName);
