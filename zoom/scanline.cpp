/*
 * Turns rows of picture samples into weighted sums, the two halves of a resize that works on rows
 * first and columns second. Bytes come in through scanline_read, scanline_accum_rows adds weighted
 * byte rows into an int32 line, and scanline_filter turns that line into output bytes with a bank
 * made by weightbank_pack. A line must go through scanline_alloc first, since type and len set the
 * loop bounds, and the accumulator must be zeroed before each new output row because accumulation
 * only adds. The SSE2 and plain loops give equal results, so a change to one needs the same change
 * in the other.
 */
#include "zoom/scanline.h"

#include <algorithm>

#include "platform/errorsink.h"
#include "zoom/libpic/pic.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isByteType(std::int32_t type)
{
    return type == scanlineByte || type == scanlineRgbaByte;
}

bool isIntType(std::int32_t type)
{
    return type == scanlineInt || type == scanlineRgbaInt;
}

std::int32_t componentsOf(std::int32_t type)
{
    return type == scanlineRgbaByte || type == scanlineRgbaInt ? 4 : 1;
}

// Counts array elements, not pixels: a four-component line of 10 pixels has 40.
std::size_t samplesOf(const Scanline& line)
{
    return static_cast<std::size_t>(line.len) * static_cast<std::size_t>(componentsOf(line.type));
}

std::int32_t badType(const char* op, std::int32_t type)
{
    platform::diagnosticf("scanline_%s: bad scanline type: %d\n", op, type);
    return 1;
}

std::int32_t badCombination(const char* op, std::int32_t a, std::int32_t b)
{
    platform::diagnosticf("scanline_%s: bad type combination: %d & %d\n", op, a, b);
    return 1;
}

// Byte line into int32 accumulators of the same width and component count.
bool accumulates(const Scanline& src, const Scanline& dst)
{
    return ((src.type == scanlineByte && dst.type == scanlineInt) ||
            (src.type == scanlineRgbaByte && dst.type == scanlineRgbaInt)) &&
           src.len == dst.len;
}

} // namespace

// A rejected type leaves the line as it was, and a negative length gives an empty line. Only the
// buffer that matches the type is filled, with zeros; the other is emptied, so a line can be
// allocated again for another type.
std::int32_t scanline_alloc(Scanline& line, std::int32_t type, std::int32_t len)
{
    if (!isByteType(type) && !isIntType(type))
        return badType("alloc", type);
    line.type = type;
    line.len = std::max(len, 0);
    line.bytes.clear();
    line.ints.clear();
    if (isByteType(type))
        line.bytes.assign(samplesOf(line), 0);
    else
        line.ints.assign(samplesOf(line), 0);
    return 0;
}

void scanline_free(Scanline& line)
{
    // The type goes back to -1, which zeroing, reading, writing, accumulating and filtering all
    // reject until the line is allocated again.
    line = Scanline{};
}

std::int32_t scanline_zero(Scanline& line)
{
    if (isByteType(line.type))
        std::fill(line.bytes.begin(), line.bytes.end(), 0);
    else if (isIntType(line.type))
        std::fill(line.ints.begin(), line.ints.end(), 0);
    else
        return badType("zero", line.type);
    return 0;
}

// The row procedure gets a bare pointer, so bytes must still have the size scanline_alloc gave it.
// y and x0 are picture coordinates, not offsets into a window.
std::int32_t scanline_read(Pic& pic, std::int32_t y, std::int32_t x0, Scanline& line)
{
    if (line.type == scanlineByte)
        pic.procs->pic_read_row(pic.data, y, x0, line.len, line.bytes.data());
    else if (line.type == scanlineRgbaByte)
        pic.procs->pic_read_row_rgba(pic.data, y, x0, line.len, line.bytes.data());
    else
        return badType("read", line.type);
    return 0;
}

std::int32_t scanline_write(Pic& pic, std::int32_t y, std::int32_t x0, const Scanline& line)
{
    if (line.type == scanlineByte)
        pic.procs->pic_write_row(pic.data, y, x0, line.len, line.bytes.data());
    else if (line.type == scanlineRgbaByte)
        pic.procs->pic_write_row_rgba(pic.data, y, x0, line.len, line.bytes.data());
    else
        return badType("write", line.type);
    return 0;
}

