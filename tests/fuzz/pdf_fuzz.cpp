// Mutated PDF documents through Poppler: information, outline, page sizes and rendering.
#include <cstddef>
#include <cstdint>

#include "input/popplerprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::installQuietSink();
    PopplerProcessor processor(fuzzing::writeInput(data, size, ".pdf"));
    processor.buildToc();
    platform::Text256 text{};
    std::int32_t pageCount = 0;
    processor.getInfo(text, text, text, pageCount);
    double width = 0;
    double height = 0;
    processor.getPageSize(1, width, height);
    // 18 dpi: a Letter page is 153 x 198 pixels, enough to run every drawing operator.
    processor.renderScale = 0.25f;
    processor.grayscale = size == 0 || (data[size - 1] & 1) != 0;
    processor.render(1, 3, fuzzing::checkingSink());
    return 0;
}
