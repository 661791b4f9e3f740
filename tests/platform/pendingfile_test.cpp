#include "platform/pendingfile.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

namespace fs = std::filesystem;

namespace {

std::size_t entries(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

} // namespace

TEST(PendingFile, ReplacesTheTargetOnlyOnCommit)
{
    fixtures::TempDir dir;
    const fs::path target = dir.file("book.lrf");
    fixtures::writeFile(target, "earlier");
    {
        platform::PendingFile file(target.string());
        ASSERT_TRUE(file.ok());
        fixtures::writeFile(file.tempPath(), "partial");
        EXPECT_EQ(entries(dir.path()), 2u);
    }
    EXPECT_EQ(fixtures::readFile(target), "earlier");
    EXPECT_EQ(entries(dir.path()), 1u);
    {
        platform::PendingFile file(target.string());
        fixtures::writeFile(file.tempPath(), "complete");
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(fixtures::readFile(target), "complete");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(PendingFile, FailsCleanlyInAMissingFolder)
{
    fixtures::TempDir dir;
    platform::PendingFile file(dir.file("missing/book.lrf").string());
    EXPECT_FALSE(file.ok());
    EXPECT_FALSE(file.commit());
}

TEST(CanWriteFile, LeavesNothingBehind)
{
    fixtures::TempDir dir;
    EXPECT_TRUE(platform::canWriteFile(dir.file("new.cbz").string()));
    EXPECT_FALSE(fs::exists(dir.file("new.cbz")));
    fixtures::writeFile(dir.file("old.cbz"), "keep");
    EXPECT_TRUE(platform::canWriteFile(dir.file("old.cbz").string()));
    EXPECT_EQ(fixtures::readFile(dir.file("old.cbz")), "keep");
    EXPECT_FALSE(platform::canWriteFile(dir.file("missing/new.cbz").string()));
    EXPECT_FALSE(platform::canWriteFile(dir.path().string()));
    EXPECT_FALSE(platform::canReadFile(dir.path().string()));
    EXPECT_FALSE(platform::canReadFile(dir.file("none.pdf").string()));
    EXPECT_TRUE(platform::canReadFile(dir.file("old.cbz").string()));
}
