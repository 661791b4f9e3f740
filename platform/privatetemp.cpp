/*
 * Makes uniquely named scratch folders and ties their removal to the lifetime of an owner object.
 * One owner also points TMPDIR at its folder and later puts the earlier value back. Both read
 * TMPDIR when constructed, so a job folder made while a process folder is in force lies inside it.
 */
#include "platform/privatetemp.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// A new empty folder named prefix and six random characters in TMPDIR, else /tmp; empty when
// none could be made.
std::string makeFolder(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : "/tmp");
    pattern += std::string("/") + prefix + "XXXXXX";
    // mkdtemp writes the random characters over the X's in place, so it needs a writable,
    // zero-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        return {};
    }
    return name.data();
}

void removeFolder(const std::string& folder)
{
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

} // namespace

PrivateTempFolder::PrivateTempFolder()
{
    const char* base = std::getenv("TMPDIR");
    hadPrevious = base != nullptr;
    if (hadPrevious) {
        // Copied, because the setenv below may invalidate the pointer getenv returned.
        previous = base;
    }
    folder = makeFolder("tavrin-");
    if (folder.empty()) {
        return;
    }
    ::setenv("TMPDIR", folder.c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder()
{
    // Without a folder TMPDIR was never changed, so there is nothing to restore.
    if (folder.empty()) {
        return;
    }
    removeFolder(folder);
    if (hadPrevious) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

JobTempFolder::JobTempFolder() : folder(makeFolder("tavrin-job-")) {}

JobTempFolder::~JobTempFolder()
{
    removeFolder(folder);
}

} // namespace platform
