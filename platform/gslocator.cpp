/*
 * Finds a Ghostscript library by scanning directories for versioned file names and choosing the
 * highest version, unless the environment names a library. Listing versions and looking up a path
 * both go through the same scan, and findGhostscriptDll() chains them: count, list, pick the
 * highest, then fetch its path. Nothing is cached, so each step reads the directories afresh and a
 * change between two steps can end in a null result.
 */
#include "platform/gslocator.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// The trailing point leaves out a plain "libgs.so", whose name carries no version.
constexpr std::string_view libraryPrefix = "libgs.so.";
constexpr std::int32_t oldestUsableVersion = 550;
constexpr std::size_t settingRoom = 256; // a value needs its terminator to fit

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Every (version, library path) in dirs, in directory order and, within one directory, by name,
// so the shorter soname link comes before the file it names.
std::vector<std::pair<std::int32_t, std::string>>
installedLibraries(const std::vector<std::string>& dirs)
{
    std::vector<std::pair<std::int32_t, std::string>> found;
    for (const auto& dir : dirs) {
        std::vector<std::pair<std::int32_t, std::string>> inDir;
        std::error_code error;
        // The error_code overloads keep a missing or unreadable directory from throwing: it adds
        // nothing, and the scan goes on with the next one.
        for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(libraryPrefix)) {
                continue;
            }
            const auto version = ghostscriptVersionNumber(name.substr(libraryPrefix.size()));
            if (version) {
                inDir.emplace_back(*version, it->path().string());
            }
        }
        // Directory iteration has no defined order; sorting makes the choice repeatable when two
        // names give one version, such as libgs.so.9.55 and libgs.so.9.55.0, both 955.
        std::sort(inDir.begin(), inDir.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        });
        found.insert(found.end(), inDir.begin(), inDir.end());
    }
    return found;
}

} // namespace

std::vector<std::string> ghostscriptLibraryDirs()
{
#if defined(__x86_64__)
    const std::string multiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
    const std::string multiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
    const std::string multiarch = "i386-linux-gnu";
#else
    const std::string multiarch;
#endif
    // Order decides between equal versions: the first directory holding one supplies its path, so
    // a library under /usr/local is preferred to the system's.
    std::vector<std::string> dirs{"/usr/local/lib"};
    if (!multiarch.empty()) {
        dirs.push_back("/usr/local/lib/" + multiarch);
        dirs.push_back("/usr/lib/" + multiarch);
        dirs.push_back("/lib/" + multiarch);
    }
    for (const char* dir : {"/usr/lib64", "/usr/lib", "/lib64", "/lib"}) {
        dirs.emplace_back(dir);
    }
    return dirs;
}

std::optional<std::int32_t> ghostscriptVersionNumber(std::string_view text)
{
    // Without a point, find() gives npos, and the minimum makes the whole text the major number.
    const std::size_t point = std::min(text.find('.'), text.size());
    const std::string_view major = text.substr(0, point);
    // Six digits keep 100 x major far from overflow; no release comes near.
    if (major.empty() || major.size() > 6 || !std::all_of(major.begin(), major.end(), isDigit)) {
        return std::nullopt;
    }
    std::int32_t version = 0;
    for (const char c : major) {
        version = version * 10 + (c - '0');
    }
    version *= 100;
    const std::string_view minor =
        point < text.size() ? text.substr(point + 1) : std::string_view{};
    // Missing digits count as 0 ("10" and "10.0" are 10.00); a non-digit where a digit belongs
    // makes the name something other than a library version (libgs.so.10.debug).
    for (std::size_t i = 0; i < 2 && i < minor.size(); ++i) {
        if (!isDigit(minor[i])) {
            return std::nullopt;
        }
        // The first digit counts tens and the second ones: "9.55.0" is 900 + 50 + 5 = 955, and
        // what follows is not looked at.
        version += (minor[i] - '0') * (i == 0 ? 10 : 1);
    }
    return version;
}

bool listGhostscriptVersions(std::span<std::int32_t> versions,
                             std::int32_t& count,
                             const std::vector<std::string>& dirs)
{
    std::vector<std::int32_t> all;
    for (const auto& [version, path] : installedLibraries(dirs)) {
        if (std::find(all.begin(), all.end(), version) == all.end()) {
            all.push_back(version);
        }
    }
    // Copies no more than fits; an empty span is allowed and receives nothing.
    std::copy_n(all.begin(), std::min(all.size(), versions.size()), versions.begin());
    // The full number even when versions was too small, so a caller can size its buffer from it
    // and call again.
    count = static_cast<std::int32_t>(all.size());
    return !all.empty() && all.size() <= versions.size();
}

std::optional<std::string> readGhostscriptSetting(std::int32_t version,
                                                  std::string_view name,
                                                  const std::vector<std::string>& dirs)
{
    if (name != "GS_DLL") {
        return std::nullopt;
    }
    for (const auto& [found, path] : installedLibraries(dirs)) {
        if (found == version) {
            // The first match decides: a path of 256 bytes or more gives null, without trying the
            // same version in a later directory.
            if (path.size() >= settingRoom) {
                return std::nullopt;
            }
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> findGhostscriptDll(const std::vector<std::string>& dirs)
{
    const char* chosen = std::getenv("TAVRIN_GS_LIBRARY");
    // Returned as given, without the version minimum or the length limit that apply to a library
    // found by the scan.
    if (chosen != nullptr && *chosen != '\0') {
        return std::string(chosen);
    }
    std::int32_t count = 0;
    // The result is ignored on purpose: with no room the call returns false whatever it finds, but
    // it still sets count.
    listGhostscriptVersions({}, count, dirs);
    if (count <= 0) {
        return std::nullopt;
    }
    std::vector<std::int32_t> versions(static_cast<std::size_t>(count));
    // False when the libraries have all gone since the count or more versions have appeared than
    // it allowed for. If there are fewer, the unused elements stay 0 and cannot become the
    // highest.
    if (!listGhostscriptVersions(versions, count, dirs)) {
        return std::nullopt;
    }
    const std::int32_t highest = *std::max_element(versions.begin(), versions.end());
    if (highest < oldestUsableVersion) {
        return std::nullopt;
    }
    return readGhostscriptSetting(highest, "GS_DLL", dirs);
}

} // namespace platform
