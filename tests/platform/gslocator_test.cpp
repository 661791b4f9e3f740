/*
 * Builds folders of empty files named like Ghostscript libraries and checks which versions are
 * found in them and which path is chosen. Only the names matter, since the lookup never has to
 * load a file. A version is handled as one number, the major part times 100 plus two digits, and
 * listing, finding and reading a setting all work with it. The environment variable
 * TAVRIN_GS_LIBRARY goes before the folders, so tests of findGhostscriptDll clear it first.
 */
#include "platform/gslocator.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

namespace {

// Unsets TAVRIN_GS_LIBRARY for the test's lifetime, so the directories decide.
class NoLibraryOverride
{
public:
    NoLibraryOverride()
    {
        // The value is copied, because the pointer from getenv need not stay valid once the
        // environment is changed.
        if (const char* value = std::getenv("TAVRIN_GS_LIBRARY")) {
            saved = value;
        }
        unsetenv("TAVRIN_GS_LIBRARY");
    }
    ~NoLibraryOverride()
    {
        if (saved) {
            setenv("TAVRIN_GS_LIBRARY", saved->c_str(), 1);
        }
    }

private:
    // Empty when the variable was not set, which is different from a variable set to an empty
    // text.
    std::optional<std::string> saved;
};

// A directory holding empty files with the given names.
std::vector<std::string> libraryDir(const fixtures::TempDir& dir,
                                    std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        fixtures::writeFile(dir.file(name), "");
    }
    return {dir.path().string()};
}

} // namespace

TEST(GhostscriptVersionNumber, ReadsMajorAndTwoDigits)
{
    // A single digit after the point counts as tens, so 9.5 is 950, and a third digit is dropped,
    // so 5.503 is 550. The last case is refused although 999999900 would fit in 32 bits.
    const std::tuple<const char*, std::optional<std::int32_t>> cases[] = {
        {"8.54", 854},
        {"9.05", 905},
        {"10.01", 1001},
        {"10.00.0", 1000},
        {"10", 1000},
        {"9.5", 950},
        {"5.503", 550},
        {"", std::nullopt},
        {".54", std::nullopt},
        {"10.x", std::nullopt},
        {"1x.00", std::nullopt},
        {"9999999.00", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::ghostscriptVersionNumber(text), expected);
    }
}

TEST(ListGhostscriptVersions, CountsAllAndSucceedsOnlyWhenAllFit)
{
    fixtures::TempDir dir;
    const auto dirs = libraryDir(dir,
                                 {"libgs.so.8.54",
                                  "libgs.so.8.15",
                                  "libgs.so.10",
                                  "libgs.so.10.00",
                                  "libgs.so",
                                  "libgsm.so.1"});

    // Starts at -1 to show that the call fills it in even when it returns false for lack of room.
    std::int32_t count = -1;
    EXPECT_FALSE(platform::listGhostscriptVersions({}, count, dirs));
    EXPECT_EQ(count, 3); // 10 and 10.00 are one version; unversioned and other names are none

    std::int32_t room[3] = {};
    ASSERT_TRUE(platform::listGhostscriptVersions(room, count, dirs));
    std::vector<std::int32_t> versions(room, room + 3);
    // Sorted first, so the test asks for no particular order.
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, (std::vector<std::int32_t>{815, 854, 1000}));

    fixtures::TempDir empty;
    // Finding nothing is also a failure, although an empty list would fit; the count then tells
    // the two cases apart.
    EXPECT_FALSE(platform::listGhostscriptVersions(room, count, {empty.path().string()}));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(platform::listGhostscriptVersions(room, count, {"/nowhere/at/all"}));
}

