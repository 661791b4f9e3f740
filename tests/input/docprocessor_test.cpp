/*
 * Checks which processor createDocProcessor picks for a path and which settings reach it. Each
 * test first puts up a RecordingErrorSink, then asks for processors and reads their dynamic type
 * and public fields; no page is rendered. The choice by extension needs no file behind the path,
 * while the folder test makes real directories. An unknown extension gives a null pointer and one
 * message.
 */
#include "input/docprocessor.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include "input/archiveprocessor.h"
#include "input/djvuprocessor.h"
#include "input/folderprocessor.h"
#include "input/gsprocessor.h"
#include "input/popplerprocessor.h"
#include "input/rarprocessor.h"
#include "input/zipprocessor.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/testsupport.h"

TEST(CreateDocProcessor, ChoosesByTheFinalExtensionInAnyCase)
{
    fixtures::RecordingErrorSink sink; // the files do not exist; their processors say so
    ConversionSettings settings = defaultSettings();
    settings.noToc = 1;
    // Each row holds a path, the useGhostscript setting and the exact type expected. The text
    // after the last dot of the file name decides: b.pdf.zip goes to ZipProcessor, and the .pdf
    // inside the folder name a.pdf.d plays no part. The setting matters for .pdf, while .ps and
    // .eps go to GSProcessor even with 0.
    const std::tuple<const char16_t*, int, const std::type_info*> cases[] = {
        {u"/nowhere/a.pdf", 0, &typeid(PopplerProcessor)},
        {u"/nowhere/a.pdf", 1, &typeid(GSProcessor)},
        {u"/nowhere/BOOK.PDF", 0, &typeid(PopplerProcessor)},
        {u"/nowhere/a.ps", 0, &typeid(GSProcessor)},
        {u"/nowhere/a.eps", 0, &typeid(GSProcessor)},
        {u"/nowhere/a.djvu", 0, &typeid(DjvuProcessor)},
        {u"/nowhere/a.DjV", 0, &typeid(DjvuProcessor)},
        {u"/nowhere/a.cbz", 0, &typeid(ZipProcessor)},
        {u"/nowhere/a.ZIP", 0, &typeid(ZipProcessor)},
        {u"/nowhere/a.cbr", 0, &typeid(RarProcessor)},
        {u"/nowhere/a.rar", 0, &typeid(RarProcessor)},
        {u"/nowhere/a.cb7", 0, &typeid(ArchiveProcessor)},
        {u"/nowhere/a.7Z", 0, &typeid(ArchiveProcessor)},
        {u"/nowhere/a.cbt", 0, &typeid(ArchiveProcessor)},
        {u"/nowhere/a.tar", 0, &typeid(ArchiveProcessor)},
        {u"/nowhere/a.pdf.d/book.cbz", 0, &typeid(ZipProcessor)},
        {u"/nowhere/b.zip.ps", 0, &typeid(GSProcessor)},
        {u"/nowhere/b.pdf.zip", 0, &typeid(ZipProcessor)},
    };
    for (const auto& [path, ghostscript, type] : cases) {
        SCOPED_TRACE(platform::toUtf8(path));
        settings.useGhostscript = ghostscript;
        const auto processor = createDocProcessor(path, settings);
        // A null result must end the test here, as the lines below dereference the pointer.
        ASSERT_NE(processor, nullptr);
        // typeid of the object, not of the pointer, gives the dynamic type, so a class derived
        // from the expected one would fail too.
        EXPECT_EQ(typeid(*processor), *type);
        EXPECT_EQ(processor->fileName, path);
        EXPECT_EQ(processor->renderScale, 300.0f / 72.0f);
        EXPECT_TRUE(processor->grayscale);
    }
    // Both are ArchiveProcessor, so the type check above cannot tell 7z from tar; the kind field
    // does.
    const auto sevenZip = createDocProcessor(u"/nowhere/a.cb7", settings);
    const auto tar = createDocProcessor(u"/nowhere/a.cbt", settings);
    EXPECT_EQ(dynamic_cast<ArchiveProcessor&>(*sevenZip).kind, ArchiveProcessor::Kind::sevenZip);
    EXPECT_EQ(dynamic_cast<ArchiveProcessor&>(*tar).kind, ArchiveProcessor::Kind::tar);
}

TEST(CreateDocProcessor, AFolderIsAFolderOfPicturesWhateverItsName)
{
    fixtures::RecordingErrorSink sink;
    fixtures::TempDir dir;
    ConversionSettings settings = defaultSettings();
    // Two of the names end in extensions that would pick another processor for a file, so being a
    // directory has to win over the extension.
    for (const char* name : {"vol1", "a.pdf", "b.cbz"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_directory(dir.file(name));
        fixtures::writeFile(dir.file(name) / "p1.png", fixtures::pngPicture(2, 2, 0, 0, 0));
        const auto processor = createDocProcessor(dir.file(name).u16string(), settings);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(typeid(*processor), typeid(FolderProcessor));
    }
    EXPECT_TRUE(sink.messages().empty());
}

TEST(CreateDocProcessor, NaturalOrderReachesEveryArchiveKind)
{
    fixtures::RecordingErrorSink sink;
    ConversionSettings settings = defaultSettings();
    settings.naturalOrder = true;
    const auto zip = createDocProcessor(u"/nowhere/a.cbz", settings);
    const auto rar = createDocProcessor(u"/nowhere/a.cbr", settings);
    const auto other = createDocProcessor(u"/nowhere/a.cb7", settings);
    EXPECT_EQ(dynamic_cast<ZipProcessor&>(*zip).order, PageOrder::natural);
    EXPECT_EQ(dynamic_cast<RarProcessor&>(*rar).order, PageOrder::natural);
    EXPECT_EQ(dynamic_cast<ArchiveProcessor&>(*other).order, PageOrder::natural);
    settings.naturalOrder = false;
    // The temporary processor lives until the end of the full expression, long enough for its
    // order to be read.
    EXPECT_EQ(dynamic_cast<ZipProcessor&>(*createDocProcessor(u"/nowhere/a.cbz", settings)).order,
              PageOrder::bytes);
}

TEST(CreateDocProcessor, RefusesAnUnknownExtension)
{
    fixtures::RecordingErrorSink sink;
    const ConversionSettings settings = defaultSettings();
    EXPECT_EQ(createDocProcessor(u"/d/notes.txt", settings), nullptr);
    EXPECT_EQ(createDocProcessor(u"/d/a.pdf.txt", settings), nullptr);
    // The bare name pdf has no dot, so it does not count as an extension.
    EXPECT_EQ(createDocProcessor(u"/d/pdf", settings), nullptr);
    EXPECT_EQ(sink.messages(),
              (std::vector<std::string>{"Cannot recognize file extension for reading /d/notes.txt!",
                                        "Cannot recognize file extension for reading /d/a.pdf.txt!",
                                        "Cannot recognize file extension for reading /d/pdf!"}));
}
