#pragma once

#include "output/docoutputter.h"

// The LRF book writer. Placeholder until the LRF object model lands: it accepts pages and
// writes nothing.
class LrfOutputter : public DocOutputter
{
public:
    explicit LrfOutputter(std::u16string_view outputPath);
    ~LrfOutputter() override;

    std::int32_t addPage(const char* name,
                         const unsigned char* bytes,
                         std::int32_t byteCount,
                         std::int32_t width,
                         std::int32_t height,
                         const char16_t* label) override;
    std::int32_t close() override;
};
