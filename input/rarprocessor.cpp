#include "input/rarprocessor.h"

#include "platform/errorsink.h"

RarProcessor::RarProcessor(std::u16string_view path) : DocProcessor(path)
{
    reportError(u"RAR input is not available in this build: %s\n", fileName.data());
}

RarProcessor::~RarProcessor() = default;

std::int32_t RarProcessor::getInfo(platform::Text256& /*author*/,
                                   platform::Text256& /*title*/,
                                   platform::Text256& /*subject*/,
                                   std::int32_t& pageCount)
{
    pageCount = 0;
    return 1;
}

std::int32_t RarProcessor::render(std::int32_t /*firstPage*/,
                                  std::int32_t /*lastPage*/,
                                  const PageSink& /*sink*/)
{
    return 1;
}
