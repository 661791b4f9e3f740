/*
 * Resizes a window of one picture into a window of another. zoom_planar wraps plain buffers in
 * pictures, zoom_opt derives the mapping from the two windows, and zoom_continuous clips them and
 * picks the path: a plain copy when neither direction needs filtering, otherwise a weighted sum of
 * source rows followed by a filter along the row. Inside the passes, positions are relative to the
 * clipped source window, and pixel i has its centre at i + 0.5. Failure is returned as 1, and
 * output rows written before it stay written.
 */
#include "zoom/zoom.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "platform/errorsink.h"

namespace {

constexpr std::int32_t weightOne = 16384;
// Removes the fraction bits of both weightings: 14 from the rows plus 14 from the columns, less
// the 8 that scanline_filter drops in between. A sample of 255 becomes 4177920, then 16320 after
// the drop, then 267386880, and >> 20 gives 255 again.
constexpr std::int32_t filterShift = 20;

// A double cut into the int32 range before conversion, so far-off windows cannot overflow.
std::int32_t toInt(double v)
{
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // The conversion truncates towards zero, so -0.4 gives 0; callers that need floor or ceiling
    // apply it first.
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

bool nearInteger(double v)
{
    return std::fabs(v - std::round(v)) <= 1e-7;
}

std::int16_t toWeight(double w)
{
    // Saturate rather than wrap: a wrapped weight would flip its sign.
    return static_cast<std::int16_t>(std::clamp(w, -32768.0, 32767.0));
}

// s must be positive. When shrinking, the kernel is stretched by 1 / s to span the source pixels
// behind one output; when enlarging, it keeps its size in source pixels. Blur 1, support 1 and s =
// 0.5 give scale 2, supp 2 and width 4.
FilterParams paramsFor(const Filter& filter, double s)
{
    FilterParams p{};
    p.scale = filter.blur * std::max(1.0, 1 / s);
    p.supp = std::max(0.5, p.scale * filter.support);
    p.width = toInt(std::ceil(2 * p.supp));
    return p;
}

// A direction whose kernel only samples (too narrow, or cardinal at an integer ratio with the
// sample centres on source centres) becomes "point", which the unfiltered pass can copy.
bool reducesToPoint(const Filter& filter, const FilterParams& p, double s, double u)
{
    if (p.supp <= 0.5)
        return true;
    // Source centres, the step between outputs and the first output's offset must all fall on
    // whole kernel units, where a cardinal kernel is zero except at its centre. Scale 1, s = 1 and
    // u = 0.5 give 1, 1 and 0; with s = 2 the second is 0.5 and the direction stays filtered.
    return filter.cardinal && nearInteger(1 / p.scale) && nearInteger(1 / (p.scale * s)) &&
           nearInteger((u / s - 0.5) / p.scale);
}

std::int32_t lineType(std::int32_t nchan, bool accumulator)
{
    // Any channel count other than 1 uses the four-component types, so three channels travel as
    // RGBA.
    if (nchan == 1)
        return accumulator ? scanlineInt : scanlineByte;
    return accumulator ? scanlineRgbaInt : scanlineRgbaByte;
}

std::int32_t unfilteredPass(Pic& src,
                            const PicWindow& a,
                            Pic& dst,
                            const PicWindow& b,
                            const Mapping& m,
                            std::int32_t nchan)
{
    // The source columns are the same for each row, so they are worked out once. Doubling 2 pixels
    // has ux = 0.5 and sx = 2, giving 0.25, 0.75, 1.25 and 1.75, hence columns 0, 0, 1, 1.
    std::vector<std::int32_t> columns(static_cast<std::size_t>(b.nx));
    for (std::int32_t x = 0; x < b.nx; ++x)
        columns[x] = std::clamp(toInt((x + m.ux) / m.sx), 0, a.nx - 1);

    Scanline in;
    Scanline out;
    if (scanline_alloc(in, lineType(nchan, false), a.nx) ||
        scanline_alloc(out, lineType(nchan, false), b.nx))
        return 1;
    const std::size_t pixel = nchan == 1 ? 1 : 4;
    // No row is -1, so the first turn reads. When enlarging repeats a source row, out still holds
    // its pixels and is simply written again.
    std::int32_t held = -1;
    for (std::int32_t y = 0; y < b.ny; ++y) {
        const std::int32_t r = std::clamp(toInt((y + m.uy) / m.sy), 0, a.ny - 1);
        if (r != held) {
            if (scanline_read(src, a.y0 + r, a.x0, in))
                return 1;
            const unsigned char* p = in.bytes.data();
            unsigned char* q = out.bytes.data();
            for (std::int32_t x = 0; x < b.nx; ++x) {
                const unsigned char* s = p + pixel * static_cast<std::size_t>(columns[x]);
                std::copy(s, s + pixel, q + pixel * static_cast<std::size_t>(x));
            }
            held = r;
        }
        if (scanline_write(dst, b.y0 + y, b.x0, out))
            return 1;
    }
    return 0;
}

// Sums source rows at source width first, then filters the result across to the output width.
// Source lines stay in the ring between output rows, so the next one reads only the rows it lacks.
std::int32_t filteredPass(Pic& src,
                          const PicWindow& a,
                          Pic& dst,
                          const PicWindow& b,
                          const Mapping& m,
                          const Filter& xf,
                          const FilterParams& xp,
                          const Filter& yf,
                          const FilterParams& yp,
                          std::int32_t nchan)
{
    Scanline line;
    Scanline acc;
    if (scanline_alloc(line, lineType(nchan, false), b.nx) ||
        scanline_alloc(acc, lineType(nchan, true), a.nx))
        return 1;

    // No output row uses more than a.ny source rows, so a taller ring would only hold memory.
    const std::int32_t ringSize = std::max(1, std::min(yp.width, a.ny));
    std::vector<Scanline> ring(static_cast<std::size_t>(ringSize));
    std::vector<std::int32_t> ringRow(ring.size(), -1);
    for (Scanline& s : ring) {
        if (scanline_alloc(s, lineType(nchan, false), a.nx))
            return 1;
    }

    WeightBank xBank;
    {
        // One table per output column serves all rows, and trimming zero ends keeps the tap count
        // down. The block frees the tables once they are packed.
        std::vector<WeightTable> xTables(static_cast<std::size_t>(b.nx));
        for (std::int32_t x = 0; x < b.nx; ++x) {
            if (make_weighttab(a.nx, b.x0 + x, xf, xp, true, xTables[x], (x + m.ux) / m.sx))
                return 1;
        }
        weightbank_pack(xTables, xBank);
    }

    // Rows are accumulated a few at a time so the accumulator line is loaded and stored less
    // often; integer sums do not depend on the grouping.
    constexpr std::size_t batchRows = 4;
    std::int32_t batchWeights[batchRows];
    const Scanline* batchLines[batchRows];
    std::size_t batched = 0;
    // batchLines points into the ring, so a pending line must keep its contents until this has
    // run.
    auto flush = [&] {
        const std::int32_t status =
            scanline_accum_rows({batchWeights, batched}, {batchLines, batched}, acc);
        batched = 0;
        return status;
    };

    WeightTable wy;
    for (std::int32_t y = 0; y < b.ny; ++y) {
        if (make_weighttab(a.ny, b.y0 + y, yf, yp, false, wy, (y + m.uy) / m.sy))
            return 1;
        if (scanline_zero(acc))
            return 1;
        for (std::int32_t i = wy.i0; i < wy.i1; ++i) {
            const std::size_t slot = static_cast<std::size_t>(i % ringSize);
            Scanline& held = ring[slot];
            if (ringRow[slot] != i) {
                // A pending row in this slot must be summed before its line is replaced.
                if (std::find(batchLines, batchLines + batched, &held) != batchLines + batched &&
                    flush())
                    return 1;
                if (scanline_read(src, a.y0 + i, a.x0, held))
                    return 1;
                ringRow[slot] = i;
            }
            const std::int32_t w = wy.weights[static_cast<std::size_t>(i - wy.i0)];
            // Skipped only after the row has been loaded, so a later output row can still find it
            // in the ring.
            if (w == 0)
                continue;
            batchWeights[batched] = w;
            batchLines[batched] = &held;
            if (++batched == batchRows && flush())
                return 1;
        }
        // The last batch may be partial and must be added before the filter reads acc. The ||
        // chain runs the steps in this order and stops at the first failure.
        if ((batched && flush()) || scanline_filter(filterShift, xBank, acc, line) ||
            scanline_write(dst, b.y0 + y, b.x0, line))
            return 1;
    }
    return 0;
}

std::int32_t zoomContinuous(Pic& src,
                            PicWindow a,
                            Pic& dst,
                            PicWindow b,
                            const Mapping& mapping,
                            const Filter& xFilter,
                            const Filter& yFilter)
{
    const std::int32_t srcChannels = src.procs->pic_get_nchan(src.data);
    const std::int32_t dstChannels = dst.procs->pic_get_nchan(dst.data);
    // The passes use one line type for both pictures, chosen from the source's count, so one
    // channel cannot be paired with several; 3 with 4 is accepted.
    if ((srcChannels == 1) != (dstChannels == 1)) {
        platform::diagnosticf("zoom_continuous: source has %d channels, dest has %d channels\n",
                              srcChannels,
                              dstChannels);
        return 1;
    }
    Mapping m = mapping;
    // Must precede paramsFor and the passes, which divide by the scales.
    if (m.sx <= 0 || m.sy <= 0) {
        platform::diagnostic("zoom_continuous: negative scales not allowed\n");
        return 1;
    }

    const Filter* xf = &xFilter;
    const Filter* yf = &yFilter;
    FilterParams xp = paramsFor(xFilter, m.sx);
    FilterParams yp = paramsFor(yFilter, m.sy);

    windowClip(a, picWindow(src));
    const PicWindow dstBox = picWindow(dst);
    const bool dstBoxDefined = dstBox.x0 != picUndefined;
    if (dstBoxDefined)
        windowClip(b, dstBox);
    // Keeps only destination pixels whose kernel reaches the clipped source; further out
    // make_weighttab would find no source index and fail the zoom. The 1e-7 leaves out pixels
    // exactly on the edge, since on the far side their first index would already equal the length.
    b.x0 = std::max(b.x0, toInt(std::ceil((a.x0 - xp.supp) * m.sx + m.tx + 1e-7)));
    b.x1 = std::min(b.x1, toInt(std::floor((a.x1 + xp.supp) * m.sx + m.tx - 1e-7)));
    b.y0 = std::max(b.y0, toInt(std::ceil((a.y0 - yp.supp) * m.sy + m.ty + 1e-7)));
    b.y1 = std::min(b.y1, toInt(std::floor((a.y1 + yp.supp) * m.sy + m.ty - 1e-7)));
    windowSetSize(b);
    // A picture that already has a box keeps it: the "mem" device reads its box as the layout
    // of the caller's buffer, so shrinking it to a sub-window would scatter the rows written.
    if (!dstBoxDefined)
        dst.procs->pic_set_box(dst.data, b.x0, b.y0, b.nx, b.ny);

    // Output x of b then lies at (x + ux) / sx in the source window. This uses the final corners,
    // so it must follow the clipping. For 2 pixels onto 4, both starting at 0, sx = 2 and tx = 0.5
    // give ux = 0 + 1 - 0.5 = 0.5.
    m.ux = b.x0 - (a.x0 - 0.5) * m.sx - m.tx;
    m.uy = b.y0 - (a.y0 - 0.5) * m.sy - m.ty;
    // No overlap counts as success. The passes need non-empty windows because their clamps use nx
    // - 1 and ny - 1 as upper bounds.
    if (b.nx <= 0 || b.ny <= 0 || a.nx <= 0 || a.ny <= 0)
        return 0;

    const Filter* point = findFilter("point");
    // The parameters change together with the filter, since the tables and the ring are sized from
    // them.
    if (reducesToPoint(*xf, xp, m.sx, m.ux)) {
        xf = point;
        xp = {1, 0.5, 1};
    }
    if (reducesToPoint(*yf, yp, m.sy, m.uy)) {
        yf = point;
        yp = {1, 0.5, 1};
    }
    // Both directions must reduce; if only one does, it goes through the filtered pass with the
    // other.
    if (xf == point && yf == point)
        return unfilteredPass(src, a, dst, b, m, srcChannels);
    return filteredPass(src, a, dst, b, m, *xf, xp, *yf, yp, srcChannels);
}

} // namespace

// Builds the weights for one output sample, and index serves only the messages. The weights add up
// to weightOne unless toWeight saturates, so flat areas keep their value. An empty range fails and
// leaves table unchanged.
std::int32_t make_weighttab(std::int32_t length,
                            std::int32_t index,
                            const Filter& filter,
                            const FilterParams& params,
                            bool trimZeros,
                            WeightTable& table,
                            double centre)
{
    // Picks the pixels whose centres lie within supp of centre: centre 5 and supp 2 give i0 = 3
    // and i1 = 7, so centres 3.5 to 6.5. Indexes outside the window are dropped, and normalising
    // spreads their share over the rest.
    const std::int32_t i0 = std::max(toInt(centre - params.supp + 0.5), 0);
    const std::int32_t i1 = std::min(toInt(centre + params.supp + 0.5), length);
    if (i0 >= i1) {
        platform::diagnosticf("make_weighttab: null filter at %d\n", index);
        return 1;
    }

    std::vector<double> values(static_cast<std::size_t>(i1 - i0));
    double sum = 0;
    for (std::int32_t i = i0; i < i1; ++i) {
        const double v = filter.function((i + 0.5 - centre) / params.scale, filter.clientData);
        values[static_cast<std::size_t>(i - i0)] = v;
        sum += v;
    }
    // Values that add up to zero cannot be normalised, so they are only brought to fixed point.
    const double factor = sum == 0 ? weightOne : weightOne / sum;

    table.weights.clear();
    std::int32_t start = i0;
    std::int32_t lastNonZero = -1;
    std::int32_t total = 0;
    for (std::int32_t i = i0; i < i1; ++i) {
        const double t = values[static_cast<std::size_t>(i - i0)] * factor;
        // The test is negated so that NaN, which fails both comparisons, is reported too; NaN then
        // becomes weight 0 and other values saturate.
        if (!(t >= -32768 && t <= 32767))
            platform::diagnosticf("tr=%g at %d\n", t, index);
        const std::int16_t w = std::isnan(t) ? 0 : toWeight(std::floor(t + 0.5));
        // Leading zeros move the start instead of being stored. Trailing ones are stored and cut
        // by the resize below, as a later weight may still be non-zero.
        if (trimZeros && w == 0 && table.weights.empty()) {
            start = i + 1;
            continue;
        }
        table.weights.push_back(w);
        total += w;
        if (w != 0)
            lastNonZero = i;
    }

    // The middle pixel of the range takes the whole weight. This return also covers trimming that
    // stored nothing, where lastNonZero is still -1.
    if (total == 0) {
        table.i0 = (i0 + i1) >> 1;
        table.i1 = table.i0 + 1;
        table.weights.assign(1, weightOne);
        return 0;
    }
    if (trimZeros) {
        table.i0 = start;
        table.i1 = lastNonZero + 1;
    } else {
        table.i0 = i0;
        table.i1 = i1;
    }
    table.weights.resize(static_cast<std::size_t>(table.i1 - table.i0));
    // Rounding can leave the total slightly off: three equal values become 5461 each, 16383 in
    // all, so one of them is raised to 5462. The clamp keeps c inside the table, which trimming
    // may have shortened.
    if (total != weightOne) {
        const std::int32_t c = std::clamp(toInt(centre + 0.5), table.i0, table.i1 - 1);
        std::int16_t& w = table.weights[static_cast<std::size_t>(c - table.i0)];
        w = toWeight(static_cast<double>(w) + (weightOne - total));
    }
    return 0;
}

std::int32_t zoom_continuous(Pic& src,
                             PicWindow a,
                             Pic& dst,
                             PicWindow b,
                             const Mapping& mapping,
                             const Filter& xFilter,
                             const Filter& yFilter)
{
    // std::bad_alloc is itself a std::exception, so its handler has to come first.
    try {
        return zoomContinuous(src, a, dst, b, mapping, xFilter, yFilter);
    } catch (const std::bad_alloc&) {
        platform::diagnostic("zoom_continuous: out of memory\n");
    } catch (const std::exception& e) {
        platform::diagnosticf("zoom_continuous: %s\n", e.what());
    }
    return 1;
}

std::int32_t
zoom_opt(Pic& src, PicWindow a, Pic& dst, PicWindow b, const Filter& xFilter, const Filter& yFilter)
{
    if (b.x0 == picUndefined) {
        // Reported and refused: ending the process here would take the whole job with it.
        platform::diagnosticf("zoom_opt: undefined window for dest %s: %s{%d,%d,%d,%d}%dx%d\n",
                              dst.procs->pic_get_name(dst.data),
                              "",
                              b.x0,
                              b.y0,
                              b.x1,
                              b.y1,
                              b.nx,
                              b.ny);
        return 1;
    }
    // The corners decide; sizes the caller left in nx and ny are replaced.
    windowSetSize(a);
    windowSetSize(b);
    // An empty source is success with nothing written, while an empty destination gives a scale of
    // 0 or less, which zoomContinuous refuses.
    if (a.nx <= 0 || a.ny <= 0)
        return 0;
    Mapping m{};
    m.sx = static_cast<double>(b.nx) / a.nx;
    m.sy = static_cast<double>(b.ny) / a.ny;
    // Pixel centres lie on whole coordinates here, so a window extends half a pixel past its
    // corners, and the offsets line up these outer edges. For 0 .. 3 onto 0 .. 7, sx = 2 and tx =
    // 0.5, so -0.5 maps to -0.5 and 3.5 to 7.5.
    m.tx = b.x0 - 0.5 - m.sx * (a.x0 - 0.5);
    m.ty = b.y0 - 0.5 - m.sy * (a.y0 - 0.5);
    return zoom_continuous(src, a, dst, b, m, xFilter, yFilter);
}

// Each buffer holds nchan planes one after another and stays the caller's. The two must not
// overlap, because output rows are written while source rows are still being read.
std::int32_t zoom_planar(const unsigned char* src,
                         std::int32_t srcWidth,
                         std::int32_t srcHeight,
                         unsigned char* dst,
                         std::int32_t dstWidth,
                         std::int32_t dstHeight,
                         std::int32_t nchan,
                         const char* filterName)
{
    const Filter* filter = findFilter(filterName);
    if (!filter) {
        platform::diagnosticf("zoom_planar: unknown filter %s\n", filterName ? filterName : "");
        return 1;
    }
    if (nchan != 1 && nchan != 3) {
        platform::diagnosticf("zoom_planar: %d channels, not 1 or 3\n", nchan);
        return 1;
    }
    if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        platform::diagnosticf("zoom_planar: cannot resize %dx%d to %dx%d\n",
                              srcWidth,
                              srcHeight,
                              dstWidth,
                              dstHeight);
        return 1;
    }
    // The source picture only reads its buffer; the device's row procedures take it mutable.
    PicPtr from = openMemPic("source", const_cast<unsigned char*>(src), nchan, srcWidth, srcHeight);
    PicPtr to = openMemPic("destination", dst, nchan, dstWidth, dstHeight);
    if (!from || !to) {
        platform::diagnostic("zoom_planar: out of memory\n");
        return 1;
    }
    return zoom_opt(*from, picWindow(*from), *to, picWindow(*to), *filter, *filter);
}
