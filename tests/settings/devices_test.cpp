#include "settings/devices.h"

#include <string>
#include <tuple>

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
        EXPECT_EQ(settings.grayscale, device.colour ? false : profile.grayscale);
        EXPECT_EQ(settings.colorCount, device.colour ? 65536 : profile.colorCount);
        EXPECT_EQ(settings.rotation, profile.rotation);
        EXPECT_EQ(settings.thicken, profile.thicken);
    }
}

TEST(ApplyDevice, FitsComicPagesWholeOnAnyScreenButTheProfilesOwn)
{
    // profile, device, fit asked for by hand before, fitted whole afterwards
    const std::tuple<const char16_t*, const char*, bool, bool> cases[] = {
        {u"comic-portrait", "kobo-libra-2", false, true},
        {u"comic-landscape", "kindle-scribe", false, true},
        {u"comic-portrait", "sony-reader", true, false},
        {u"portrait", "kobo-libra-2", false, false},
        {u"slides", "kobo-libra-2", true, true},
        {nullptr, "kobo-libra-2", true, true}, // no profile: the fit stays
    };
    for (const auto& [name, deviceName, before, after] : cases) {
        SCOPED_TRACE(deviceName);
        const Profile* profile = name != nullptr ? findProfile(name) : nullptr;
        ConversionSettings settings = defaultSettings();
        if (profile != nullptr) {
            applyProfile(settings, *profile);
        }
        settings.fitWhole = before;
        const Device& device = *findDevice(deviceName);
        applyDevice(settings, device, profile);
        EXPECT_EQ(settings.fitWhole, after);
        EXPECT_EQ(settings.madeForDevice, &device != &devices[0]);
    }
}

} // namespace
