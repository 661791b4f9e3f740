#pragma once

#include <string>

namespace platform {

// A file written beside its target under a temporary name and renamed over the target only by
// commit(), so that a failed or cancelled job never leaves a partial file and never damages an
// earlier file at the target path. The destructor removes the temporary file unless committed,
// also from where its folder was moved meanwhile (the book is then not written: commit fails).
//
// A target that is a symbolic link (or a chain of them, relative or absolute, dangling or not) is
// written through: the temporary file is made beside the file the link names and renamed over
// that file, so the link stays a link. A replaced file keeps its permission bits (set-id bits
// aside) and, where the user may give it, its group. A folder, FIFO, socket or device at the
// target, and an existing file that may not be written, are refused before anything is made.
class PendingFile
{
public:
    explicit PendingFile(std::string targetPath); // UTF-8; creates the temporary file
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool ok() const { return !tempPath_.empty(); } // false: refused, see problem()
    const std::string& tempPath() const { return tempPath_; }
    const std::string& targetPath() const { return target_; }
    // Why the file could not be made or committed, as the system says it ("Permission denied",
    // "Is a directory"); empty while nothing failed.
    const std::string& problem() const { return problem_; }
    bool commit(); // flushes the temporary file to disk and renames it; false on failure

private:
    void unregister() noexcept;

    std::string target_;
    std::string resolved_; // target_ with every symbolic link of its last component followed
    std::string tempPath_;
    std::string tempName_; // the temporary file's name in folder_
    std::string problem_;
    int folder_ = -1;        // the folder of the temporary file, held open (O_PATH) while it lives
    int slot_ = -1;          // its entry in the table removePendingTempFiles reads; -1: none
    bool keepsMode_ = false; // an earlier file was there: the replacement takes its mode
    bool committed_ = false;
};

// Whether path names an existing file that can be opened for reading.
bool canReadFile(const std::string& path);

// Why a job could not write its output at path (UTF-8), as the system's reason for the user
// ("No such file or directory"); empty when it can. Makes and removes the temporary file a
// PendingFile would make, so both agree; leaves nothing behind and never opens the target.
std::string outputProblem(const std::string& path);

// Removes the temporary files of every PendingFile still alive, at once, wherever their folders
// have been moved. Async-signal-safe: for a signal handler that ends the process before the
// destructors can run. Up to 16 files are tracked; a further one is not removed here.
void removePendingTempFiles() noexcept;

// The system's text for an errno value ("Permission denied"). Thread-safe.
std::string systemReason(int error);

// Whether both paths name one existing file (links followed).
bool sameFile(const std::string& a, const std::string& b);

// Whether both paths (UTF-8) name one file, or would once it exists: the same existing file, or
// the same path with its folders and links resolved as far as they exist ("x.lrf", "./x.lrf").
bool samePlace(const std::string& a, const std::string& b);

} // namespace platform
