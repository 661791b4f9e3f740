#include "output/zipoutputter.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "tests/fixtures/testsupport.h"

namespace {

struct Entry
{
    std::string name;
    std::string bytes;
    unsigned long dosDate;
    int method;
};

struct ZipContents
{
    std::vector<Entry> entries;
    std::string comment;
};

ZipContents readZip(const std::filesystem::path& path)
{
    ZipContents contents;
    unzFile zip = unzOpen(path.string().c_str());
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr) {
        return contents;
    }
    char comment[256] = {};
    unzGetGlobalComment(zip, comment, sizeof comment);
    contents.comment = comment;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info info{};
        char name[256] = {};
        unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK); // checks the CRC
        contents.entries.push_back(
            {name, bytes, info.dosDate, static_cast<int>(info.compression_method)});
    }
    unzClose(zip);
    return contents;
}

} // namespace

TEST(ZipOutputter, WritesNamedDeflatedEntriesWithZeroTimesAndTheComment)
{
    fixtures::TempDir dir;
    const auto path = dir.file("book.cbz");
    {
        ZipOutputter zip(platform::fromUtf8(path.string()));
        const std::string pages[] = {"first page", "second", std::string(5000, 'z')};
        for (int i = 0; i < 3; ++i) {
            const std::string name = "page000" + std::to_string(i) + ".png";
            EXPECT_EQ(zip.addPage(name.c_str(),
                                  reinterpret_cast<const unsigned char*>(pages[i].data()),
                                  static_cast<std::int32_t>(pages[i].size()),
                                  584,
                                  754,
                                  nullptr),
                      0);
        }
        EXPECT_FALSE(std::filesystem::exists(path)); // nothing at the path before close
        EXPECT_EQ(zip.close(), 0);
    }
    const ZipContents contents = readZip(path);
    EXPECT_EQ(contents.comment, "Generated From Tavrin");
    ASSERT_EQ(contents.entries.size(), 3u);
    const char* names[] = {"page0000.png", "page0001.png", "page0002.png"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(contents.entries[i].name, names[i]);
        EXPECT_EQ(contents.entries[i].dosDate, 0u);
        EXPECT_EQ(contents.entries[i].method, Z_DEFLATED);
    }
    EXPECT_EQ(contents.entries[2].bytes, std::string(5000, 'z'));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ZipOutputter, WithoutCloseLeavesTheEarlierFileAndNoPartialOne)
{
    fixtures::TempDir dir;
    const auto path = dir.file("book.zip");
    fixtures::writeFile(path, "earlier book");
    {
        ZipOutputter zip(platform::fromUtf8(path.string()));
        zip.addPage("page0000.png", reinterpret_cast<const unsigned char*>("x"), 1, 1, 1, nullptr);
    }
    EXPECT_EQ(fixtures::readFile(path), "earlier book");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ZipOutputter, ArchiveThatCannotBeMadeFailsWithTheReasonAndTheLibraryCode)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const auto path = dir.file("missing/book.cbz");
    ZipOutputter zip(platform::fromUtf8(path.string()));
    zip.addPage("page0000.png", reinterpret_cast<const unsigned char*>("x"), 1, 1, 1, nullptr);
    EXPECT_EQ(zip.close(), UNZ_PARAMERROR); // -102, as zipClose gives it
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Cannot write " + path.string() +
                                       ": No such file or directory\n"});
}

TEST(ZipOutputter, ClosingWithoutPagesFailsAndKeepsTheEarlierFile)
{
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const auto path = dir.file("book.cbz");
    fixtures::writeFile(path, "earlier book");
    {
        ZipOutputter zip(platform::fromUtf8(path.string()));
        EXPECT_EQ(zip.close(), 1);
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Error: No pages were generated!\n"});
    EXPECT_EQ(fixtures::readFile(path), "earlier book");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
