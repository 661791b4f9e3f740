/*
 * Checks the table of reading devices and what picking one does to the settings. A device is found
 * by its exact name and then applied over a profile, replacing the screen values and, for a colour
 * screen, the colour ones.
 */
#include "settings/devices.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Devices, NamesAreUniqueLowerCaseWordsWithDashes)
{
    for (const Device& device : devices) {
        SCOPED_TRACE(device.name);
        const std::string name = device.name;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"),
                  std::string::npos);
        EXPECT_NE(name.front(), '-');
        EXPECT_NE(name.back(), '-');
        // The address must match, not just the name: with a duplicate name the lookup would return
        // one entry for both, and the other would fail here.
        EXPECT_EQ(findDevice(name), &device);
    }
    EXPECT_EQ(findDevice("Kobo-Nia"), nullptr);
    EXPECT_EQ(findDevice(""), nullptr);
    EXPECT_EQ(std::string(devices[0].name), "sony-reader"); // the profiles' own size
    EXPECT_EQ(devices[0].width, 584);
    EXPECT_EQ(devices[0].height, 754);
}

TEST(ApplyDevice, SetsTheScreenAndKeepsTheReadingStyle)
{
    const ConversionSettings profile = defaultSettings(); // grey, 4 colours, turned
    for (const char* name : {"kobo-nia", "kobo-libra-colour"}) {
        SCOPED_TRACE(name);
        const Device& device = *findDevice(name);
        ConversionSettings settings = profile;
        applyDevice(settings, device);
        EXPECT_EQ(settings.pageWidth, device.width);
        EXPECT_EQ(settings.pageHeight, device.height);
        EXPECT_EQ(settings.screenDpi, device.ppi);
        // A colour screen overrides grey and the colour count; a grey one leaves both as the
        // profile set them.
        EXPECT_EQ(settings.grayscale, device.colour ? false : profile.grayscale);
        EXPECT_EQ(settings.colorCount, device.colour ? 65536 : profile.colorCount);
        EXPECT_EQ(settings.rotation, profile.rotation);
        EXPECT_EQ(settings.thicken, profile.thicken);
    }
}

} // namespace
