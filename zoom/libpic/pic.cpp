/*
 * Opens pictures by device name and gives access to their rows through a table of function
 * pointers. openPic finds the device, asks it for its data and wraps both in a Pic, whose deleter
 * PicClose later closes the data. The one device here keeps pictures in memory: openMemPic opens
 * it, then sets channels, box and the caller's buffer, all of which must be in place before rows
 * are used. Samples lie plane by plane, and the row functions first clip their run with rowSpan.
 */
#include "zoom/libpic/pic.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/errorsink.h"

namespace {

// The cast is unchecked, so data must come from picmem_open and must not be null.
PicMem& mem(void* data)
{
    return *static_cast<PicMem*>(data);
}

void* picmem_open(const char* name, const char*)
{
    try {
        auto data = std::make_unique<PicMem>(); // zero-filled
        // Copies at most one byte less than the array holds, and the zero-filled rest ends the
        // string, so a long name is cut.
        if (name)
            std::strncpy(data->name, name, sizeof data->name - 1);
        return data.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Takes back the ownership that picmem_open released. The samples are not freed, as they belong to
// the caller.
void picmem_close(void* data)
{
    std::unique_ptr<PicMem> owner(static_cast<PicMem*>(data));
}

const char* picmem_get_name(void* data)
{
    return mem(data).name;
}

void picmem_clear(void*, std::int32_t)
{
    platform::diagnostic("picmem_clear: unimplemented\n");
}

void picmem_clear_rgba(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    platform::diagnostic("picmem_clear_rgba: unimplemented\n");
}

void picmem_set_nchan(void* data, std::int32_t nchan)
{
    mem(data).nchan = nchan;
}

// The corner is ignored, since these pictures start at 0,0. Nothing is allocated, so the caller's
// buffer must fit the size.
void picmem_set_box(void* data, std::int32_t, std::int32_t, std::int32_t nx, std::int32_t ny)
{
    mem(data).width = nx;
    mem(data).height = ny;
}

void picmem_write_pixel(void*, std::int32_t, std::int32_t, std::int32_t)
{
    platform::diagnostic("picmem_write_pixel: unimplemented\n");
}

void picmem_write_pixel_rgba(
    void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    platform::diagnostic("picmem_write_pixel_rgba: unimplemented\n");
}

std::int32_t picmem_get_nchan(void* data)
{
    return mem(data).nchan;
}

// An undefined width makes the corner undefined too, where it would otherwise be 0.
void picmem_get_box(
    void* data, std::int32_t* x0, std::int32_t* y0, std::int32_t* nx, std::int32_t* ny)
{
    const PicMem& m = mem(data);
    *x0 = *y0 = m.width == picUndefined ? picUndefined : 0;
    *nx = m.width;
    *ny = m.height;
}

std::int32_t picmem_read_pixel(void*, std::int32_t, std::int32_t)
{
    platform::diagnostic("picmem_read_pixel: unimplemented\n");
    return 0;
}

void picmem_read_pixel_rgba(void*, std::int32_t, std::int32_t, unsigned char*)
{
    platform::diagnostic("picmem_read_pixel_rgba: unimplemented\n");
}

// The part of a row run that lies inside the buffer: the buffer is the caller's, so a run
// beyond its box must not touch memory outside it. first is the offset into the run.
struct RowSpan
{
    std::size_t offset; // of (x0 + first, y) in a plane
    std::int32_t first;
    std::int32_t count; // 0: nothing inside
};

// In a picture 3 wide, row 1 from x -1 for 5 pixels gives begin 0 and end 3, hence offset 3, first
// 1 and count 3.
RowSpan rowSpan(const PicMem& m, std::int32_t y, std::int32_t x0, std::int32_t nx)
{
    if (!m.samples || y < 0 || y >= m.height || nx <= 0)
        return {0, 0, 0};
    const std::int64_t begin = std::max<std::int64_t>(x0, 0);
    // Adding in 64 bits keeps x0 + nx from overflowing.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{x0} + nx, m.width);
    if (begin >= end)
        return {0, 0, 0};
    return {static_cast<std::size_t>(y) * static_cast<std::size_t>(m.width) +
                static_cast<std::size_t>(begin),
            static_cast<std::int32_t>(begin - x0),
            static_cast<std::int32_t>(end - begin)};
}

std::size_t planeSize(const PicMem& m)
{
    return static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height);
}

// Fills plane 0 only. Bytes cut off on the left are skipped in the source as well, so the rest
// keep their columns.
void picmem_write_row(
    void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, const unsigned char* bytes)
{
    const PicMem& m = mem(data);
    const RowSpan s = rowSpan(m, y, x0, nx);
    if (s.count > 0 && m.nchan > 0)
        std::memcpy(m.samples + s.offset, bytes + s.first, static_cast<std::size_t>(s.count));
}

// Planes the picture lacks are neither read (they read as 0) nor written: a buffer of fewer
// than three planes must not be overrun.
void picmem_write_row_rgba(
    void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, const unsigned char* rgba)
{
    const PicMem& m = mem(data);
    const RowSpan s = rowSpan(m, y, x0, nx);
    if (s.count <= 0)
        return;
    const std::size_t plane = planeSize(m);
    // At most three planes are filled; the fourth byte of each pixel is not stored.
    const int planes = std::clamp(m.nchan, 0, 3);
    for (int c = 0; c < planes; ++c) {
        unsigned char* out = m.samples + c * plane + s.offset;
        const unsigned char* in = rgba + 4 * static_cast<std::size_t>(s.first) + c;
        for (std::int32_t i = 0; i < s.count; ++i)
            out[i] = in[4 * i];
    }
}

void picmem_read_row(
    void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, unsigned char* bytes)
{
    const PicMem& m = mem(data);
    const RowSpan s = rowSpan(m, y, x0, nx);
    // A clipped run is cleared whole, then the part inside is copied over the zeros.
    if (s.count < nx)
        std::memset(bytes, 0, static_cast<std::size_t>(std::max(nx, 0)));
    if (s.count > 0 && m.nchan > 0)
        std::memcpy(bytes + s.first, m.samples + s.offset, static_cast<std::size_t>(s.count));
}

void picmem_read_row_rgba(
    void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, unsigned char* rgba)
{
    const PicMem& m = mem(data);
    const RowSpan s = rowSpan(m, y, x0, nx);
    // Missing planes need the zeros too: with one plane, the loop below sets only the first byte
    // of each pixel.
    if (s.count < nx || m.nchan < 3)
        std::memset(rgba, 0, 4 * static_cast<std::size_t>(std::max(nx, 0)));
    // Must follow the clearing, which would wipe it, and precede the early return, so that pixels
    // outside the picture come out as opaque black.
    for (std::int32_t i = 0; i < nx; ++i)
        rgba[4 * static_cast<std::size_t>(i) + 3] = 255;
    if (s.count <= 0)
        return;
    const std::size_t plane = planeSize(m);
    const int planes = std::clamp(m.nchan, 0, 3);
    for (int c = 0; c < planes; ++c) {
        const unsigned char* in = m.samples + c * plane + s.offset;
        unsigned char* out = rgba + 4 * static_cast<std::size_t>(s.first) + c;
        for (std::int32_t i = 0; i < s.count; ++i)
            out[4 * i] = in[i];
    }
}

// Entries must keep the field order of PicProcs. picmem_clear and picmem_set_nchan share a
// signature, so swapping them would still compile.
constexpr PicProcs picmemProcs = {
    picmem_open,
    picmem_close,
    picmem_get_name,
    picmem_clear,
    picmem_clear_rgba,
    picmem_set_nchan,
    picmem_set_box,
    picmem_write_pixel,
    picmem_write_pixel_rgba,
    picmem_write_row,
    picmem_write_row_rgba,
    picmem_get_nchan,
    picmem_get_box,
    picmem_read_pixel,
    picmem_read_pixel_rgba,
    picmem_read_row,
    picmem_read_row_rgba,
};

} // namespace

// Unused entries have a null name, which ends the search in openPic, so a new device must directly
// follow the last used one.
const PicDevice picDevices[20] = {{"mem", &picmemProcs}};

// The Pic is deleted at the end of the scope, after its procs and data have been used.
void PicClose::operator()(Pic* pic) const noexcept
{
    std::unique_ptr<Pic> owner(pic);
    if (pic->data)
        pic->procs->pic_close(pic->data);
}

PicPtr openPic(const char* deviceName, const char* name)
{
    const PicDevice* device = nullptr;
    if (deviceName) {
        for (const PicDevice& d : picDevices) {
            if (!d.name)
                break;
            if (std::strcmp(d.name, deviceName) == 0) {
                device = &d;
                break;
            }
        }
    }
    if (!device) {
        if (deviceName)
            platform::diagnosticf("unknown pic device: %s\n", deviceName);
        else
            platform::diagnosticf("unknown pic device on %s\n", name ? name : "");
        return nullptr;
    }
    void* data = device->procs->pic_open(name, "rw");
    if (!data)
        return nullptr;
    try {
        return PicPtr(std::make_unique<Pic>(Pic{device->name, device->procs, data}).release());
    } catch (const std::bad_alloc&) {
        // No Pic owns data yet, so it would leak without this call.
        device->procs->pic_close(data);
        return nullptr;
    }
}

// Returns null when allocation fails. The buffer is not copied: it must hold nchan * width *
// height bytes and outlive the picture.
PicPtr openMemPic(const char* name,
                  unsigned char* samples,
                  std::int32_t nchan,
                  std::int32_t width,
                  std::int32_t height)
{
    PicPtr pic = openPic("mem", name);
    if (!pic)
        return nullptr;
    pic->procs->pic_set_nchan(pic->data, nchan);
    pic->procs->pic_set_box(pic->data, 0, 0, width, height);
    // The function table has no entry for the buffer, so it is set directly; the cast holds
    // because the "mem" device's data is a PicMem.
    static_cast<PicMem*>(pic->data)->samples = samples;
    return pic;
}
