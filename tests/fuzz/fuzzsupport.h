#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "input/docprocessor.h"
#include "output/docoutputter.h"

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

// Stops the run with a report the fuzzer keeps: a contract broken is our bug.
[[noreturn]] void broken(const char* what);

// A book text (title, author, a contents entry) from the input: UTF-16 code units as they come,
// with unpaired surrogates, U+FFFD, byte order marks, controls, noncharacters and the characters
// markup gives a meaning among them; rarely repeated into a text of up to 262,144 units (past every
// 16-bit length).
std::u16string hostileText(FuzzedDataProvider& in);

// A book the book-text targets write: up to four small grey pages, each with or without a contents
// label, contents entries with levels and pages beyond the book's, and the four book texts, all
// hostile texts from the input, read in that order.
struct HostileBook
{
    OutputOptions options;
    std::int32_t pageCount = 0;
    std::vector<std::u16string> labels;
    std::vector<bool> labelled;
    std::vector<ContentsEntry> entries;
    std::u16string author;
    std::u16string title;
    std::u16string category;
    std::u16string publisher;
    const char16_t* label(std::int32_t page) const
    {
        return labelled[static_cast<std::size_t>(page)]
                   ? labels[static_cast<std::size_t>(page)].c_str()
                   : nullptr;
    }
};
HostileBook hostileBook(FuzzedDataProvider& in);

// Adds the book's pages (page 1 is 3 x 4 pixels, each next one a column wider) to an open book;
// false when the book refused one.
bool addHostilePages(DocOutputter& book, const HostileBook& hostile);

// A grey PNG picture, non-interlaced and without alpha, as the engine hands pages to the
// outputters.
std::string greyPng(std::int32_t width, std::int32_t height, unsigned char grey);

// The path of this process's output book with the given extension (".epub"), removed at exit.
std::u16string outputPath(const char* extension);

// Whether bytes are UTF-8 as a reader's XML parser takes it: no malformed or overlong sequence,
// no surrogate, nothing beyond U+10FFFF, and no character XML 1.0 forbids (C0 controls other than
// tab and line breaks, U+FFFE, U+FFFF).
bool xmlSafeUtf8(std::string_view bytes);

} // namespace fuzzing
