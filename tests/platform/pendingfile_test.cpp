/*
 * Drives platform::PendingFile, outputProblem and removePendingTempFiles against real folders,
 * links, pipes and permissions. A PendingFile writes to a temporary file in the target's folder,
 * and commit() moves it over the target; destruction without a commit, or removePendingTempFiles,
 * must leave the earlier target as it was and no temporary file behind. The tests prove this
 * mostly by counting folder entries before and after. Expected problems are the system's own error
 * texts or a short phrase for a special file, and an empty string means that the path can be
 * written.
 */
#include "platform/pendingfile.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Counts the direct entries of a folder, hidden ones included, so a forgotten temporary file shows
// up under whatever name it has. Subfolders count as one entry each and are not entered.
std::size_t entries(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// Follows symbolic links, as stat does. The mask 07777 drops the file type but keeps the set-id
// and sticky bits next to the permissions. If stat fails, the zeroed struct gives mode 0 after the
// failure is recorded.
mode_t modeOf(const fs::path& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The process's umask for one test: the modes a new file gets depend on it.
class ScopedUmask
{
public:
    // umask returns the former mask while it sets the new one, so a single call both saves and
    // replaces it.
    explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
    // The mask belongs to the whole process, so it must be put back even when an ASSERT leaves the
    // test early.
    ~ScopedUmask() { ::umask(saved); }
    // A copy would restore the mask a second time, perhaps while another scope still relies on its
    // own.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved;
};

// What outputProblem says to a user without root's licence to ignore permissions: run as
// "nobody" in a child when the tests run as root.
std::string problemAsUser(const fs::path& path)
{
    // Permissions already apply to an ordinary user, so no child process is needed.
    if (::geteuid() != 0) {
        return platform::outputProblem(path.string());
    }
    // The child has its own copy of memory, so the text it finds can only come back through a
    // pipe.
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The group has to change first: once setuid has given up root, setgid would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        const std::string problem = platform::outputProblem(path.string());
        // Exit code 0 promises that the whole text went into the pipe, 101 says it did not, and
        // 100 that the identity could not be changed. _exit ends the child without running the
        // exit handlers and static destructors inherited from the test program.
        const ssize_t written = ::write(ends[1], problem.data(), problem.size());
        ::_exit(written == static_cast<ssize_t>(problem.size()) ? 0 : 101);
    }
    ::close(ends[1]);
    std::string problem;
    char buffer[256];
    // Reading ends when the last write end is closed. That is why the parent closes its own copy
    // first; otherwise this loop would wait forever after the child has gone.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        problem.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    // The value -1 does not count as a normal exit, so a failed waitpid also fails the check
    // below.
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return problem;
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
        // The earlier book and the temporary file lie side by side: nothing has touched the target
        // yet.
        EXPECT_EQ(entries(dir.path()), 2u);
    }
    // Leaving the scope without a commit has removed the temporary file and kept the old content.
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
    EXPECT_EQ(file.problem(), "No such file or directory");
    EXPECT_FALSE(file.commit());
}

