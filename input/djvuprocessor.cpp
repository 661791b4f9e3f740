#include "input/djvuprocessor.h"

#include "platform/errorsink.h"

DjvuProcessor::DjvuProcessor(std::u16string_view path) : DocProcessor(path)
{
    reportError(u"DjVu input is not available in this build: %s\n", fileName.data());
}

DjvuProcessor::~DjvuProcessor() = default;

std::int32_t DjvuProcessor::getInfo(platform::Text256& /*author*/,
                                    platform::Text256& /*title*/,
                                    platform::Text256& /*subject*/,
                                    std::int32_t& pageCount)
{
    pageCount = 0;
    return 1;
}

std::int32_t DjvuProcessor::render(std::int32_t /*firstPage*/,
                                   std::int32_t /*lastPage*/,
                                   const PageSink& /*sink*/)
{
    return 1;
}
