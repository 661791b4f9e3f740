#include "output/docoutputter.h"

#include "output/lrf/lrfoutputter.h"
#include "output/zipoutputter.h"

DocOutputter::DocOutputter(std::u16string_view path)
{
    platform::setText(outputPath, path);
}

DocOutputter::~DocOutputter() = default;

std::int32_t DocOutputter::finish(const unsigned char* /*thumbnailBytes*/,
                                  std::int32_t /*thumbnailByteCount*/,
                                  std::u16string_view /*author*/,
                                  std::u16string_view /*title*/,
                                  std::u16string_view /*category*/,
                                  std::u16string_view /*publisher*/)
{
    return 0;
}

std::unique_ptr<DocOutputter> createDocOutputter(std::u16string_view outputPath)
{
    if (outputPath.find(u".lrf") != std::u16string_view::npos) {
        return std::make_unique<LrfOutputter>(outputPath);
    }
    if (outputPath.find(u".cbz") != std::u16string_view::npos ||
        outputPath.find(u".zip") != std::u16string_view::npos) {
        return std::make_unique<ZipOutputter>(outputPath);
    }
    return nullptr;
}