TEST(PendingFile, KeepsTheModeOfTheFileItReplaces)
{
    // With this mask a plainly created file could not get 0664 or 0606, since 022 strips the write
    // bits of group and others. Those cases pass only if the mode is set explicitly from the
    // replaced file.
    const ScopedUmask mask(022);
    fixtures::TempDir dir;
    for (const mode_t mode : {0600, 0664, 0640, 0606, 0700}) {
        SCOPED_TRACE(mode);
        const fs::path target = dir.file("book.cbz");
        fixtures::writeFile(target, "earlier");
        // chmod is not subject to the umask, so the target really has the mode of this case.
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        platform::PendingFile file(target.string());
        ASSERT_TRUE(file.ok());
        // A private book stays private while its replacement is written, too.
        EXPECT_EQ(modeOf(file.tempPath()) & 077, 0u);
        fixtures::writeFile(file.tempPath(), "new");
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(modeOf(target), mode);
        fs::remove(target);
    }
    // There is no earlier file to copy a mode from, so the usual rule applies: 0666 without 022
    // gives 0644.
    platform::PendingFile fresh(dir.file("new.cbz").string());
    ASSERT_TRUE(fresh.commit());
    EXPECT_EQ(modeOf(dir.file("new.cbz")), 0644u);

    if (::geteuid() == 0) {
        // Root rewriting a user's book gives it back to that user.
        const fs::path target = dir.file("theirs.cbz");
        fixtures::writeFile(target, "earlier");
        // Giving a file to another user takes root, hence the check around this part.
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        platform::PendingFile file(target.string());
        ASSERT_TRUE(file.commit());
        struct stat info
        {
        };
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
}

TEST(PendingFile, DropsTheSetIdBitsOfTheFileItReplaces)
{
    // A book is no program: its replacement keeps the permission bits and loses set-user-id,
    // set-group-id and the sticky bit.
    const std::pair<mode_t, mode_t> cases[] = {
        {04755, 0755},
        {02640, 0640},
        {06750, 0750},
        {01644, 0644},
    };
    fixtures::TempDir dir;
    // The set-id and sticky bits together are 07000. For 06750 only the part within 0777 may
    // survive, which is 0750.
    for (const auto& [earlier, replaced] : cases) {
        SCOPED_TRACE(earlier);
        const fs::path target = dir.file("book.cbz");
        fixtures::writeFile(target, "earlier");
        ASSERT_EQ(::chmod(target.c_str(), earlier), 0);
        ASSERT_EQ(modeOf(target), earlier); // the system kept the bits the test sets
        platform::PendingFile file(target.string());
        fixtures::writeFile(file.tempPath(), "new");
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(modeOf(target), replaced);
        fs::remove(target);
    }
}

TEST(PendingFile, LeavesNoTemporaryFileInAFolderMovedMeanwhile)
{
    // The output's folder is renamed while the book is being written: the temporary file went
    // with it, and must still go however the job ends.
    enum class End
    {
        // No call is made for this case; the destructor alone has to clean up.
        abandoned,
        committed,
        signalled,
    };
    const std::pair<const char*, End> cases[] = {
        {"job failed or cancelled", End::abandoned},
        {"job finished", End::committed},
        {"second signal", End::signalled},
    };
    fixtures::TempDir dir;
    for (const auto& [what, end] : cases) {
        SCOPED_TRACE(what);
        const fs::path before = dir.file("books");
        const fs::path after = dir.file("moved");
        fs::create_directories(before);
        {
            platform::PendingFile file((before / "book.cbz").string());
            ASSERT_TRUE(file.ok());
            fixtures::writeFile(file.tempPath(), std::string(4096, 'x'));
            // From here on tempPath() names a place that no longer exists. Cleaning up by that
            // path would miss the file, which now lies in the renamed folder.
            fs::rename(before, after);
            if (end == End::committed) {
                // The book is not written elsewhere than the user asked.
                EXPECT_FALSE(file.commit());
                EXPECT_EQ(file.problem(), "No such file or directory");
            } else if (end == End::signalled) {
                platform::removePendingTempFiles();
                // Checked while the PendingFile still lives, so its destructor cannot have done
                // the work.
                EXPECT_TRUE(fs::is_empty(after));
            }
        }
        EXPECT_TRUE(fs::is_empty(after));
        EXPECT_FALSE(fs::exists(before));
        // Frees both folder names for the next round.
        fs::remove_all(after);
    }
}

TEST(PendingFile, WritesThroughSymbolicLinksToTheirTarget)
{
    fixtures::TempDir dir;
    const fs::path real = dir.file("real");
    const fs::path links = dir.file("links");
    fs::create_directories(real);
    fs::create_directories(links / "more");
    // A relative link is resolved from the folder that holds it: links/more/../../real/chained.lrf
    // is real/chained.lrf. Resolving it from the folder of the first link in the chain would lead
    // elsewhere.
    fs::create_symlink("../../real/chained.lrf", links / "more" / "hop.lrf");
    const std::tuple<const char*, fs::path, fs::path, fs::path, bool> cases[] = {
        // what, link, what it holds, the file written, whether that file is new
        {"absolute", links / "absolute.lrf", real / "absolute.lrf", real / "absolute.lrf", false},
        {"relative", links / "relative.lrf", "../real/relative.lrf", real / "relative.lrf", false},
        {"chain", links / "chain.lrf", "more/hop.lrf", real / "chained.lrf", false},
        {"dangling", links / "dangling.lrf", "../real/missing.lrf", real / "missing.lrf", true},
    };
    for (const auto& [what, link, holds, target, dangling] : cases) {
        SCOPED_TRACE(what);
        // The dangling link keeps pointing at nothing, so the commit has to create its target.
        if (!dangling) {
            fixtures::writeFile(target, "earlier");
        }
        fs::create_symlink(holds, link);
        // Counted after the link and the earlier target exist, so any later growth comes from the
        // PendingFile itself.
        const std::size_t linkEntries = entries(links);
        const std::size_t realEntries = entries(real);
        {
            platform::PendingFile file(link.string());
            ASSERT_TRUE(file.ok()) << file.problem();
            // Beside the target, so that the rename stays in one file system and folder.
            EXPECT_TRUE(fs::equivalent(fs::path(file.tempPath()).parent_path(), real));
            fixtures::writeFile(file.tempPath(), "new");
            ASSERT_TRUE(file.commit()) << file.problem();
            EXPECT_EQ(platform::outputProblem(link.string()), "");
        }
        // A rename onto the link's own path would have replaced the link with a regular file and
        // left the real book unchanged.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), holds);
        EXPECT_EQ(fixtures::readFile(target), "new");
        EXPECT_EQ(entries(links), linkEntries);
        // Only the dangling case may add an entry, namely the target that was missing before.
        EXPECT_EQ(entries(real), realEntries + (dangling ? 1 : 0));
    }
}

TEST(OutputProblem, RefusesWhatCannotBeReplacedWithTheReasonAndLeavesNothing)
{
    fixtures::TempDir dir;
    const fs::path fifo = dir.file("pipe.lrf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // mknod creates the socket's directory entry directly, so no process has to bind or listen.
    ASSERT_EQ(::mknod(dir.file("socket.cbz").c_str(), S_IFSOCK | 0600, 0), 0);
    fs::create_directories(dir.file("folder.cbz"));
    fs::create_symlink("/dev/null", dir.file("device.cbz"));
    fs::create_symlink("pipe.lrf", dir.file("to-pipe.lrf"));
    // The two links point at each other, so following either one never reaches a file.
    fs::create_symlink("loop-b.cbz", dir.file("loop-a.cbz"));
    fs::create_symlink("loop-a.cbz", dir.file("loop-b.cbz"));
    fixtures::writeFile(dir.file("plain.txt"), "x");
    fixtures::writeFile(dir.file("old.cbz"), "keep");
    // 251 letters and the four of ".cbz" make 255, the longest name common file systems accept. A
    // temporary name formed by adding to the full name would be too long.
    const std::string longName = std::string(251, 'n') + ".cbz";
    const std::tuple<std::string, std::string> cases[] = {
        {"folder.cbz", "Is a directory"},
        {"pipe.lrf", "Is a named pipe"},
        {"to-pipe.lrf", "Is a named pipe"},
        {"socket.cbz", "Is a socket"},
        {"device.cbz", "Is a device"},
        {"missing/book.cbz", "No such file or directory"},
        {"plain.txt/book.cbz", "Not a directory"},
        {"loop-a.cbz", "Too many levels of symbolic links"},
        {"old.cbz", ""},
        {"new.cbz", ""},
        {longName, ""}, // its temporary name must still fit in 255 bytes
    };
    const std::size_t before = entries(dir.path());
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name).string();
        EXPECT_EQ(platform::outputProblem(path), expected);
        // The advance check and the real opening must agree in verdict and wording. The file is
        // never committed, so its destructor has to undo whatever the opening created.
        platform::PendingFile file(path);
        EXPECT_EQ(file.ok(), expected.empty());
        EXPECT_EQ(file.problem(), expected);
    }
    EXPECT_EQ(platform::outputProblem(""), "No such file or directory");
    // Neither the refused paths nor the accepted ones may leave a trace, not even an empty
    // new.cbz.
    EXPECT_EQ(entries(dir.path()), before);
    EXPECT_EQ(fixtures::readFile(dir.file("old.cbz")), "keep");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(OutputProblem, NamesWhatPermissionsForbid)
{
    fixtures::TempDir dir;
    const fs::path locked = dir.file("locked");
    const fs::path open = dir.file("open");
    const fs::path sticky = dir.file("sticky");
    for (const auto& [folder, mode] :
         {std::pair{locked, 0555}, std::pair{open, 0777}, std::pair{sticky, 01777}}) {
        fs::create_directories(folder);
        // The mode is set apart from the creation because the umask could strip bits from a newly
        // made folder.
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    // The other user must be able to pass through the outer folder; otherwise the cases would fail
    // there and not at the folder or file they are about.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fixtures::writeFile(open / "read-only.cbz", "keep");
    // The folder is open to everyone, so a rename over this file would succeed. The refusal has to
    // come from the file's own mode.
    ASSERT_EQ(::chmod((open / "read-only.cbz").c_str(), 0444), 0);
    std::vector<std::tuple<const char*, fs::path, std::string>> cases = {
        {"a folder it may not write", locked / "book.cbz", "Permission denied"},
        {"a file it may not write", open / "read-only.cbz", "Permission denied"},
    };
    // The sticky rule needs a user who owns neither the file nor the folder. Only a run as root
    // provides one, with root as the owner and the child as the stranger.
    if (::geteuid() == 0) {
        // In a sticky folder a file of somebody else cannot be replaced, even when writable.
        fixtures::writeFile(sticky / "theirs.cbz", "keep");
        ASSERT_EQ(::chmod((sticky / "theirs.cbz").c_str(), 0666), 0);
        cases.emplace_back(
            "another's file in a sticky folder", sticky / "theirs.cbz", "Operation not permitted");
    }
    for (const auto& [what, path, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(problemAsUser(path), expected);
    }
    EXPECT_EQ(entries(locked), 0u);
    EXPECT_EQ(entries(open), 1u);
    EXPECT_EQ(fixtures::readFile(open / "read-only.cbz"), "keep");
}

TEST(RemovePendingTempFiles, RemovesTheTemporaryFilesOfLiveFilesOnly)
{
    fixtures::TempDir dir;
    {
        platform::PendingFile first(dir.file("a.lrf").string());
        platform::PendingFile second(dir.file("b.cbz").string());
        platform::PendingFile done(dir.file("c.cbz").string());
        ASSERT_TRUE(first.ok() && second.ok() && done.ok());
        fixtures::writeFile(done.tempPath(), "finished");
        // A committed file is no longer pending, so the removal that follows must leave its book
        // alone.
        ASSERT_TRUE(done.commit());
        platform::removePendingTempFiles();
        EXPECT_FALSE(fs::exists(first.tempPath()));
        EXPECT_FALSE(fs::exists(second.tempPath()));
        EXPECT_EQ(fixtures::readFile(dir.file("c.cbz")), "finished");
        // Its temporary file is gone, so there is nothing left to move into place.
        EXPECT_FALSE(first.commit());
    }
    EXPECT_EQ(entries(dir.path()), 1u);

    // Committed and destroyed files gave their places back: all sixteen are tracked again.
    std::vector<std::unique_ptr<platform::PendingFile>> files;
    // Sixteen files live at the same time here. If an earlier one still held its place, one of
    // these would go untracked and its temporary file would survive the removal.
    for (int i = 0; i < 16; ++i) {
        files.push_back(
            std::make_unique<platform::PendingFile>(dir.file(std::to_string(i) + ".cbz").string()));
    }
    platform::removePendingTempFiles();
    // The owners are still alive, so this count shows the work of removePendingTempFiles and not
    // of their destructors. The one entry left is c.cbz.
    EXPECT_EQ(entries(dir.path()), 1u);
}
