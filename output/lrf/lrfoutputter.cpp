#include "output/lrf/lrfoutputter.h"

#include "platform/errorsink.h"

LrfOutputter::LrfOutputter(std::u16string_view path) : DocOutputter(path) {}

LrfOutputter::~LrfOutputter() = default;

std::int32_t LrfOutputter::addPage(const char* /*name*/,
                                   const unsigned char* /*bytes*/,
                                   std::int32_t /*byteCount*/,
                                   std::int32_t /*width*/,
                                   std::int32_t /*height*/,
                                   const char16_t* /*label*/)
{
    return 0;
}

std::int32_t LrfOutputter::close()
{
    return reportError(u"LRF output is not available in this build\n");
}
