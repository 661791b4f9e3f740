#include "platform/privatetemp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// The live folders, readable from a signal handler: no allocation and no lock. A slot goes
// free -> filling -> held by its owner; the handler borrows a held slot as removing and hands it
// back, so an owner that unregisters meanwhile waits for one removal at most.
enum : int
{
    slotFree,
    slotFilling,
    slotHeld,
    slotRemoving,
};
struct FolderSlot
{
    std::atomic<int> state{slotFree};
    char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free);
FolderSlot folderSlots[16];

int registerFolder(const std::string& path) noexcept
{
    if (path.empty() || path.size() >= sizeof(FolderSlot::path)) {
        return -1;
    }
    for (int i = 0; i < static_cast<int>(std::size(folderSlots)); ++i) {
        FolderSlot& slot = folderSlots[i];
        int expected = slotFree;
        if (slot.state.compare_exchange_strong(expected, slotFilling, std::memory_order_acquire)) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.state.store(slotHeld, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unregisterFolder(int& index) noexcept
{
    if (index < 0) {
        return;
    }
    std::atomic<int>& state = folderSlots[index].state;
    int expected = slotHeld;
    while (!state.compare_exchange_weak(expected, slotFree, std::memory_order_acq_rel)) {
        expected = slotHeld; // a handler on another thread is removing the folder
    }
    index = -1;
}

// Removes name in the folder parent, and everything in it when it is a folder, with system calls
// alone (no allocation: a signal handler may call it). Entries are read again until none is
// left, since removing entries while reading a folder may skip some.
void removeTreeNow(int parent, const char* name, int depth) noexcept
{
    if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth <= 0) {
        return;
    }
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        alignas(dirent64) char buffer[2048];
        for (int pass = 0; pass < 8; ++pass) {
            bool any = false;
            ::lseek(folder, 0, SEEK_SET);
            for (ssize_t size; (size = ::getdents64(folder, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < size;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                    at += entry->d_reclen;
                    const char* entryName = entry->d_name;
                    if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) {
                        continue;
                    }
                    any = true;
                    removeTreeNow(folder, entryName, depth - 1);
                }
            }
            if (!any) {
                break;
            }
        }
        ::close(folder);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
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
        previous = base;
    }
    folder = makeFolder("tavrin-");
    if (folder.empty()) {
        return;
    }
    slot = registerFolder(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (folder.empty()) {
        return;
    }
    unregisterFolder(slot);
    removeFolder(folder);
    if (hadPrevious) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

JobTempFolder::JobTempFolder() : folder(makeFolder("tavrin-job-")), slot(registerFolder(folder)) {}

JobTempFolder::~JobTempFolder()
{
    unregisterFolder(slot);
    removeFolder(folder);
}

void removeTempFoldersNow() noexcept
{
    // Each folder goes with what it holds, so the order does not matter: a job's folder in the
    // process's own goes with it, and its own entry then finds nothing.
    for (FolderSlot& slot : folderSlots) {
        int expected = slotHeld;
        if (slot.state.compare_exchange_strong(expected, slotRemoving, std::memory_order_acquire)) {
            removeTreeNow(AT_FDCWD, slot.path, 8);
            slot.state.store(slotHeld, std::memory_order_release);
        }
    }
}

} // namespace platform
