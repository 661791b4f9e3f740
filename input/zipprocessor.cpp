#include "input/zipprocessor.h"

#include "platform/errorsink.h"

ZipProcessor::ZipProcessor(std::u16string_view path) : DocProcessor(path)
{
    reportError(u"ZIP input is not available in this build: %s\n", fileName.data());
}

ZipProcessor::~ZipProcessor() = default;

std::int32_t ZipProcessor::getInfo(platform::Text256& /*author*/,
                                   platform::Text256& /*title*/,
                                   platform::Text256& /*subject*/,
                                   std::int32_t& pageCount)
{
    pageCount = 0;
    return 1;
}

std::int32_t ZipProcessor::render(std::int32_t /*firstPage*/,
                                  std::int32_t /*lastPage*/,
                                  const PageSink& /*sink*/)
{
    return 1;
}
