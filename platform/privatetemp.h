#pragma once

#include <string>

namespace platform {

// A folder of the process's own for the temporary files of the libraries it loads (Ghostscript
// keeps its scratch files in TMPDIR): made empty in the system's temporary folder, named in
// TMPDIR, and removed with everything in it when the owner goes. A document's interpreter then
// never shares a folder with the user's other programs. Make it in main() before any thread
// starts, since it changes the environment; when no folder can be made, TMPDIR stays as it was.
class PrivateTempFolder
{
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::string& path() const { return folder; } // empty: none was made

private:
    std::string folder;
    std::string previous; // TMPDIR before, if it was set
    bool hadPrevious = false;
    int slot = -1; // its entry in the table removeTempFoldersNow reads; -1: none
};

// A folder for one job's temporary files, made empty in the folder TMPDIR names (else /tmp) and
// removed with everything in it when the owner goes. It changes no environment: the owner hands
// it to the child process that does the job, so a child that is killed leaves nothing behind.
class JobTempFolder
{
public:
    JobTempFolder();
    ~JobTempFolder();
    JobTempFolder(const JobTempFolder&) = delete;
    JobTempFolder& operator=(const JobTempFolder&) = delete;

    const std::string& path() const { return folder; } // empty: none was made

private:
    std::string folder;
    int slot = -1; // its entry in the table removeTempFoldersNow reads; -1: none
};

// Removes every PrivateTempFolder and JobTempFolder still alive, with what they hold (folders
// in them too, eight levels deep), at once. Async-signal-safe: for a signal handler that ends
// the process before the destructors can run, while a job's folder is still there. Up to 16
// folders of paths below 4096 bytes are tracked.
void removeTempFoldersNow() noexcept;

} // namespace platform
