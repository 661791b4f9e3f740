#include "input/docprocessor.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include "input/djvuprocessor.h"
#include "input/gsprocessor.h"
#include "input/popplerprocessor.h"
#include "input/rarprocessor.h"
#include "input/zipprocessor.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/testsupport.h"

TEST(CreateDocProcessor, ChoosesByTheFirstMarkerInThePath)
{
    fixtures::RecordingErrorSink sink; // the files do not exist; their processors say so
    ConversionSettings settings = defaultSettings();
    settings.noToc = 1;
    const std::tuple<const char16_t*, int, const std::type_info*> cases[] = {
        {u"/nowhere/a.pdf", 0, &typeid(PopplerProcessor)},
        {u"/nowhere/a.pdf", 1, &typeid(GSProcessor)},
        {u"/nowhere/a.ps", 0, &typeid(GSProcessor)},
        {u"/nowhere/a.djvu", 0, &typeid(DjvuProcessor)},
        {u"/nowhere/a.djv", 0, &typeid(DjvuProcessor)},
        {u"/nowhere/a.cbz", 0, &typeid(ZipProcessor)},
        {u"/nowhere/a.zip", 0, &typeid(ZipProcessor)},
        {u"/nowhere/a.cbr", 0, &typeid(RarProcessor)},
        {u"/nowhere/a.rar", 0, &typeid(RarProcessor)},
        {u"/nowhere/a.pdf/b.zip", 0, &typeid(PopplerProcessor)},
        {u"/nowhere/b.zip.ps", 0, &typeid(GSProcessor)},
    };
    for (const auto& [path, ghostscript, type] : cases) {
        SCOPED_TRACE(platform::toUtf8(path));
        settings.useGhostscript = ghostscript;
        const auto processor = createDocProcessor(path, settings);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(typeid(*processor), *type);
        EXPECT_EQ(processor->fileName, path);
        EXPECT_EQ(processor->renderScale, 300.0f / 72.0f);
        EXPECT_TRUE(processor->grayscale);
    }
}

TEST(CreateDocProcessor, RefusesAnUnknownOrUpperCaseExtension)
{
    fixtures::RecordingErrorSink sink;
    const ConversionSettings settings = defaultSettings();
    EXPECT_EQ(createDocProcessor(u"/d/a.PDF", settings), nullptr);
    EXPECT_EQ(createDocProcessor(u"/d/notes.txt", settings), nullptr);
    EXPECT_EQ(
        sink.messages(),
        (std::vector<std::string>{"Cannot recognize file extension for reading /d/a.PDF!",
                                  "Cannot recognize file extension for reading /d/notes.txt!"}));
}
