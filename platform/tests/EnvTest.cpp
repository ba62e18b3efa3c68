/*
 * Checks the environment that code gets its clocks, scheduler and files from, in its manual and
 * its system form. In the manual one, time stands still and queued work waits until the test calls
 * advance() or runUntilIdle(), which then run the work that is due. Its file system does real work
 * in a sandbox, but a script can make a call fail or act right after one. The system form is tried
 * with a real thread.
 */
#include "varn/platform/Env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "varn/platform/Log.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/SerialQueue.h"
#include "varn/testing/FailureOf.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

TEST(ManualEnv, MovesBothClocksToEachTaskBeforeItRuns) {
    auto env = Env::manual();
    const Timestamp wallStart = env->wallClock().now();
    const double monoStart = env->monotonicClock().nowMs();
    SerialQueue queue("test.retry", env->scheduler());
    std::vector<std::pair<double, double>> seen;
    const auto note = [&] {
        // The wall clock counts in seconds and the monotonic one in milliseconds, so the same
        // moment reads as 10 and 10'000.
        seen.emplace_back(env->wallClock().now() - wallStart,
                          env->monotonicClock().nowMs() - monoStart);
    };
    // The later task is queued first, so the order seen below comes from the due times.
    queue.asyncAfter(30, note);
    queue.asyncAfter(10, note);
    env->advance(5);
    EXPECT_TRUE(seen.empty());
    // Moves from 5 to 65 seconds. The tasks due at 10 and 30 run on the way and see their own
    // times; afterwards the clocks go on to the full 65.
    env->advance(60);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(10.0, 10'000.0));
    EXPECT_EQ(seen[1], std::make_pair(30.0, 30'000.0));
    EXPECT_DOUBLE_EQ(env->wallClock().now() - wallStart, 65);
    EXPECT_DOUBLE_EQ(env->monotonicClock().nowMs() - monoStart, 65'000);
}

TEST(ManualEnv, RunsDetachedWorkOnlyWhenDriven) {
    auto env = Env::manual();
    int runs = 0;
    env->scheduler()->runDetached("test.detached", [&] { ++runs; });
    // An exception from detached work has no caller to reach: it must end up as one log line and
    // must not break out of runUntilIdle().
    env->scheduler()->runDetached("test.detached", [] { throw std::runtime_error("kaputt"); });
    EXPECT_EQ(runs, 0);
    log::Capture capture;
    env->runUntilIdle();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("kaputt"), std::string::npos);
}

TEST(ScriptedFileSystem, FailsAndChangesFilesAroundTheRealCalls) {
    testing::TempDir sandbox;
    auto env = Env::manual();
    const FileSystem& fs = env->fileSystem();
    const auto file = sandbox.path() / "glossary.json";

    // The script picks the call by kind and file name. The writer has to pass the error code on
    // and leave no file behind.
    env->files().failOn(FileCall::write, "glossary.json", ENOSPC);
    const auto failure = testing::failureOf<FileError>([&] { fs.writeAtomically(file, "{}"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ENOSPC);
    EXPECT_FALSE(std::filesystem::exists(file));

    env->files().reset();
    fs.writeAtomically(file, "{}");
    // The hook runs once the read has its bytes, so the caller still gets "{}" while the disk
    // already holds "[]". It writes through the plain files functions, past the scripted file
    // system.
    env->files().after([&](FileCall call, const files::Path& path) {
        if (call == FileCall::read) files::writeAtomically(path, "[]");
    });
    EXPECT_EQ(fs.readRegularFile(file), "{}");
    EXPECT_EQ(files::readRegularFile(file), "[]");

    const auto fresh = sandbox.path() / "note.json";
    fs.createFile(fresh, "x", files::kPrivateFileMode);
    // createFile does not replace: a second call for the same path fails.
    EXPECT_EQ(testing::codeOf<FileError>([&] { fs.createFile(fresh, "y", 0600); }), EEXIST);
}

TEST(SystemEnv, RunsDetachedWorkOnAThreadOfItsOwn) {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    Env::system().scheduler()->runDetached("test.detached", [&] {
        std::lock_guard lock(mutex);
        ran = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate also covers a thread that finished before the wait began; its notification
    // would otherwise be missed.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return ran; }));
}

}  // namespace
}  // namespace varn
