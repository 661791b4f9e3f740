/*
 * Checks the temporary folders a process and its jobs work in, each removed with its contents when
 * its owner goes out of scope. PrivateTempFolder also points TMPDIR at itself while it lives,
 * whereas JobTempFolder only creates its folder where TMPDIR points. Each test first aims TMPDIR
 * at a fixture folder and restores the former value at the end, because the variable is shared by
 * the whole process.
 */
#include "platform/privatetemp.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

namespace fs = std::filesystem;

TEST(PrivateTempFolder, NamesAnEmptyFolderOfItsOwnAndRemovesItWithItsFiles)
{
    fixtures::TempDir dir;
    const char* before = std::getenv("TMPDIR");
    // The text is copied because the pointer from getenv may not outlive the next setenv. An empty
    // optional records that the variable was unset, which differs from being set to an empty text.
    const std::optional<std::string> saved =
        before ? std::optional(std::string(before)) : std::nullopt;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    std::string made;
    {
        const platform::PrivateTempFolder folder;
        made = folder.path();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(fs::path(made).parent_path(), dir.path());
        EXPECT_EQ(std::string(std::getenv("TMPDIR")), made);
        EXPECT_TRUE(fs::is_empty(made));
        fixtures::writeFile(fs::path(made) / "scratch", "left by a library");
        fs::create_directory(fs::path(made) / "nested");
    }
    // The nested folder and the scratch file must not stop the removal.
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), dir.path().string()); // as it was
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(JobTempFolder, MakesAnEmptyFolderInTmpdirAndRemovesItWithItsFiles)
{
    fixtures::TempDir dir;
    const char* before = std::getenv("TMPDIR");
    const std::optional<std::string> saved =
        before ? std::optional(std::string(before)) : std::nullopt;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    std::string made;
    {
        const platform::JobTempFolder folder;
        made = folder.path();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(fs::path(made).parent_path(), dir.path());
        EXPECT_TRUE(fs::is_empty(made));
        EXPECT_EQ(std::string(std::getenv("TMPDIR")), dir.path().string()); // untouched
        fixtures::writeFile(fs::path(made) / "scratch", "left by a killed child");
        fs::create_directory(fs::path(made) / "nested");
    }
    EXPECT_FALSE(fs::exists(made));
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(TempFolders, AreRemovedAtOnceWithWhatTheyHold)
{
    // As a signal handler removes them: a job's folder inside the process's own, with files and
    // folders a helper left, while both owners still live.
    fixtures::TempDir dir;
    const char* before = std::getenv("TMPDIR");
    const std::optional<std::string> saved =
        before ? std::optional(std::string(before)) : std::nullopt;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    {
        const platform::PrivateTempFolder process;
        // Order matters: the process's folder already owns TMPDIR, so the job's folder is created
        // inside it. On leaving the scope the job's folder goes first.
        const platform::JobTempFolder job;
        ASSERT_EQ(fs::path(job.path()).parent_path(), fs::path(process.path()));
        fixtures::writeFile(fs::path(job.path()) / "scratch", "left by a killed helper");
        fs::create_directories(fs::path(job.path()) / "a" / "b");
        fixtures::writeFile(fs::path(job.path()) / "a" / "b" / "deep", "deeper");
        // The many files beside the job's folder make the removal work through a long listing as
        // well as a deep one.
        for (int i = 0; i < 200; ++i) {
            fixtures::writeFile(fs::path(process.path()) / ("file" + std::to_string(i)), "x");
        }
        platform::removeTempFoldersNow();
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    // Both destructors have now run on folders that were already gone, and must neither fail nor
    // create anything anew.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}
