#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// A helper program run as a child that its parent can end at any moment: a library that cannot
// be interrupted from inside runs there instead of in this process. Started with posix_spawn,
// which never copies a multi-threaded process with locks held. The child gets exactly the given
// environment, an empty standard input, this process's standard error as its standard output
// and error, and a pipe as descriptor 3 whose other end output() reads; no other descriptor. It
// runs in a process group of its own, so a Ctrl-C at the terminal reaches only this process,
// which decides whether the child ends. The owner ends and reaps a child still running.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // 0 once it runs, else the error number (ENOENT, EACCES, ...). arguments[0] is its name.
    int start(const std::string& program,
              const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment);

    // The read end of the child's descriptor 3, non-blocking; -1 before start.
    int output() const { return outputFd; }
    pid_t pid() const { return child; }

    // Ends the child and its process group: SIGTERM, then SIGKILL when it has not ended within a
    // short grace. Returns its wait status once reaped; a child already reaped returns its status.
    int stop();
    // For a child that closed its pipe: gives it the grace to end by itself, then stops it.
    // Returns its wait status once reaped.
    int finish();

private:
    void closeOutput();
    int reap();

    pid_t child = -1; // -1: none running
    int outputFd = -1;
    int status = 0;
};

// A wait status in words for a message: "exit status 3" or "signal 11 (Segmentation fault)".
std::string describeWaitStatus(int status);

} // namespace platform
