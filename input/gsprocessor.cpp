#include "input/gsprocessor.h"

#include "platform/errorsink.h"

GSProcessor::GSProcessor(std::u16string_view path) : DocProcessor(path)
{
    reportError(u"PostScript input is not available in this build: %s\n", fileName.data());
}

GSProcessor::~GSProcessor() = default;

std::int32_t GSProcessor::getInfo(platform::Text256& /*author*/,
                                  platform::Text256& /*title*/,
                                  platform::Text256& /*subject*/,
                                  std::int32_t& pageCount)
{
    pageCount = 0;
    return 1;
}

std::int32_t
GSProcessor::render(std::int32_t /*firstPage*/, std::int32_t /*lastPage*/, const PageSink& /*sink*/)
{
    return 1;
}
