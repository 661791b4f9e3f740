#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct Pic;

// Line types: one byte a pixel, one int32 a pixel, four bytes (R, G, B, A) a pixel, four int32.
inline constexpr std::int32_t scanlineByte = 0;
inline constexpr std::int32_t scanlineInt = 2;
inline constexpr std::int32_t scanlineRgbaByte = 4;
inline constexpr std::int32_t scanlineRgbaInt = 6;

// The weights of one output sample: source indexes i0 .. i1 - 1 (relative to the source
// window), one 14-bit fixed-point weight each (16384 = 1.0).
struct WeightTable
{
    std::int32_t i0 = 0;
    std::int32_t i1 = 0;
    std::vector<std::int16_t> weights;
};

// The weight tables of one line, laid out for the filter loop: every table padded with zero
// weights to the same tap count, a multiple of 8, so the dot products vectorise without
// remainders. A zero weight adds nothing, so the sums are those of the tables.
struct WeightBank
{
    std::int32_t taps = 0;
    std::int32_t reach = 0;  // the largest start + taps: the filter reads that far
    std::int32_t lowest = 0; // the smallest i0 and the largest i1 of the tables
    std::int32_t highest = 0;
    std::vector<std::int32_t> start;   // i0 of each table
    std::vector<std::int16_t> weights; // taps per table
};

// Packs tables, one per destination pixel, into bank. Throws std::bad_alloc.
void weightbank_pack(std::span<const WeightTable> tables, WeightBank& bank);

// A line buffer of len pixels of one type; bytes holds types 0 and 4, ints types 2 and 6.
struct Scanline
{
    std::int32_t type = -1;
    std::int32_t len = 0;
    std::vector<unsigned char> bytes;
    std::vector<std::int32_t> ints;
    std::vector<std::int16_t> narrowed; // scratch of scanline_filter: one plane per component
};

// The line operations. Each returns 0, or 1 after "scanline_<op>: bad scanline type: %d\n" or
// "scanline_<op>: bad type combination: %d & %d\n" on standard error. Allocation failures throw
// std::bad_alloc.
std::int32_t scanline_alloc(Scanline& line, std::int32_t type, std::int32_t len);
void scanline_free(Scanline& line);
std::int32_t scanline_zero(Scanline& line);
// Reads or writes len pixels of row y from column x0 through the picture's row procedures
// (single bytes for types 0, four-byte pixels for type 4).
std::int32_t scanline_read(Pic& pic, std::int32_t y, std::int32_t x0, Scanline& line);
std::int32_t scanline_write(Pic& pic, std::int32_t y, std::int32_t x0, const Scanline& line);
// dst[x] += weight * src[x] for every pixel and component; src bytes, dst int32 of one width.
std::int32_t scanline_accum(std::int32_t weight, const Scanline& src, Scanline& dst);
// Like scanline_accum for several rows at once, src[k] weighted by weights[k]; the sums are the
// same as accumulating the rows one after the other.
std::int32_t scanline_accum_rows(std::span<const std::int32_t> weights,
                                 std::span<const Scanline* const> src,
                                 Scanline& dst);
// dst[x] = clamp((2^(shift-1) + sum of w * int16(src[j] >> 8)) >> shift, 0, 255), the sum over
// the taps of table x of the bank; one table per destination pixel, every component alike.
std::int32_t
scanline_filter(std::int32_t shift, const WeightBank& bank, Scanline& src, Scanline& dst);
