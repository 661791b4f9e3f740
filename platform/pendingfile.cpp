#include "platform/pendingfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<unsigned> tempCounter{0};

// The live temporary paths, readable from a signal handler: no allocation and no lock. A slot
// goes free -> filling -> held by its PendingFile; the handler borrows a held slot as removing
// and hands it back, so an owner that unregisters meanwhile waits one unlink at most.
enum : int
{
    slotFree,
    slotFilling,
    slotHeld,
    slotRemoving,
};
// A file is named by its folder, held open, and its name there: the folder may be moved or
// renamed while the job runs, and the file must still be found.
struct TempSlot
{
    std::atomic<int> state{slotFree};
    int folder = -1;
    char name[256];
};
static_assert(std::atomic<int>::is_always_lock_free);
TempSlot tempSlots[16];

int registerTemp(int folder, const std::string& name) noexcept
{
    if (name.size() >= sizeof(TempSlot::name)) {
        return -1;
    }
    for (int i = 0; i < static_cast<int>(std::size(tempSlots)); ++i) {
        TempSlot& slot = tempSlots[i];
        int expected = slotFree;
        if (slot.state.compare_exchange_strong(expected, slotFilling, std::memory_order_acquire)) {
            slot.folder = folder;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.state.store(slotHeld, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unregisterTemp(int index) noexcept
{
    if (index < 0) {
        return;
    }
    std::atomic<int>& state = tempSlots[index].state;
    int expected = slotHeld;
    while (!state.compare_exchange_weak(expected, slotFree, std::memory_order_acq_rel)) {
        expected = slotHeld; // a handler on another thread is removing the file
    }
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the symbolic links of the last component, as opening the path would, so that the file
// that is replaced is the one the user's path names. 0, or the errno that stops it.
int followLinks(const std::string& path, std::string& resolved)
{
    std::string current = path;
    // Linux gives up after 40 links in one lookup; so do we, with its error.
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat info
        {
        };
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return errno;
            }
            // A new file, or the file a dangling link names: it is made there.
            resolved = current;
            return 0;
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = current;
            return 0;
        }
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) +
                               1);
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) >= link.size()) {
            return ENAMETOOLONG; // the link changed while it was read
        }
        const std::string target(link.data(), static_cast<std::size_t>(length));
        current = !target.empty() && target[0] == '/' ? target : folderOf(current) + target;
    }
    return ELOOP;
}

// The reason a file of this type cannot be replaced by a written book; empty for a regular file.
std::string typeProblem(mode_t mode)
{
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISDIR(mode)) {
        return systemReason(EISDIR);
    }
    if (S_ISFIFO(mode)) {
        return "Is a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "Is a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "Is a device";
    }
    return "Is not a regular file";
}

// Whether the rename at the end could replace this existing file. Renaming ignores the file's
// own permissions, so a read-only book would be replaced where writing it in place is refused:
// ask as opening it would, without opening it. In a sticky folder (such as /tmp) only the owner
// of the file or of the folder may replace it.
int replaceProblem(const std::string& path, const struct stat& info)
{
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno;
    }
    const std::string folder = folderOf(path);
    struct stat folderInfo
    {
    };
    const uid_t user = ::geteuid();
    if (::stat(folder.empty() ? "." : folder.c_str(), &folderInfo) == 0 &&
        (folderInfo.st_mode & S_ISVTX) != 0 && user != 0 && info.st_uid != user &&
        folderInfo.st_uid != user) {
        return EPERM;
    }
    return 0;
}

// ".name.part-PID-N", the name of the file beside the target; cut so that it stays within the
// 255 bytes a file name may have, or a long but valid target could never be written.
std::string tempName(const std::string& resolved)
{
    const std::string name = resolved.substr(folderOf(resolved).size());
    const std::string suffix =
        ".part-" + std::to_string(::getpid()) + "-" + std::to_string(tempCounter.fetch_add(1));
    const std::size_t room = 255 - 1 - suffix.size();
    return "." + name.substr(0, room) + suffix;
}

} // namespace