TEST(FindGhostscriptDll, TakesTheHighestVersionFromFiveFiftyOn)
{
    NoLibraryOverride noOverride;
    fixtures::TempDir dir;
    // 8.54 and 8.54.1 both give 854, so the choice between them falls to the length of the name.
    const auto both = libraryDir(dir, {"libgs.so.8.15", "libgs.so.8.54", "libgs.so.8.54.1"});
    // The shorter name of one version comes first: the soname link rather than its target.
    EXPECT_EQ(platform::findGhostscriptDll(both), dir.file("libgs.so.8.54").string());

    fixtures::TempDir oldDir;
    // 5.03 gives 503, below the limit of 550; 5.50 below is exactly on it and is accepted.
    EXPECT_EQ(platform::findGhostscriptDll(libraryDir(oldDir, {"libgs.so.5.03"})), std::nullopt);
    fixtures::TempDir edgeDir;
    EXPECT_EQ(platform::findGhostscriptDll(libraryDir(edgeDir, {"libgs.so.5.50"})),
              edgeDir.file("libgs.so.5.50").string());
    EXPECT_EQ(platform::findGhostscriptDll({"/nowhere/at/all"}), std::nullopt);

    // An earlier directory wins for the same version.
    fixtures::TempDir second;
    auto dirs = libraryDir(second, {"libgs.so.8.54"});
    dirs.push_back(dir.path().string());
    EXPECT_EQ(platform::findGhostscriptDll(dirs), second.file("libgs.so.8.54").string());
}

TEST(FindGhostscriptDll, PrefersTheEnvironmentVariable)
{
    NoLibraryOverride noOverride;
    fixtures::TempDir dir;
    const auto dirs = libraryDir(dir, {"libgs.so.9.56"});
    setenv("TAVRIN_GS_LIBRARY", "/opt/gs/libgs-custom.so", 1);
    // The path comes back as it was given and wins over the library in the folder. Set to an empty
    // text, the variable counts as not set.
    EXPECT_EQ(platform::findGhostscriptDll(dirs), "/opt/gs/libgs-custom.so");
    setenv("TAVRIN_GS_LIBRARY", "", 1);
    EXPECT_EQ(platform::findGhostscriptDll(dirs), dir.file("libgs.so.9.56").string());
}

TEST(ReadGhostscriptSetting, KnowsOnlyTheLibraryOfAnInstalledVersion)
{
    fixtures::TempDir dir;
    const auto dirs = libraryDir(dir, {"libgs.so.9.56"});
    EXPECT_EQ(platform::readGhostscriptSetting(956, "GS_DLL", dirs),
              dir.file("libgs.so.9.56").string());
    EXPECT_EQ(platform::readGhostscriptSetting(955, "GS_DLL", dirs), std::nullopt);
    EXPECT_EQ(platform::readGhostscriptSetting(956, "GS_LIB", dirs), std::nullopt);

    // 256 bytes with the terminator do not fit.
    fixtures::TempDir deep;
    const std::string base = deep.path().string() + "/";
    const std::string name = "libgs.so.9.56";
    // The 1 is the slash between folder and name. The path of 255 bytes is returned; the one with
    // an added "e" has 256 and gives nothing, though its file exists.
    std::string sub(255 - base.size() - name.size() - 1, 'd'); // the path is exactly 255 bytes
    std::filesystem::create_directories(base + sub);
    fixtures::writeFile(base + sub + "/" + name, "");
    EXPECT_EQ(platform::readGhostscriptSetting(956, "GS_DLL", {base + sub}),
              base + sub + "/" + name);
    std::filesystem::create_directories(base + sub + "e");
    fixtures::writeFile(base + sub + "e/" + name, "");
    EXPECT_EQ(platform::readGhostscriptSetting(956, "GS_DLL", {base + sub + "e"}), std::nullopt);
}

TEST(FindGhostscriptDll, FindsTheInstalledLibrary)
{
    NoLibraryOverride noOverride;
    // With no folders passed, the default ones are searched, so this test needs Ghostscript on the
    // machine.
    const auto path = platform::findGhostscriptDll();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
    EXPECT_NE(path->find("libgs.so."), std::string::npos);
}
