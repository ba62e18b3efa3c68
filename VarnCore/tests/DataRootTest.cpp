/*
 * Checks how the data root is found and judged, which meeting IDs are accepted, and how the
 * store's file lock behaves on disk and between processes. The file tests work in a sandbox whose
 * data root does not exist at first, so they can also show what gets created and what does not.
 * The last test forks a real second process, with a pipe fixing the order in which the two ask for
 * the lock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "varn/core/MeetingID.h"
#include "varn/core/StoreFileLock.h"
#include "varn/core/VarnHome.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class DataRootTest : public testing::SandboxTest {};

TEST_F(DataRootTest, VarnHomeFollowsTheEnvironment) {
    EXPECT_EQ(VarnHome::url(), dataRoot());
    {
        testing::ScopedEnv env("ORVANTA_HOME", "~/data");
        EXPECT_EQ(VarnHome::url(), home() / "data");
    }
    {
        // An empty variable counts as unset: this block and the next expect the same default
        // folder.
        testing::ScopedEnv env("ORVANTA_HOME", "");
        EXPECT_EQ(VarnHome::url(), home() / "Library/Application Support/Orvanta");
    }
    {
        testing::ScopedEnv env("ORVANTA_HOME", std::nullopt);
        EXPECT_EQ(VarnHome::url(), home() / "Library/Application Support/Orvanta");
    }
    {
        // A relative value is resolved against the working directory, so the result is absolute.
        testing::ScopedEnv env("ORVANTA_HOME", "rel");
        EXPECT_EQ(VarnHome::url(), std::filesystem::current_path() / "rel");
    }
    EXPECT_FALSE(std::filesystem::exists(dataRoot()));  // nothing is created
}

TEST_F(DataRootTest, ProblemsOfTheDataRoot) {
    using Problem = VarnHome::Problem;
    EXPECT_EQ(VarnHome::problem(dataRoot()), Problem::missing);
    testing::writeFile(root() / "file", "x");
    EXPECT_EQ(VarnHome::problem(root() / "file"), Problem::notAFolder);
    // A path below a regular file cannot exist, and it is reported as missing rather than as
    // notAFolder.
    EXPECT_EQ(VarnHome::problem(root() / "file" / "below"), Problem::missing);
    // The link points to itself, so resolving it fails with an error other than "not found"; that
    // has to come out as unreadable, not missing.
    std::filesystem::create_directory_symlink(root() / "loop", root() / "loop");
    EXPECT_EQ(VarnHome::problem(root() / "loop"), Problem::unreadable);
    std::filesystem::create_directories(dataRoot());
    EXPECT_EQ(VarnHome::problem(dataRoot()), std::nullopt);
    std::filesystem::create_directory_symlink(dataRoot(), root() / "link");
    EXPECT_EQ(VarnHome::problem(root() / "link"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(root() / "file" / "below"));
}

TEST(MeetingID, Safety) {
    // The first two rows pin the length limit at 128. The last row passes its length explicitly,
    // since a plain literal would end at the NUL and test only "a".
    struct Case {
        std::string id;
        bool safe;
    } cases[] = {
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"Ab-9_x", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a b", false},
        {"\xC3\xA9", false},
        {"a\xCC\x81", false},
        {"\xD9\xA3", false},
        {"a\r\n", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingID::isSafe(c.id), c.safe) << c.id;
}

TEST_F(DataRootTest, StoreFileLockCreatesAndKeepsTheLockFile) {
    // The folder "data" does not exist yet, so taking the lock has to create it. The lock file
    // sits beside the store, with .lock in place of .json.
    const auto glossary = dataRoot() / "data" / "glossary.json";
    const int value = StoreFileLock::withExclusiveLock(glossary, [] { return 42; });
    EXPECT_EQ(value, 42);
    const auto lock = dataRoot() / "data" / "glossary.lock";
    struct stat st {};
    // lstat does not follow links, so the check below proves that the lock itself is a regular
    // file.
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_THROW(StoreFileLock::withExclusiveLock(glossary, []() -> int { throw Error("body"); }),
                 Error);
    // The lock was released despite the body's failure.
    EXPECT_EQ(StoreFileLock::withExclusiveLock(glossary, [] { return 1; }), 1);
}

TEST_F(DataRootTest, StoreFileLockRefusesASymlinkedLockFile) {
    std::filesystem::create_directories(root() / "d");
    // The link dangles on purpose: an open that followed it with creation allowed would create
    // "elsewhere", which the last check rules out.
    ASSERT_EQ(::symlink((root() / "elsewhere").c_str(), (root() / "d" / "s.lock").c_str()), 0);
    EXPECT_THROW(StoreFileLock::withExclusiveLock(root() / "d" / "s.json", [] { return 0; }),
                 FileError);
    EXPECT_FALSE(std::filesystem::exists(root() / "elsewhere"));
}

TEST_F(DataRootTest, SecondProcessWaitsForTheFirstBody) {
    const auto store = root() / "store.json";
    const auto log = root() / "order";
    int locked[2];
    ASSERT_EQ(::pipe(locked), 0);
    // Fork before locking: a child that inherited the locked descriptor would hold the lock too.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        // Blocks until the parent's byte arrives. The parent writes it inside its locked body, so
        // the child asks for the lock only once it is taken.
        if (::read(locked[0], &c, 1) != 1) _exit(2);
        StoreFileLock::withExclusiveLock(store, [&] {
            testing::writeFile(log, testing::readFile(log) + "child");
            return 0;
        });
        // _exit ends the child at once, so it neither runs the remaining tests nor the parent's
        // exit handlers.
        _exit(0);
    }
    StoreFileLock::withExclusiveLock(store, [&] {
        char c = 1;
        EXPECT_EQ(::write(locked[1], &c, 1), 1);
        // Gives the child time to reach the lock. If the lock did not hold it back, it would read
        // the log before "parent," is written and the final text would differ.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        testing::writeFile(log, "parent,");
        return 0;
    });
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 2 would mean that the child never received its byte.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testing::readFile(log), "parent,child");
    ::close(locked[0]);
    ::close(locked[1]);
}

}  // namespace
}  // namespace varn
