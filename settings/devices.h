#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "settings/conversionsettings.h"

// An e-reader screen the page size can be chosen by: its name as --device takes it (lower case,
// words joined by dashes), the name people know it by, its pixels in portrait, its density and
// whether it shows colour.
struct Device
{
    const char* name;
    const char* displayName;
    std::int32_t width;
    std::int32_t height;
    std::int32_t ppi;
    bool colour;
};

extern const std::array<Device, 11> devices;

// The device of that name (exact, lower case), or null.
const Device* findDevice(std::string_view name);

// Sets the page size and screen density to the device's; a colour screen also gets colour pages
// in true colour, a grey one other than the first device the 16 e-ink levels (palette eink,
// colorCount 16). Any device but the first marks the pages as made for it, and then the pages of
// a profile that asks for it (the comics', with wholeOnDevice) are fitted whole; the first gives
// that profile its own fit back. Every other field (the reading style of a profile) stays.
void applyDevice(ConversionSettings& settings,
                 const Device& device,
                 const Profile* profile = nullptr);
