#pragma once

#include <cstdint>
#include <memory>

// The corner value that marks an undefined picture box or window.
inline constexpr std::int32_t picUndefined = -239;

// The procedures of one picture device, in slot order. data is the per-picture state that
// pic_open returns and pic_close releases; rows are addressed by y and a run of nx pixels from x0.
struct PicProcs
{
    void* (*pic_open)(const char* name, const char* mode);
    void (*pic_close)(void* data);
    const char* (*pic_get_name)(void* data);
    void (*pic_clear)(void* data, std::int32_t value);
    void (*pic_clear_rgba)(
        void* data, std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t a);
    void (*pic_set_nchan)(void* data, std::int32_t nchan);
    void (*pic_set_box)(
        void* data, std::int32_t x0, std::int32_t y0, std::int32_t nx, std::int32_t ny);
    void (*pic_write_pixel)(void* data, std::int32_t x, std::int32_t y, std::int32_t value);
    void (*pic_write_pixel_rgba)(void* data,
                                 std::int32_t x,
                                 std::int32_t y,
                                 std::int32_t r,
                                 std::int32_t g,
                                 std::int32_t b,
                                 std::int32_t a);
    void (*pic_write_row)(
        void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, const unsigned char* bytes);
    void (*pic_write_row_rgba)(
        void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, const unsigned char* rgba);
    std::int32_t (*pic_get_nchan)(void* data);
    void (*pic_get_box)(
        void* data, std::int32_t* x0, std::int32_t* y0, std::int32_t* nx, std::int32_t* ny);
    std::int32_t (*pic_read_pixel)(void* data, std::int32_t x, std::int32_t y);
    void (*pic_read_pixel_rgba)(void* data, std::int32_t x, std::int32_t y, unsigned char* rgba);
    void (*pic_read_row)(
        void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, unsigned char* bytes);
    void (*pic_read_row_rgba)(
        void* data, std::int32_t y, std::int32_t x0, std::int32_t nx, unsigned char* rgba);
};

// A named device; the device list ends at the first entry without a name.
struct PicDevice
{
    const char* name;
    const PicProcs* procs;
};

// The device list: "mem", then an empty slot.
extern const PicDevice picDevices[20];

// An open picture: its device's name and procedures and the device's data for it.
struct Pic
{
    const char* dev;
    const PicProcs* procs;
    void* data;
};

// Closes the device data, then frees the Pic.
struct PicClose
{
    void operator()(Pic* pic) const noexcept;
};
using PicPtr = std::unique_ptr<Pic, PicClose>;

// Opens a picture on the named device. An unknown device prints "unknown pic device: %s\n" (or
// "unknown pic device on %s\n" with the picture name when no device is named) on standard error;
// that and a failed pic_open give null.
PicPtr openPic(const char* deviceName, const char* name);

// The "mem" device's data: a view of a planar 8-bit buffer the caller owns and attaches after
// opening. Sample (x, y) of channel c is samples[c * width * height + y * width + x].
struct PicMem
{
    char name[80];
    std::int32_t nchan;
    std::int32_t width;
    std::int32_t height;
    unsigned char* samples;
};

// Opens a "mem" picture over samples (nchan planes of width x height, not owned); null when the
// device data cannot be made.
PicPtr openMemPic(const char* name,
                  unsigned char* samples,
                  std::int32_t nchan,
                  std::int32_t width,
                  std::int32_t height);
