// Bytes as a 7z/CB7 or tar/CBT comic (the first byte's low bit chooses): the libarchive reader
// and every picture decoder behind it, WebP included.
#include <cstddef>
#include <cstdint>

#include "input/archiveprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    fuzzing::installQuietSink();
    const bool sevenZip = (data[0] & 1) != 0;
    ArchiveProcessor processor(fuzzing::writeInput(data + 1, size - 1, sevenZip ? ".cb7" : ".cbt"),
                               sevenZip ? ArchiveProcessor::Kind::sevenZip
                                        : ArchiveProcessor::Kind::tar,
                               (data[0] & 2) != 0 ? PageOrder::natural : PageOrder::bytes);
    platform::Text256 text{};
    std::int32_t pageCount = 0;
    processor.getInfo(text, text, text, pageCount);
    // The last byte picks grey or colour delivery, so both decoder paths are walked.
    processor.grayscale = (data[size - 1] & 1) != 0;
    processor.render(1, -1, fuzzing::checkingSink());
    return 0;
}