PendingFile::PendingFile(std::string targetPath) : target_(std::move(targetPath))
{
    if (target_.empty()) {
        problem_ = systemReason(ENOENT);
        return;
    }
    if (const int error = followLinks(target_, resolved_); error != 0) {
        problem_ = systemReason(error);
        return;
    }
    struct stat info
    {
    };
    bool replaces = false;
    if (::stat(resolved_.c_str(), &info) == 0) {
        problem_ = typeProblem(info.st_mode);
        if (!problem_.empty()) {
            return;
        }
        if (const int error = replaceProblem(resolved_, info); error != 0) {
            problem_ = systemReason(error);
            return;
        }
        replaces = true;
    } else if (resolved_.back() == '/') {
        problem_ = systemReason(EISDIR);
        return;
    }
    // The folder is held for as long as the file lives, so that the file is removed wherever the
    // folder goes meanwhile.
    const std::string folder = folderOf(resolved_);
    folder_ = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        problem_ = systemReason(errno);
        return;
    }
    // A replacement starts private and takes the earlier file's mode at commit; a new file gets
    // the mode of any new file under the user's umask.
    const mode_t mode = replaces ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = tempName(resolved_);
        // Registered before it exists: a signal between the two must still find it.
        const int slot = registerTemp(folder_, candidate);
        const int fd =
            ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            tempName_ = candidate;
            tempPath_ = folder + candidate;
            slot_ = slot;
            return;
        }
        const int error = errno;
        unregisterTemp(slot);
        if (error != EEXIST) {
            problem_ = systemReason(error);
            return;
        }
    }
    problem_ = systemReason(EEXIST);
}

PendingFile::~PendingFile()
{
    if (!committed_ && !tempName_.empty()) {
        ::unlinkat(folder_, tempName_.c_str(), 0);
    }
    unregister();
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

void PendingFile::unregister() noexcept
{
    unregisterTemp(slot_);
    slot_ = -1;
}

bool PendingFile::commit()
{
    if (tempPath_.empty() || committed_) {
        return false;
    }
    const int fd = ::openat(folder_, tempName_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        problem_ = systemReason(errno);
        return false;
    }
    if (::fsync(fd) != 0) {
        problem_ = systemReason(errno);
        ::close(fd);
        return false;
    }
    struct stat earlier
    {
    };
    if (::stat(resolved_.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
        // Owner and group first, as changing them may clear mode bits. Only root may give the
        // file away; anyone may keep a group they belong to. Either failing leaves the file ours.
        if (::fchown(fd, earlier.st_uid, earlier.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
            // Neither was allowed: the file stays ours, with our group.
        }
        // Set-id bits are not carried over: a book is no program, and the new file may have a
        // new owner.
        static_cast<void>(::fchmod(fd, earlier.st_mode & 0777));
    }
    ::close(fd);
    // The book goes where the user asked: a folder moved meanwhile does not take it along (the
    // rename fails, and the destructor removes the file from the folder's new place).
    if (::renameat(folder_, tempName_.c_str(), AT_FDCWD, resolved_.c_str()) != 0) {
        problem_ = systemReason(errno);
        return false;
    }
    committed_ = true;
    // Only now: a signal before the rename must still remove the temporary file.
    unregister();
    return true;
}

bool canReadFile(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::string outputProblem(const std::string& path)
{
    const PendingFile probe(path);
    return probe.problem();
}

void removePendingTempFiles() noexcept
{
    for (TempSlot& slot : tempSlots) {
        int expected = slotHeld;
        if (slot.state.compare_exchange_strong(expected, slotRemoving, std::memory_order_acquire)) {
            ::unlinkat(slot.folder, slot.name, 0);
            slot.state.store(slotHeld, std::memory_order_release);
        }
    }
}

std::string systemReason(int error)
{
    char buffer[256];
    // The GNU strerror_r: it returns the text, which need not be in buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

namespace {

// The path with its folders and links resolved as far as they exist.
std::string resolvedPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return path;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : resolved.string();
}

} // namespace

bool samePlace(const std::string& a, const std::string& b)
{
    return sameFile(a, b) || resolvedPath(a) == resolvedPath(b);
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace platform
