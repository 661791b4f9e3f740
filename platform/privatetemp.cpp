#include "platform/privatetemp.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

PrivateTempFolder::PrivateTempFolder()
{
    const char* base = std::getenv("TMPDIR");
    hadPrevious = base != nullptr;
    if (hadPrevious) {
        previous = base;
    }
    std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : "/tmp");
    pattern += "/tavrin-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        return;
    }
    folder = name.data();
    ::setenv("TMPDIR", folder.c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (folder.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (hadPrevious) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

} // namespace platform
