// Bytes as a RAR/CBR (RAR 4 or 5) comic: the archive reader and every picture decoder behind it.
#include <cstddef>
#include <cstdint>

#include "input/rarprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::installQuietSink();
    RarProcessor processor(fuzzing::writeInput(data, size, ".cbr"));
    platform::Text256 text{};
    std::int32_t pageCount = 0;
    processor.getInfo(text, text, text, pageCount);
    // The last byte picks grey or colour delivery, so both decoder paths are walked.
    processor.grayscale = size == 0 || (data[size - 1] & 1) != 0;
    processor.render(1, -1, fuzzing::checkingSink());
    return 0;
}
