#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Finds the installed Ghostscript interpreter library. Versions are numbers such as 854 for 8.54
// and 1000 for 10.00; each is read from the file name of a libgs.so.N[.MM] in the search
// directories. All functions are thread-safe; paths are UTF-8 for dlopen.
namespace platform {

// The system's library directories, searched in this order.
std::vector<std::string> ghostscriptLibraryDirs();

// The version of a text such as "8.54": 100 x the number before the point plus 10 x the first and
// 1 x the second digit after it, later characters ignored ("10" is 1000, "9.5" is 950). Null for
// text that is not a version.
std::optional<std::int32_t> ghostscriptVersionNumber(std::string_view text);

// Stores the installed versions, each once, while versions has room and counts them all in count.
// True when at least one was found and all fitted.
bool listGhostscriptVersions(std::span<std::int32_t> versions,
                             std::int32_t& count,
                             const std::vector<std::string>& dirs = ghostscriptLibraryDirs());

// The named setting of an installed version: "GS_DLL" is its library path. Null for an unknown
// version or name, or a value that does not fit into 256 bytes.
std::optional<std::string>
readGhostscriptSetting(std::int32_t version,
                       std::string_view name,
                       const std::vector<std::string>& dirs = ghostscriptLibraryDirs());

// The library to load: TAVRIN_GS_LIBRARY when set and not empty, else the library of the highest
// installed version if that is at least 5.50. Null when none is found.
std::optional<std::string>
findGhostscriptDll(const std::vector<std::string>& dirs = ghostscriptLibraryDirs());

} // namespace platform