std::int32_t scanline_accum(std::int32_t weight, const Scanline& src, Scanline& dst)
{
    const Scanline* rows[] = {&src};
    const std::int32_t weights[] = {weight};
    return scanline_accum_rows(weights, rows, dst);
}

namespace {

// acc[x] += w[0] * r[0][x] + ... + w[3] * r[3][x]. SSE2 (every x86-64 has it) multiplies two rows
// at once with pmaddwd on interleaved sample pairs; the sums are exact, so they equal the plain
// loop's, which serves the tail and other processors.
void accumFour(std::int32_t* acc,
               const unsigned char* const r[4],
               const std::int16_t w[4],
               std::size_t n)
{
    // x carries on from the vector loop into the plain one: with n = 40 the first takes samples 0
    // to 31, the second 32 to 39.
    std::size_t x = 0;
#if defined(__SSE2__)
    // Repeats two weights across the register, lo in the lower half of each 32-bit lane. The cast
    // to unsigned 16 bits comes first because a negative lo would otherwise sign-extend over hi.
    const auto pair = [](std::int16_t lo, std::int16_t hi) {
        return _mm_set1_epi32(
            static_cast<int>(static_cast<std::uint16_t>(lo) |
                             static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16));
    };
    const __m128i w01 = pair(w[0], w[1]);
    const __m128i w23 = pair(w[2], w[3]);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const auto load = [&](int k) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[k] + x));
        };
        const __m128i r0 = load(0);
        const __m128i r1 = load(1);
        const __m128i r2 = load(2);
        const __m128i r3 = load(3);
        // Puts two rows side by side as r0[x], r1[x], r0[x+1], r1[x+1] and so on, the first eight
        // pairs in a[0], the rest in a[1]. Widened with zero, they are the 16-bit pairs that
        // pmaddwd multiplies by w[0] and w[1] and adds into one int32 per sample.
        const __m128i a[2] = {_mm_unpacklo_epi8(r0, r1), _mm_unpackhi_epi8(r0, r1)};
        const __m128i b[2] = {_mm_unpacklo_epi8(r2, r3), _mm_unpackhi_epi8(r2, r3)};
        for (int h = 0; h < 2; ++h) {
            __m128i* lo = reinterpret_cast<__m128i*>(acc + x + 8 * h);
            __m128i* hi = reinterpret_cast<__m128i*>(acc + x + 8 * h + 4);
            // A product is at most 255 * 32768 = 8355840 in size, so four of them stay well inside
            // int32.
            const __m128i sumLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a[h], zero), w01),
                                                _mm_madd_epi16(_mm_unpacklo_epi8(b[h], zero), w23));
            const __m128i sumHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(a[h], zero), w01),
                                                _mm_madd_epi16(_mm_unpackhi_epi8(b[h], zero), w23));
            _mm_storeu_si128(lo, _mm_add_epi32(_mm_loadu_si128(lo), sumLo));
            _mm_storeu_si128(hi, _mm_add_epi32(_mm_loadu_si128(hi), sumHi));
        }
    }
#endif
    for (; x < n; ++x)
        acc[x] += w[0] * r[0][x] + w[1] * r[1][x] + w[2] * r[2][x] + w[3] * r[3][x];
}

} // namespace

