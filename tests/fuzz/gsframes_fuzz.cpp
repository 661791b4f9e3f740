// Bytes as what the Ghostscript helper sends its parent: the frame reader with its checks of
// every size, and the pages it hands on held to the page sink's contract.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "input/gsframes.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

// Takes every page and message; hands each page to the checking sink, which holds it to the
// page sink's contract and reads it whole, so that a buffer shorter than its header says shows
// as a sanitizer report.
struct CheckingHandler : GsFrameHandler
{
    bool stopRequested() const override { return false; }
    std::int32_t page(const GsPageHeader& page, const unsigned char* pixels) override
    {
        return sink(page.page, pixels, page.width, page.height, page.rowStride, page.bytesPerPixel);
    }
    void message(std::string_view) override {}

    PageSink sink = fuzzing::checkingSink();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A file in memory stands for the pipe: it holds any amount and ends where the input ends.
    const int fd = ::memfd_create("gsframes", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, data + written, size - written);
        if (count <= 0) {
            ::close(fd);
            return 0;
        }
        written += static_cast<std::size_t>(count);
    }
    ::lseek(fd, 0, SEEK_SET);
    CheckingHandler handler;
    readGsFrames(fd, handler);
    ::close(fd);
    return 0;
}
