/*
 * Checks the table of reading devices and what applyDevice does to settings that a profile has
 * already filled. A device sets page size, resolution and, where its screen calls for it, colours
 * and palette, while rotation and thickening stay with the profile. The first table entry is
 * special: it has the profiles' own page size, so applying it must change neither colours nor
 * palette. Settings are prepared in the order profile first, device second.
 */
#include "settings/devices.h"

#include <string>
#include <string_view>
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
        // Comparing addresses also proves that names are unique: for a repeated name the lookup
        // could return only one of the two entries, and the other would fail here.
        EXPECT_EQ(findDevice(name), &device);
    }
    // "kobo-nia" is in the table, so this shows that the lookup does not ignore case.
    EXPECT_EQ(findDevice("Kobo-Nia"), nullptr);
    EXPECT_EQ(findDevice(""), nullptr);
    EXPECT_EQ(std::string(devices[0].name), "sony-reader"); // the profiles' own size
    EXPECT_EQ(devices[0].width, 584);
    EXPECT_EQ(devices[0].height, 754);
}

TEST(ApplyDevice, SetsTheScreenAndKeepsTheReadingStyle)
{
    const ConversionSettings profile = defaultSettings(); // grey, 4 colours, turned
    // name, grey pages, colours, palette
    const std::tuple<const char*, bool, std::int32_t, PaletteMode> cases[] = {
        {"sony-reader", true, profile.colorCount, PaletteMode::adaptive},
        {"kobo-nia", true, 16, PaletteMode::eink},
        {"kobo-libra-colour", false, 65536, PaletteMode::adaptive},
    };
    for (const auto& [name, grayscale, colorCount, palette] : cases) {
        SCOPED_TRACE(name);
        // Dereferenced without a check, so the names in the cases must exist in the table.
        const Device& device = *findDevice(name);
        ConversionSettings settings = profile;
        applyDevice(settings, device);
        EXPECT_EQ(settings.pageWidth, device.width);
        EXPECT_EQ(settings.pageHeight, device.height);
        EXPECT_EQ(settings.screenDpi, device.ppi);
        EXPECT_EQ(settings.grayscale, grayscale);
        EXPECT_EQ(settings.colorCount, colorCount);
        EXPECT_EQ(settings.palette, palette);
        EXPECT_EQ(settings.rotation, profile.rotation);
        EXPECT_EQ(settings.thicken, profile.thicken);
    }
}

TEST(ApplyDevice, LeavesEveryProfilesPagesAsTheyWereOnTheSonyReader)
{
    // The pages of a profile without a device, and with the first one, are compared byte for
    // byte by stored books: neither the palette nor the colours may change, and only the scan
    // profile levels its pages.
    for (const Profile& p : profiles) {
        SCOPED_TRACE(platform::toUtf8(p.name));
        ConversionSettings settings = defaultSettings();
        applyProfile(settings, p);
        // Taken between the two steps, so the comparisons below show the device's effect alone.
        const ConversionSettings plain = settings;
        EXPECT_EQ(plain.palette, PaletteMode::adaptive);
        // The view compares the characters; two plain pointers would compare addresses.
        EXPECT_EQ(plain.deskew, std::u16string_view(p.name) == u"scan");
        applyDevice(settings, devices[0]);
        EXPECT_EQ(settings.palette, PaletteMode::adaptive);
        EXPECT_EQ(settings.colorCount, plain.colorCount);
        EXPECT_EQ(settings.grayscale, plain.grayscale);
        EXPECT_EQ(settings.deskew, plain.deskew);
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
        // Set after the profile, which writes this field itself and would otherwise overwrite the
        // value of the case.
        settings.fitWhole = before;
        const Device& device = *findDevice(deviceName);
        applyDevice(settings, device, profile);
        EXPECT_EQ(settings.fitWhole, after);
        // Comparing addresses works because findDevice returns a pointer into the table itself.
        EXPECT_EQ(settings.madeForDevice, &device != &devices[0]);
    }
}

} // namespace
