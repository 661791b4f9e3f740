// tavrin-gs: runs the Ghostscript interpreter for one render of GSProcessor and sends what it
// produces to the parent as frames (input/gsframes.h) on descriptor 3. The parent kills it to
// stop a render: nothing here needs to stop by itself.
//
// Arguments: the parent's process id, the render scale (as printf's %a writes it), the first
// and last page (-1: to the end), the document's path; and "text" for a text pass, which sends
// each page's words (input/gstext.h) instead of its pixels.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "input/gsframes.h"
#include "input/gsinterpreter.h"
#include "input/gstext.h"
#include "platform/diagnostics.h"
#include "platform/errorsink.h"
#include "platform/guarded.h"
#include "platform/text.h"

namespace {

constexpr int frameFd = 3;

// The frames of a text pass come from two threads, whose frames must not interleave.
std::mutex frameMutex;

// Messages travel to the parent, which shows them as its own.
struct FrameErrorSink : platform::ErrorSink
{
    void show(std::u16string_view message) override
    {
        const std::lock_guard lock(frameMutex);
        writeGsMessage(frameFd, platform::toUtf8(message));
    }
};

// Sends each page's words. The text device writes to descriptor 1, made here a pipe that a
// thread reads while the interpreter runs; the pipe holds the interpreter back while the parent
// does not read.
int textPass(const std::string& path, float scale, std::int32_t first, std::int32_t last)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
        writeGsDone(frameFd, 1);
        return 1;
    }
    ::close(fds[1]);
    // Pages are numbered as the render numbers them: from the first asked for.
    std::int32_t page = std::max(first, 1);
    GsTextParser parser(static_cast<double>(scale) * 72.0, [&](std::vector<SourceWord> words) {
        const std::lock_guard lock(frameMutex);
        writeGsWords(frameFd, page++, words);
    });
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
            if (count > 0) {
                parser.feed(std::string_view(buffer, static_cast<std::size_t>(count)));
            } else if (count == 0 || errno != EINTR) {
                return;
            }
        }
    });
    const std::int32_t result = extractTextWithGhostscript(path, scale, first, last);
    std::fflush(stdout);
    ::close(STDOUT_FILENO);
    reader.join();
    ::close(fds[0]);
    const std::lock_guard lock(frameMutex);
    return writeGsDone(frameFd, result) ? 0 : 1;
}

bool parseNumber(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    long parent = 0;
    long first = 0;
    long last = 0;
    char* scaleEnd = nullptr;
    const bool text = argc == 7 && std::string_view(argv[6]) == "text";
    const float scale = argc == 6 || text ? std::strtof(argv[2], &scaleEnd) : 0.0f;
    if ((argc != 6 && !text) || !parseNumber(argv[1], parent) || scaleEnd == argv[2] ||
        *scaleEnd != '\0' || !parseNumber(argv[3], first) || !parseNumber(argv[4], last)) {
        std::fprintf(stderr,
                     "%s runs Ghostscript for Tavrin and is not meant to be started by "
                     "hand\n",
                     argc > 0 ? argv[0] : "tavrin-gs");
        return 2;
    }
    // Killed with the thread that started it, which waits for it: a parent that dies leaves no
    // interpreter behind. It may have died already, before the request was made.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(parent)) {
        return 2;
    }
    FrameErrorSink messages;
    platform::setErrorSink(&messages);
    const char* diagnostics = std::getenv(gsHelperDiagnosticsVariable);
    platform::showLibraryDiagnostics(diagnostics != nullptr &&
                                     std::string_view(diagnostics) == "1");
    const std::string path = argv[5];
    if (text) {
        return platform::guarded("tavrin-gs", [&] {
            return textPass(
                path, scale, static_cast<std::int32_t>(first), static_cast<std::int32_t>(last));
        });
    }
    return platform::guarded("tavrin-gs", [&] {
        const std::int32_t result = renderWithGhostscript(
            path,
            scale,
            static_cast<std::int32_t>(first),
            static_cast<std::int32_t>(last),
            [](std::int32_t page,
               const unsigned char* pixels,
               std::int32_t width,
               std::int32_t height,
               std::int32_t rowStride,
               std::int32_t bytesPerPixel) -> std::int32_t {
                // A parent that no longer reads wants no more pages.
                return writeGsPage(frameFd, page, pixels, width, height, rowStride, bytesPerPixel)
                           ? 0
                           : 1;
            });
        return writeGsDone(frameFd, result) ? 0 : 1;
    });
}