// All lines are checked before the first sum, so a bad combination leaves dst untouched. Source
// lines beyond the last weight are checked but not added.
std::int32_t scanline_accum_rows(std::span<const std::int32_t> weights,
                                 std::span<const Scanline* const> src,
                                 Scanline& dst)
{
    for (const Scanline* line : src) {
        if (!accumulates(*line, dst))
            return badCombination("accum", line->type, dst.type);
    }
    const std::size_t n = samplesOf(dst);
    std::int32_t* acc = dst.ints.data();
    const std::size_t rows = std::min(src.size(), weights.size());
    for (std::size_t k = 0; k < rows;) {
        // Up to four rows a pass; missing rows get weight 0, which adds nothing.
        const unsigned char* r[4];
        std::int16_t w[4] = {0, 0, 0, 0};
        std::size_t used = 0;
        for (; used < 4 && k < rows; ++k) {
            // accumFour takes 16-bit weights, so a wider one is applied here at full width and
            // uses none of the four places.
            if (weights[k] < -32768 || weights[k] > 32767) {
                const unsigned char* p = src[k]->bytes.data();
                for (std::size_t x = 0; x < n; ++x)
                    acc[x] += weights[k] * p[x];
                continue;
            }
            r[used] = src[k]->bytes.data();
            w[used++] = static_cast<std::int16_t>(weights[k]);
        }
        // Reached when the remaining rows all had wide weights; r[0] is then unset and cannot
        // serve as the filler below.
        if (used == 0)
            continue;
        // accumFour reads four rows whatever their weights, so the unused places need a readable
        // row of the same length.
        for (std::size_t u = used; u < 4; ++u)
            r[u] = r[0];
        accumFour(acc, r, w, n);
    }
    return 0;
}

// Expects each table to hold i1 - i0 weights. The weights of table x begin at x * taps: tables of
// 5 and 9 weights give 16 taps, and the second begins at weights[16] with its last 7 places zero.
void weightbank_pack(std::span<const WeightTable> tables, WeightBank& bank)
{
    // Starting at 1 keeps taps at 8 or more even when there are no weights at all.
    std::size_t most = 1;
    for (const WeightTable& t : tables)
        most = std::max(most, t.weights.size());
    bank.taps = static_cast<std::int32_t>((most + 7) / 8 * 8);
    bank.reach = 0;
    bank.lowest = 0;
    bank.highest = 0;
    bank.start.assign(tables.size(), 0);
    bank.weights.assign(tables.size() * static_cast<std::size_t>(bank.taps), 0);
    for (std::size_t x = 0; x < tables.size(); ++x) {
        const WeightTable& t = tables[x];
        bank.start[x] = t.i0;
        std::copy(t.weights.begin(),
                  t.weights.end(),
                  bank.weights.begin() + static_cast<std::ptrdiff_t>(x * bank.taps));
        // reach includes the zero padding, because the filter also reads the samples under padded
        // weights, while highest covers real weights only. Indexes 10 to 14 with 8 taps give 18
        // and 15.
        bank.reach = std::max(bank.reach, t.i0 + bank.taps);
        bank.lowest = std::min(bank.lowest, t.i0);
        bank.highest = std::max(bank.highest, t.i1);
    }
}

namespace {

// One output sample per bank entry from one narrowed plane; stride spaces the outputs. A tap
// count fixed at compile time lets the tap loop unroll.
template <std::size_t fixedTaps>
void filterPlane(std::int32_t shift,
                 const WeightBank& bank,
                 const std::int16_t* plane,
                 unsigned char* out,
                 std::size_t stride)
{
    // Half an output unit, so that the shift rounds to nearest instead of down; shift must be at
    // least 1.
    const std::int32_t half = std::int32_t{1} << (shift - 1);
    const std::size_t taps = fixedTaps ? fixedTaps : static_cast<std::size_t>(bank.taps);
    const std::int16_t* w = bank.weights.data();
    const std::int32_t* start = bank.start.data();
    const std::size_t n = bank.start.size();
    std::size_t x = 0;
#if defined(__SSE2__)
    // Four outputs at a time: pmaddwd over eight taps a step, then one transposing reduction
    // for the four sums; the saturating packs clamp to 0 .. 255 as the plain loop does.
    const __m128i bias = _mm_set1_epi32(half);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (; x + 4 <= n; x += 4, w += 4 * taps) {
        __m128i sum[4];
        for (int c = 0; c < 4; ++c) {
            const std::int16_t* wc = w + c * taps;
            const std::int16_t* sc = plane + start[x + c];
            __m128i v = _mm_setzero_si128();
            // Steps of eight without a remainder rely on taps being a multiple of 8, as
            // weightbank_pack makes it.
            for (std::size_t k = 0; k < taps; k += 8) {
                v = _mm_add_epi32(
                    v,
                    _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wc + k)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(sc + k))));
            }
            sum[c] = v;
        }
        // Each sum[c] still holds four partial sums. This step brings them down to two per output,
        // and the 64-bit unpacks add those, leaving one total per lane in output order.
        const __m128i t0 =
            _mm_add_epi32(_mm_unpacklo_epi32(sum[0], sum[1]), _mm_unpackhi_epi32(sum[0], sum[1]));
        const __m128i t1 =
            _mm_add_epi32(_mm_unpacklo_epi32(sum[2], sum[3]), _mm_unpackhi_epi32(sum[2], sum[3]));
        __m128i v = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
        v = _mm_sra_epi32(_mm_add_epi32(v, bias), count);
        v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
        // The low four bytes are the outputs in order, stored singly because stride may leave room
        // for other components between them.
        const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        for (std::size_t c = 0; c < 4; ++c)
            out[(x + c) * stride] = static_cast<unsigned char>(bytes >> (8 * c));
    }
