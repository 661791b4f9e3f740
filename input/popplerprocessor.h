#pragma once

#include "input/docprocessor.h"

// Placeholder until PDF input lands: it reports that the format is not available yet.
class PopplerProcessor : public DocProcessor
{
public:
    explicit PopplerProcessor(std::u16string_view path);
    ~PopplerProcessor() override;

    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
};
