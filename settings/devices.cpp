#include "settings/devices.h"

// The first is the screen every profile is made for, and the only size LRF books take.
const std::array<Device, 11> devices = {{
    {"sony-reader", "Sony Reader (LRF)", 584, 754, 166, false},
    {"kindle-paperwhite-11", "Kindle Paperwhite (11th generation)", 1236, 1648, 300, false},
    {"kindle-scribe", "Kindle Scribe", 1860, 2480, 300, false},
    {"kindle-2022", "Kindle (2022)", 1072, 1448, 300, false},
    {"kobo-clara-2e", "Kobo Clara 2E", 1072, 1448, 300, false},
    {"kobo-libra-2", "Kobo Libra 2", 1264, 1680, 300, false},
    {"kobo-libra-colour", "Kobo Libra Colour", 1264, 1680, 300, true},
    {"kobo-elipsa", "Kobo Elipsa", 1404, 1872, 227, false},
    {"kobo-nia", "Kobo Nia", 758, 1024, 212, false},
    {"pocketbook-era", "PocketBook Era", 1264, 1680, 300, false},
    {"remarkable-2", "reMarkable 2", 1404, 1872, 226, false},
}};

const Device* findDevice(std::string_view name)
{
    for (const Device& device : devices) {
        if (name == device.name) {
            return &device;
        }
    }
    return nullptr;
}

void applyDevice(ConversionSettings& settings, const Device& device, const Profile* profile)
{
    settings.pageWidth = device.width;
    settings.pageHeight = device.height;
    settings.screenDpi = device.ppi;
    // The profiles are made for the first screen: naming it keeps their pages as they are.
    settings.madeForDevice = &device != devices.data();
    if (profile != nullptr && profile->reading.wholeOnDevice) {
        // A comic page cut over two screens shows neither half as drawn.
        settings.fitWhole = profile->reading.fitWhole || settings.madeForDevice;
    }
    if (device.colour) {
        // True colour rather than a 256-colour palette: colour e-paper shows thousands of
        // colours, and a palette bands the gradients of comics and photographs.
        settings.grayscale = false;
        settings.colorCount = 65536;
    } else if (&device != &devices[0]) {
        // Today's grey screens show 16 levels: a page reduced to those, with white paper and
        // black ink, looks the same on every screen. The first device keeps the profiles' own
        // pages (its LRF books are compared byte for byte).
        settings.palette = PaletteMode::eink;
        settings.colorCount = 16;
    }
}
