#include "input/docprocessor.h"

#include "input/djvuprocessor.h"
#include "input/gsprocessor.h"
#include "input/popplerprocessor.h"
#include "input/rarprocessor.h"
#include "input/zipprocessor.h"
#include "platform/errorsink.h"
#include "settings/conversionsettings.h"

DocProcessor::DocProcessor(std::u16string_view path)
{
    fileName = path;
}

DocProcessor::~DocProcessor() = default;

void DocProcessor::getPageSize(std::int32_t /*page*/, double& width, double& height)
{
    width = 1;
    height = 1;
}

void DocProcessor::buildToc() {}

std::unique_ptr<DocProcessor> DocProcessor::openAnother() const
{
    return nullptr;
}

namespace {

// A processor of type P for the same file with the same rendering, or null when it did not open
// (its constructor has said why).
template <typename P>
std::unique_ptr<DocProcessor> reopen(const DocProcessor& original)
{
    auto another = std::make_unique<P>(original.fileName);
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    if (another->getInfo(author, title, subject, pageCount) != 0) {
        return nullptr;
    }
    another->renderScale = original.renderScale;
    another->grayscale = original.grayscale;
    return another;
}

} // namespace

std::unique_ptr<DocProcessor> PopplerProcessor::openAnother() const
{
    return reopen<PopplerProcessor>(*this);
}

std::unique_ptr<DocProcessor> DjvuProcessor::openAnother() const
{
    return reopen<DjvuProcessor>(*this);
}

std::unique_ptr<DocProcessor> ZipProcessor::openAnother() const
{
    return reopen<ZipProcessor>(*this);
}

void prepareForConversion(DocProcessor& processor, const ConversionSettings& settings)
{
    processor.renderScale = conversionRenderScale;
    processor.grayscale = settings.grayscale;
}

std::unique_ptr<DocProcessor> createDocProcessor(std::u16string_view path,
                                                 const ConversionSettings& settings)
{
    const auto has = [path](std::u16string_view marker) {
        return path.find(marker) != std::u16string_view::npos;
    };
    std::unique_ptr<DocProcessor> processor;
    if (has(u".pdf")) {
        if (settings.useGhostscript != 0) {
            processor = std::make_unique<GSProcessor>(path);
        } else {
            processor = std::make_unique<PopplerProcessor>(path);
        }
        if (settings.noToc == 0) {
            processor->buildToc();
        }
    } else if (has(u".ps")) {
        processor = std::make_unique<GSProcessor>(path);
    } else if (has(u".djv")) {
        processor = std::make_unique<DjvuProcessor>(path);
        if (settings.noToc == 0) {
            processor->buildToc();
        }
    } else if (has(u".cbz") || has(u".zip")) {
        processor = std::make_unique<ZipProcessor>(path);
    } else if (has(u".cbr") || has(u".rar")) {
        processor = std::make_unique<RarProcessor>(path);
    } else {
        const std::u16string text(path);
        reportError(u"Cannot recognize file extension for reading %s!", text.c_str());
    }
    return processor;
}

std::int32_t
chooseInputDocument(ConversionSettings& settings, std::u16string_view path, DocProcessor& processor)
{
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    const std::int32_t open = processor.getInfo(author, title, subject, pageCount);
    chooseInputDefaults(settings,
                        path,
                        platform::textView(author),
                        platform::textView(title),
                        platform::textView(subject),
                        pageCount);
    return open;
}