#endif
    for (; x < n; ++x, w += taps) {
        const std::int16_t* s = plane + start[x];
        std::int32_t v = 0;
        for (std::size_t k = 0; k < taps; ++k)
            v += w[k] * s[k];
        v = (v + half) >> shift;
        out[x * stride] = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
}

// Tap counts of 8, 16, 24 and 32 get a loop of their own; others use the count from the bank and
// give the same sums.
void filterPlaneAnyTaps(std::int32_t shift,
                        const WeightBank& bank,
                        const std::int16_t* plane,
                        unsigned char* out,
                        std::size_t stride)
{
    switch (bank.taps) {
    case 8:
        return filterPlane<8>(shift, bank, plane, out, stride);
    case 16:
        return filterPlane<16>(shift, bank, plane, out, stride);
    case 24:
        return filterPlane<24>(shift, bank, plane, out, stride);
    case 32:
        return filterPlane<32>(shift, bank, plane, out, stride);
    default:
        return filterPlane<0>(shift, bank, plane, out, stride);
    }
}

} // namespace

std::int32_t
scanline_filter(std::int32_t shift, const WeightBank& bank, Scanline& src, Scanline& dst)
{
    const bool grey = src.type == scanlineInt && dst.type == scanlineByte;
    const bool rgba = src.type == scanlineRgbaInt && dst.type == scanlineRgbaByte;
    if ((!grey && !rgba) || bank.start.size() != static_cast<std::size_t>(dst.len) ||
        bank.weights.size() != bank.start.size() * static_cast<std::size_t>(bank.taps))
        return badCombination("filter", src.type, dst.type);
    // A negative start would read before the plane, and an index past src.len would take padding
    // for picture samples.
    if (bank.lowest < 0 || bank.highest > src.len)
        return badCombination("filter", src.type, dst.type);

    // The accumulators are narrowed once per line, not once per tap that reads them, into one
    // plane per component padded with zeros to the bank's reach.
    const std::size_t components = static_cast<std::size_t>(componentsOf(src.type));
    const std::size_t len = static_cast<std::size_t>(src.len);
    const std::size_t planeLen = std::max(len, static_cast<std::size_t>(bank.reach));
    // With len 100 and reach 104, an RGBA line gets four planes of 104 samples, starting at 0,
    // 104, 208 and 312, and the last 4 of each stay zero.
    src.narrowed.assign(planeLen * components, 0);
    const std::int32_t* acc = src.ints.data();
    for (std::size_t c = 0; c < components; ++c) {
        std::int16_t* plane = src.narrowed.data() + c * planeLen;
        // Dropping 8 bits fits the sums to the 16-bit multiply: 255 under weights adding up to
        // 16384 is 4177920, which becomes 16320. An accumulator must lie within -2^23 .. 2^23 - 1
        // to survive the cast.
        for (std::size_t j = 0; j < len; ++j)
            plane[j] = static_cast<std::int16_t>(acc[j * components + c] >> 8);
    }
    // Plane c writes from byte c in steps of the component count, which interleaves the components
    // again.
    for (std::size_t c = 0; c < components; ++c)
        filterPlaneAnyTaps(
            shift, bank, src.narrowed.data() + c * planeLen, dst.bytes.data() + c, components);
    return 0;
}
