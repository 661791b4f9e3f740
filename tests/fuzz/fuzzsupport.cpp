#include "tests/fuzz/fuzzsupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace fuzzing {
namespace {

std::atomic<std::uint64_t> messageCount{0};

struct CountingSink : platform::ErrorSink
{
    void show(std::u16string_view message) override
    {
        ++messageCount;
        if (std::getenv("TAVRIN_FUZZ_VERBOSE") != nullptr) {
            std::fprintf(stderr, "message: %s\n", platform::toUtf8(message).c_str());
        }
    }
};

// Stops the run with a report the fuzzer keeps: the contract broken is our bug.
[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "PageSink contract broken: %s\n", what);
    std::abort();
}

} // namespace

void installQuietSink()
{
    static CountingSink sink;
    platform::setErrorSink(&sink);
}

std::uint64_t reportedMessages()
{
    return messageCount.load();
}

std::u16string writeInput(const std::uint8_t* data, std::size_t size, const char* extension)
{
    // A fresh name each time: DjVuLibre maps the file and may still read it from a decoding
    // thread after the document is released, so rewriting the same file in place would pull the
    // pages from under it. Unlinking the previous file leaves such a mapping intact.
    static std::filesystem::path previous;
    static std::uint64_t counter = 0;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("tavrin-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + extension);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (size != 0) {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
    }
    if (!previous.empty()) {
        std::error_code ignored;
        std::filesystem::remove(previous, ignored);
    }
    previous = path;
    static const struct Cleanup
    {
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove(previous, ignored);
        }
    } cleanup;
    return platform::fromUtf8(path.string());
}

PageSink checkingSink()
{
    return [](std::int32_t page,
              const unsigned char* pixels,
              std::int32_t width,
              std::int32_t height,
              std::int32_t rowStride,
              std::int32_t bytesPerPixel) -> std::int32_t {
        if (page < 1) {
            broken("page number below 1");
        }
        if (width < 1 || height < 1 || pixels == nullptr) {
            broken("empty raster");
        }
        if (bytesPerPixel != 1 && bytesPerPixel != 3) {
            broken("bytes per pixel neither 1 nor 3");
        }
        if (rowStride < width * bytesPerPixel) {
            broken("row stride shorter than a row");
        }
        unsigned sum = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
            for (std::int32_t x = 0; x < width * bytesPerPixel; ++x) {
                sum += row[x];
            }
        }
        // Keeps the reads from being optimised away.
        static std::atomic<unsigned> sink{0};
        sink += sum;
        return 0;
    };
}

} // namespace fuzzing
