/*
 * Tries the file helpers on real files in a sandbox folder. Writing goes through a temporary that
 * takes the file's place when complete, so the tests look at the content and also at what is left
 * in the folder. Others cover locks between processes, paths from variables, and reading with
 * limits on the size and kind of file. Several tests change a path after the file was opened, to
 * show that the helpers work on the open file and not on its name. Failures arrive as FileError,
 * whose code is the errno value.
 */
#include "varn/platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "varn/platform/Crypto.h"
#include "varn/testing/Sandbox.h"

namespace varn::files {
namespace {

using varn::testing::readFile;
using varn::testing::writeFile;

class FilesTest : public varn::testing::SandboxTest {
protected:
    // Sorted, because a directory iterator promises no order. The sandbox's own "home" folder
    // shows up in the lists compared below.
    std::vector<std::string> entries(const Path& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    const Path file = root() / "a.json";
    writeAtomically(file, "one");
    AtomicWriteOptions options;
    options.mode = 0600;
    // The mode in the options applies to a replacement too, although the file already exists.
    writeAtomically(file, "two", options);
    EXPECT_EQ(readFile(file), "two");
    // The whole folder is compared, so a temporary under whatever name would show.
    EXPECT_EQ(entries(root()), (std::vector<std::string>{"a.json", "home"}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, AtomicWriteWithoutReplaceKeepsTheExistingFile) {
    const Path file = root() / "k";
    writeFile(file, "old");
    AtomicWriteOptions options;
    // Without replace an existing target is an error, and on this path too the temporary has to be
    // removed.
    options.replace = false;
    try {
        writeAtomically(file, "new", options);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EEXIST);
    }
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(entries(root()), (std::vector<std::string>{"home", "k"}));
}

TEST_F(FilesTest, AtomicWriteNeverFollowsAPlantedTemporaryLink) {
    const Path target = root() / "victim";
    writeFile(target, "keep");
    // The link sits under the very name the temporary will get. Opening it in the ordinary way
    // would write through to "victim", so the write has to fail because the name is taken.
    ASSERT_EQ(::symlink(target.c_str(), (root() / ".x.tmp").c_str()), 0);
    AtomicWriteOptions options;
    options.temporaryName = ".x.tmp";
    EXPECT_THROW(writeAtomically(root() / "x", "data", options), FileError);
    EXPECT_EQ(readFile(target), "keep");
}

TEST_F(FilesTest, RenameNoReplace) {
    writeFile(root() / "from", "1");
    writeFile(root() / "to", "2");
    // Plain rename would silently replace "to"; this one must fail and leave its content alone.
    EXPECT_THROW(renameNoReplace(root() / "from", root() / "to"), FileError);
    EXPECT_EQ(readFile(root() / "to"), "2");
    renameNoReplace(root() / "from", root() / "fresh");
    EXPECT_EQ(readFile(root() / "fresh"), "1");
    EXPECT_FALSE(std::filesystem::exists(root() / "from"));
}

TEST_F(FilesTest, ReadAndRemoveReportMissingFiles) {
    try {
        (void)readRegularFile(root() / "missing");
        FAIL();
    } catch (const FileError& e) {
        EXPECT_TRUE(e.isNotFound());
        EXPECT_TRUE(isFileNotFound(e));
    }
    // Removing a file that is not there is an ordinary outcome told by the result, whereas reading
    // one throws.
    EXPECT_FALSE(removeFile(root() / "missing"));
    writeFile(root() / "there", "x");
    EXPECT_TRUE(removeFile(root() / "there"));
}

TEST_F(FilesTest, StampChangesWithContent) {
    const Path file = root() / "s";
    writeFile(file, "a");
    const auto first = stamp(file);
    ASSERT_TRUE(first);
    writeAtomically(file, "ab");
    const auto second = stamp(file);
    ASSERT_TRUE(second);
    // The stamp must differ once the content is replaced, even if both writes fall into the same
    // clock tick; here the size already goes from 1 to 2.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(second->size, 2);
    EXPECT_FALSE(stamp(root() / "none"));
}

TEST_F(FilesTest, StampOfAFarFutureTimeSaturatesInsteadOfOverflowing) {
    const Path file = root() / "future";
    writeFile(file, "a");
    // 3000-01-01: beyond what a signed 64-bit nanosecond count can hold.
    const struct timespec times[2] = {{32503680000, 0}, {32503680000, 5}};
    // Some file systems cannot store such a date, which says nothing about stamp().
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) GTEST_SKIP() << "no such times here";
    const auto stamped = stamp(file);
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->modifiedNs, std::numeric_limits<std::int64_t>::max());
}

TEST_F(FilesTest, LockPathsAndTilde) {
    EXPECT_EQ(lockPathReplacingExtension("/d/glossary.json"), Path("/d/glossary.lock"));
    // With no extension to replace, ".lock" is added.
    EXPECT_EQ(lockPathReplacingExtension("/d/store"), Path("/d/store.lock"));
    EXPECT_EQ(expandTilde("~/x"), (home() / "x").string());
    EXPECT_EQ(expandTilde("~"), home().string());
    EXPECT_EQ(expandTilde("/a/~b"), "/a/~b");
    // With no such user to look up, the text stays as it is, as does a tilde further inside a
    // path.
    EXPECT_EQ(expandTilde("~other/x"), "~other/x");
    // A tilde with a user name takes the folder from the password database, not from the sandbox's
    // home, hence the comparison with pw_dir.
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(expandTilde(std::string("~") + me->pw_name + "/x"), std::string(me->pw_dir) + "/x");
    EXPECT_EQ(expandTilde(std::string("~") + me->pw_name), std::string(me->pw_dir));
}

// Every variable that names a path is read one way: "~" expanded, made absolute.
TEST_F(FilesTest, PathVariablesExpandTheTildeAndBecomeAbsolute) {
    const std::string name = "VARN_TEST_PATH_VARIABLE";
    // The last case joins two rules: an unknown user's tilde is not expanded, so the text counts
    // as a relative path and goes below the current folder.
    const struct {
        std::optional<std::string> value;
        std::optional<Path> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"~", home()},
        {"~/k", home() / "k"},
        {"/abs/k", Path("/abs/k")},
        {"rel/k", std::filesystem::current_path() / "rel/k"},
        {"~no-such-user-here/k", std::filesystem::current_path() / "~no-such-user-here/k"},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv variable(name, c.value);
        EXPECT_EQ(pathVariable(name), c.expected) << c.value.value_or("(unset)");
    }
}

// The child takes the lock first and reports it through the pipe, so the parent is sure to ask for
// a lock that is held. The parent must then wait until the child has gone.
TEST_F(FilesTest, FileLockExcludesAnotherProcess) {
    const Path lockFile = root() / "x.lock";
    const Path marker = root() / "marker";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock lock = FileLock::exclusive(lockFile);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        // Gives the parent time to reach the lock while it is held. The marker is written after
        // the pause, so a parent that got in too early would find no marker.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        writeFile(marker, "child");
        // Leaves without running destructors or the test framework's clean-up, which would remove
        // the sandbox under the parent. The system releases the lock as the process ends.
        _exit(0);
    }
    char c;
    // Blocks until the child has written, which it does after taking the lock.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        FileLock lock = FileLock::exclusive(lockFile);
        // The child wrote its marker before releasing the lock.
        EXPECT_EQ(readFile(marker), "child");
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The mode goes to the file that is locked, not to what its path names after a swap.
TEST_F(FilesTest, FileLockSetsTheModeOfTheLockedFile) {
    const Path lockFile = root() / "x.lock";
    const Path swapped = root() / "other";
    writeFile(lockFile, "");
    ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
    FileLock lock = FileLock::exclusive(lockFile);
    // From here on the locked file and the file at its old path are two different ones, with the
    // same mode at first.
    std::filesystem::rename(lockFile, root() / "moved.lock");
    writeFile(swapped, "");
    ASSERT_EQ(::chmod(swapped.c_str(), 0644), 0);
    std::filesystem::rename(swapped, lockFile);
    // Has to work on the open descriptor: the moved file becomes 0600, while the newcomer at the
    // path stays 0644.
    ASSERT_TRUE(lock.restrictToOwner());
    struct stat st {};
    ASSERT_EQ(::stat((root() / "moved.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FilesTest, WholeFileReadsOnlyBoundedRegularFiles) {
    const Path plain = root() / "settings.json";
    writeFile(plain, "{\"a\":1}");
    EXPECT_EQ(readRegularFile(plain), "{\"a\":1}");

    // An ordinary open of a pipe for reading waits for a writer, so a careless reader would hang
    // here instead of failing.
    const Path fifo = root() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Path link = root() / "link.json";
    std::filesystem::create_symlink(plain, link);
    // The device never ends, so a reader has to turn it down by its kind and not wait for the end
    // of the data.
    const Path device = root() / "zero.json";
    std::filesystem::create_symlink("/dev/zero", device);
    const Path large = root() / "large.json";
    {
        UniqueFd fd(::open(large.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd);
        // Makes a file one byte over the limit without writing its content. The file below has
        // exactly the limit and must still be read.
        ASSERT_EQ(::ftruncate(fd.get(), kMaxWholeFileBytes + 1), 0);
    }
    const Path exact = root() / "exact.json";
    {
        UniqueFd fd(::open(exact.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), kMaxWholeFileBytes), 0);
    }
    EXPECT_EQ(readRegularFile(exact).size(), static_cast<std::size_t>(kMaxWholeFileBytes));
    EXPECT_EQ(readRegularFile(link), "{\"a\":1}");

    struct Case {
        Path path;
        FinalLink finalLink;
        int code;
    };
    // What is not a regular file gives EINVAL, also when reached through a link. A link to a good
    // file is read by default and gives ELOOP when the caller refuses links.
    for (const Case& c :
         {Case{root() / "missing.json", FinalLink::follow, ENOENT},
          Case{fifo, FinalLink::follow, EINVAL}, Case{root(), FinalLink::follow, EINVAL},
          Case{device, FinalLink::follow, EINVAL}, Case{large, FinalLink::follow, EFBIG},
          Case{link, FinalLink::refuse, ELOOP}}) {
        try {
            (void)readRegularFile(c.path, c.finalLink);
            ADD_FAILURE() << c.path;
        } catch (const FileError& e) {
            EXPECT_EQ(e.code(), c.code) << c.path;
        }
    }
}

// What a sealed memory file holds is what it was given, for every reader, for good; and the
// digest of an open file is of what that file holds, whatever its name names later.
TEST_F(FilesTest, SealedMemoryFilesHoldTheirBytesForGood) {
    const Path file = root() / "clip.mp4";
    writeFile(file, "Video");
    const UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    // Puts the read position into the middle of "Video". A copy made from there would hold just
    // "eo"; it has to start at the beginning.
    ASSERT_EQ(::lseek(opened.get(), 3, SEEK_SET), 3);
    const UniqueFd copy = sealedMemoryCopy("clip.mp4", opened.get());
    const UniqueFd given = sealedMemoryFile("manifest.json", "{}");
    // Rewrites the source after copying: the sealed copy must keep the old text, while the open
    // source file shows the new one.
    writeFile(file, "Anderes Video");

    EXPECT_EQ(readFile(descriptorPath(copy.get())), "Video");
    EXPECT_EQ(readRegularFile(descriptorPath(given.get())), "{}");
    for (const int fd : {copy.get(), given.get()}) {
        EXPECT_EQ(::write(fd, "x", 1), -1);
        // Neither writing nor shortening may work, even through the descriptor that the maker
        // itself got back.
        EXPECT_NE(::ftruncate(fd, 0), 0);
    }
    EXPECT_EQ(crypto::sha256HexOfOpenFile(copy.get()), hexLower(crypto::sha256("Video")));
    EXPECT_EQ(crypto::sha256HexOfOpenFile(opened.get()), crypto::sha256Hex(file));

    // A folder opens but has no bytes to read: copying it throws, and its digest is empty.
    const UniqueFd folder(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_THROW((void)sealedMemoryCopy("folder", folder.get()), FileError);
    EXPECT_EQ(crypto::sha256HexOfOpenFile(folder.get()), std::nullopt);
}

}  // namespace
}  // namespace varn::files
