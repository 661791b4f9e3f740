#pragma once

#include <string>

namespace platform {

// A file written beside its target under a temporary name and renamed over the target only by
// commit(), so that a failed or cancelled job never leaves a partial file and never damages an
// earlier file at the target path. The destructor removes the temporary file unless committed.
class PendingFile
{
public:
    explicit PendingFile(std::string targetPath); // UTF-8; creates the temporary file
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool ok() const { return !tempPath_.empty(); } // false: the temporary file could not be made
    const std::string& tempPath() const { return tempPath_; }
    const std::string& targetPath() const { return target_; }
    bool commit(); // flushes the temporary file to disk and renames it; false on failure

private:
    std::string target_;
    std::string tempPath_;
    bool committed_ = false;
};

// Whether path can be opened for writing, without leaving anything behind: an existing file is
// opened for appending and closed unchanged, a missing one is created and removed again.
bool canWriteFile(const std::string& path);

// Whether path names an existing file that can be opened for reading.
bool canReadFile(const std::string& path);

// Why a job could not write its output at path (UTF-8), as a sentence for the user; empty when
// it can. Leaves nothing behind.
std::string outputProblem(const std::string& path);

// Removes the temporary files of every PendingFile still alive, at once. Async-signal-safe: for a
// signal handler that ends the process before the destructors can run.
void removePendingTempFiles() noexcept;

// Whether both paths name one existing file (links followed).
bool sameFile(const std::string& a, const std::string& b);

} // namespace platform
