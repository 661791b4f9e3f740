// Mutated DjVu documents through the ddjvu interface, rendered small to keep each run quick.
#include <cstddef>
#include <cstdint>

#include "input/djvuprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::installQuietSink();
    DjvuProcessor processor(fuzzing::writeInput(data, size, ".djvu"));
    platform::Text256 text{};
    std::int32_t pageCount = 0;
    processor.getInfo(text, text, text, pageCount);
    double width = 0;
    double height = 0;
    processor.getPageSize(1, width, height);
    processor.renderScale = 0.25f;
    processor.grayscale = size == 0 || (data[size - 1] & 1) != 0;
    // A mutated directory can claim thousands of pages: three show the decoder enough.
    processor.render(1, 3, fuzzing::checkingSink());
    return 0;
}
