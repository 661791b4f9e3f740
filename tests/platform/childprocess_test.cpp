/*
 * Starts real shell children and checks what they inherit, how they are stopped and how a failed
 * start is told. The children write to descriptor 3, which the parent reads through output() until
 * it is closed. After that, finish or stop collects the wait status.
 */
#include "platform/childprocess.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything the child writes to descriptor 3, until it closes it.
std::string readAll(int fd)
{
    std::string text;
    char buffer[256];
    while (true) {
        // Works for a non-blocking descriptor too: on EAGAIN it sleeps in poll until there is
        // something to read, and on EINTR it tries again.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return text;
        } else if (errno == EAGAIN) {
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, -1);
        } else if (errno != EINTR) {
            return text;
        }
    }
}

} // namespace

TEST(ChildProcess, GetsExactlyItsEnvironmentAndDescriptors)
{
    // A descriptor this process leaves open to children must not reach this one. The shell keeps
    // descriptors of its own at 10 and above.
    const int inherited = ::open("/dev/null", O_RDONLY);
    // 3 is the child's own output, so a leaked descriptor must have another number to be told
    // apart.
    ASSERT_GE(inherited, 4);
    ASSERT_LT(inherited, 10);
    const std::string fd = std::to_string(inherited);
    platform::ChildProcess child;
    ASSERT_EQ(child.start("/bin/sh",
                          {"sh",
                           "-c",
                           "[ -e /proc/$$/fd/" + fd +
                               " ] && open=leaked || open=closed; "
                               "echo \"$ONLY|${HOME-unset}|$(cat)|$open\" >&3"},
                          {"ONLY=given"}),
              0);
    EXPECT_EQ(readAll(child.output()), "given|unset||closed\n");
    const int status = child.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(inherited);
}

TEST(ChildProcess, StopEndsAChildThatIgnoresSigtermAndReapsIt)
{
    platform::ChildProcess child;
    // exec keeps both the process id and the ignored SIGTERM. Closing 3 first lets readAll return
    // while sleep still runs.
    ASSERT_EQ(
        child.start("/bin/sh",
                    {"sh", "-c", "trap '' TERM; echo ready >&3; exec 3>&-; exec sleep 1000000"},
                    {"PATH=/usr/bin:/bin"}),
        0);
    // Once it says so, it ignores SIGTERM.
    EXPECT_EQ(readAll(child.output()), "ready\n");
    // Kept now, to ask for this process after stop has reaped it.
    const pid_t pid = child.pid();
    const int status = child.stop();
    EXPECT_EQ(platform::describeWaitStatus(status), "signal 9 (Killed)");
    EXPECT_EQ(::kill(pid, 0), -1); // reaped: no such process
}

TEST(ChildProcess, StartFailsWithTheErrorOfAMissingProgram)
{
    platform::ChildProcess child;
    EXPECT_EQ(child.start("/nowhere/program", {"program"}, {}), ENOENT);
    EXPECT_EQ(child.output(), -1);
}
