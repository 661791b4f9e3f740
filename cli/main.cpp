#include <cstdio>

#include "engine/jobrunner.h"
#include "platform/text.h"
#include "settings/conversionsettings.h"

// Placeholder command line until the converter's options land: tavrin-cli INPUT [OUTPUT].
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavrin-cli INPUT [OUTPUT]\n");
        return 2;
    }
    ConversionSettings settings = defaultSettings();
    const std::u16string input = platform::fromUtf8(argv[1]);
    auto processor = createDocProcessor(input, settings);
    if (!processor) {
        return 1;
    }
    platform::Text256 author = platform::makeText(u"Author");
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    processor->getInfo(author, title, subject, pageCount);
    chooseInputDefaults(settings,
                        input,
                        platform::textView(author),
                        platform::textView(title),
                        platform::textView(subject),
                        pageCount);
    if (argc > 2) {
        platform::setText(settings.outputPath, platform::fromUtf8(argv[2]));
    }
    processor->grayscale = settings.grayscale;
    const std::int32_t status = runConversionJob(*processor, settings);
    return status == 0 ? 0 : 1;
}
