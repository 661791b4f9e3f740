#include "platform/childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// How long a child may take to end after SIGTERM before SIGKILL ends it.
constexpr int terminateGraceMs = 300;
// The child's end of the pipe, at a number no standard descriptor takes.
constexpr int childOutputFd = 3;

// Owns a posix_spawn attribute or action list for the duration of one start.
struct SpawnAttributes
{
    posix_spawnattr_t value{};
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct SpawnActions
{
    posix_spawn_file_actions_t value{};
    SpawnActions() { posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

std::vector<char*> pointersTo(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Moves a descriptor above the standard ones and the child's pipe number, so that placing it
// at 3 in the child never meets a descriptor already there.
int raised(int fd)
{
    if (fd > childOutputFd) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, childOutputFd + 1);
    ::close(fd);
    return moved;
}

// Waits until the child has ended or timeoutMs passed, without reaping it. False when the
// kernel cannot watch a process (then the caller does not wait).
bool waitForExit(pid_t child, int timeoutMs)
{
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidFd < 0) {
        return false;
    }
    pollfd entry{pidFd, POLLIN, 0};
    while (::poll(&entry, 1, timeoutMs) < 0 && errno == EINTR) {
    }
    ::close(pidFd);
    return true;
}

} // namespace

ChildProcess::~ChildProcess()
{
    stop();
}

int ChildProcess::start(const std::string& program,
                        const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment)
{
    stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    const int readFd = raised(fds[0]);
    const int writeFd = raised(fds[1]);
    if (readFd < 0 || writeFd < 0) {
        const int error = errno;
        ::close(readFd);
        ::close(writeFd);
        return error;
    }

    SpawnActions actions;
    posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    if (::fcntl(2, F_GETFD) >= 0) {
        posix_spawn_file_actions_adddup2(&actions.value, 2, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions.value, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions.value, writeFd, childOutputFd);
    posix_spawn_file_actions_addclosefrom_np(&actions.value, childOutputFd + 1);

    // Signals this process ignores or blocks (SIGPIPE, the ones a job's cancel handles) are
    // the child's defaults again: the parent ends it with them.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes.value, &none);
    posix_spawnattr_setsigdefault(&attributes.value, &defaults);
    posix_spawnattr_setpgroup(&attributes.value, 0);
    posix_spawnattr_setflags(
        &attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::vector<char*> argv = pointersTo(arguments);
    const std::vector<char*> envp = pointersTo(environment);
    pid_t pid = -1;
    const int error = ::posix_spawn(
        &pid, program.c_str(), &actions.value, &attributes.value, argv.data(), envp.data());
    ::close(writeFd);
    if (error != 0) {
        ::close(readFd);
        return error;
    }
    ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);
    child = pid;
    outputFd = readFd;
    status = 0;
    return 0;
}

int ChildProcess::stop()
{
    closeOutput();
    if (child <= 0) {
        return status;
    }
    // The group goes too: the child leads it, and anything it started is no use without it.
    if (::kill(-child, SIGTERM) != 0) {
        ::kill(child, SIGTERM);
    }
    if (!waitForExit(child, terminateGraceMs) || ::waitpid(child, &status, WNOHANG) != child) {
        if (::kill(-child, SIGKILL) != 0) {
            ::kill(child, SIGKILL);
        }
        return reap();
    }
    child = -1;
    return status;
}

int ChildProcess::finish()
{
    closeOutput();
    if (child > 0 && waitForExit(child, terminateGraceMs) &&
        ::waitpid(child, &status, WNOHANG) == child) {
        child = -1;
    }
    return stop();
}

int ChildProcess::reap()
{
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    return status;
}

void ChildProcess::closeOutput()
{
    if (outputFd >= 0) {
        ::close(outputFd);
        outputFd = -1;
    }
}

std::string describeWaitStatus(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return "signal " + std::to_string(signal) +
               (name != nullptr ? std::string(" (") + name + ")" : std::string());
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace platform
