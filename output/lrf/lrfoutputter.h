#pragma once

#include "output/docoutputter.h"
#include "output/lrf/lrfbook.h"

// Builds an LRF book of full-page pictures in memory while the job runs and writes it when
// closed. Nothing reaches the disk before close(); a job that is never closed leaves no file.
class LrfOutputter : public DocOutputter
{
public:
    explicit LrfOutputter(std::u16string_view outputPath); // starts the book
    ~LrfOutputter() override;                              // releases the book unwritten

    // 0: page added; 1: too big or the book was given up, page left out; -1: unsupported name or
    // no bytes. Each refusal is reported.
    std::int32_t addPage(const char* name,
                         const unsigned char* bytes,
                         std::int32_t byteCount,
                         std::int32_t width,
                         std::int32_t height,
                         const char16_t* label) override;
    // Keeps the thumbnail and the texts for the Info block; returns 1.
    std::int32_t finish(const unsigned char* thumbnailBytes,
                        std::int32_t thumbnailByteCount,
                        std::u16string_view author,
                        std::u16string_view title,
                        std::u16string_view category,
                        std::u16string_view publisher) override;
    // Writes the file: 0 on success, -1 when it could not be written, 1 when the book holds no
    // page (reported), was given up earlier (too many pages, memory) or its page records do not
    // add up. A failure leaves an earlier file at the output path as it was.
    std::int32_t close() override;

    const LrfBook& lrfBook() const { return book; }

private:
    LrfBook book;
};
