#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "input/docprocessor.h"

namespace fuzzing {

// Installs, once, an error sink that only counts messages: a fuzz run reports thousands.
void installQuietSink();
std::uint64_t reportedMessages();

// Writes the input to one file per process with the given extension (".cbz", ".djvu", ...) and
// returns its path as UTF-16, ready for a processor. Each call replaces the previous input.
std::u16string writeInput(const std::uint8_t* data, std::size_t size, const char* extension);

// A sink that checks the raster it is given against the PageSink contract and reads every
// sample of it, so that a short or misdescribed buffer shows as a sanitizer report.
PageSink checkingSink();

} // namespace fuzzing
