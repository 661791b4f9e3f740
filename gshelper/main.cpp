// tavrin-gs: runs the Ghostscript interpreter for one render of GSProcessor and sends what it
// produces to the parent as frames (input/gsframes.h) on descriptor 3. The parent kills it to
// stop a render: nothing here needs to stop by itself.
//
// Arguments: the parent's process id, the render scale (as printf's %a writes it), the first
// and last page (-1: to the end), the document's path.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/prctl.h>
#include <unistd.h>

#include "input/gsframes.h"
#include "input/gsinterpreter.h"
#include "platform/diagnostics.h"
#include "platform/errorsink.h"
#include "platform/guarded.h"
#include "platform/text.h"

namespace {

constexpr int frameFd = 3;

// Messages travel to the parent, which shows them as its own.
struct FrameErrorSink : platform::ErrorSink
{
    void show(std::u16string_view message) override
    {
        writeGsMessage(frameFd, platform::toUtf8(message));
    }
};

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
    const float scale = argc == 6 ? std::strtof(argv[2], &scaleEnd) : 0.0f;
    if (argc != 6 || !parseNumber(argv[1], parent) || scaleEnd == argv[2] || *scaleEnd != '\0' ||
        !parseNumber(argv[3], first) || !parseNumber(argv[4], last)) {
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
