#include "output/ziparchive.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "platform/text.h"
#include "tests/fixtures/bookfixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

std::string entryName(std::uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "e%06llu", static_cast<unsigned long long>(index));
    return name;
}

} // namespace

TEST(ZipArchive, CountsEntriesBeyondTheEndRecordsReachInZip64Records)
{
    // One-byte stored entries, so that archives past the 16-bit count are made in well under a
    // second each. The end record counts 65,534; minizip writes 0xFFFF from 65,535 on.
    const std::tuple<const char*, std::uint64_t, bool> cases[] = {
        {"the last count the end record holds", 65'534, false},
        {"the count minizip marks as too large", 65'535, true},
        {"one beyond what 16 bits hold", 65'536, true},
    };
    const std::string comment = "Generated From Tavrin";
    for (const auto& [what, count, zip64] : cases) {
        SCOPED_TRACE(what);
        fixtures::TempDir dir;
        const auto path = dir.file("many.cbz");
        {
            platform::PendingFile file(path.string());
            ZipArchive archive(file);
            ASSERT_TRUE(archive.isOpen());
            for (std::uint64_t i = 0; i < count; ++i) {
                const char byte = static_cast<char>('a' + i % 26);
                archive.addEntry(entryName(i).c_str(),
                                 &byte,
                                 1,
                                 ZipArchive::Method::stored,
                                 ZipArchive::Time::zero);
            }
            ASSERT_EQ(archive.finish(comment.c_str(), platform::fromUtf8(path.string())), 0);
        }
        // The end record and its comment stay last (minizip's reader leaves out the comment of
        // a ZIP64 archive, so the bytes are read here).
        const std::string bytes = fixtures::readFile(path);
        const std::size_t end = bytes.size() - 22 - comment.size();
        EXPECT_EQ(bytes.substr(end, 4), "PK\x05\x06");
        EXPECT_EQ(bytes.substr(end + 22), comment);
        EXPECT_EQ(bytes.compare(end - 20, 4, "PK\x06\x07") == 0, zip64);

        unzFile zip = unzOpen64(path.string().c_str());
        ASSERT_NE(zip, nullptr);
        unz_global_info64 info{};
        EXPECT_EQ(unzGetGlobalInfo64(zip, &info), UNZ_OK);
        EXPECT_EQ(info.number_entry, count);
        // The last entry is reached through the directory, and its byte is intact.
        ASSERT_EQ(unzLocateFile(zip, entryName(count - 1).c_str(), 1), UNZ_OK);
        char last = 0;
        ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
        EXPECT_EQ(unzReadCurrentFile(zip, &last, 1), 1);
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK);
        EXPECT_EQ(last, static_cast<char>('a' + (count - 1) % 26));
        unzClose(zip);

        if (fixtures::runCommand("command -v unzip").status == 0) {
            const auto tested = fixtures::runCommand("unzip -tqq '" + path.string() + "'");
            EXPECT_EQ(tested.status, 0) << tested.output;
        }
    }
}
