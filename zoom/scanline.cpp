#include "zoom/scanline.h"

#include <algorithm>
#include <cstdio>

#include "zoom/libpic/pic.h"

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

std::size_t samplesOf(const Scanline& line)
{
    return static_cast<std::size_t>(line.len) * static_cast<std::size_t>(componentsOf(line.type));
}

std::int32_t badType(const char* op, std::int32_t type)
{
    std::fprintf(stderr, "scanline_%s: bad scanline type: %d\n", op, type);
    return 1;
}

std::int32_t badCombination(const char* op, std::int32_t a, std::int32_t b)
{
    std::fprintf(stderr, "scanline_%s: bad type combination: %d & %d\n", op, a, b);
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
    for (std::size_t k = 0; k < src.size() && k < weights.size(); ++k) {
        const std::int32_t w = weights[k];
        const unsigned char* p = src[k]->bytes.data();
        for (std::size_t x = 0; x < n; ++x)
            acc[x] += w * p[x];
    }
    return 0;
}

std::int32_t scanline_filter(std::int32_t shift,
                             std::span<const WeightTable> tables,
                             Scanline& src,
                             Scanline& dst)
{
    const bool grey = src.type == scanlineInt && dst.type == scanlineByte;
    const bool rgba = src.type == scanlineRgbaInt && dst.type == scanlineRgbaByte;
    if ((!grey && !rgba) || tables.size() != static_cast<std::size_t>(dst.len))
        return badCombination("filter", src.type, dst.type);
    for (const WeightTable& t : tables) {
        if (t.i0 < 0 || t.i1 > src.len || t.weights.size() < static_cast<std::size_t>(t.i1 - t.i0))
            return badCombination("filter", src.type, dst.type);
    }

    // The accumulators are narrowed once per line, not once per tap that reads them.
    const std::size_t n = samplesOf(src);
    src.narrowed.resize(n);
    std::int16_t* narrow = src.narrowed.data();
    const std::int32_t* acc = src.ints.data();
    for (std::size_t j = 0; j < n; ++j)
        narrow[j] = static_cast<std::int16_t>(acc[j] >> 8);

    const std::int32_t half = std::int32_t{1} << (shift - 1);
    const std::int32_t components = componentsOf(src.type);
    unsigned char* out = dst.bytes.data();
    for (std::size_t x = 0; x < tables.size(); ++x) {
        const WeightTable& t = tables[x];
        const std::int16_t* w = t.weights.data();
        const std::int32_t taps = t.i1 - t.i0;
        for (std::int32_t c = 0; c < components; ++c) {
            const std::int16_t* s = narrow + static_cast<std::size_t>(t.i0) * components + c;
            std::int32_t v = half;
            for (std::int32_t k = 0; k < taps; ++k)
                v += w[k] * s[k * components];
            v >>= shift;
            *out++ = static_cast<unsigned char>(std::clamp(v, 0, 255));
        }
    }
    return 0;
}
