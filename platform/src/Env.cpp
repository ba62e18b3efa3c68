/*
 * Provides clocks, scheduling and file access, either from the system or under the caller's
 * control. FileSystem does the real work, mostly by forwarding to the files helpers.
 * ScriptedFileSystem runs a hook before and after each of those operations, and shares a
 * mutex-guarded state with its change queues to script their behaviour. ManualEnv moves its wall
 * clock, monotonic clock and scheduler together, from one deadline to the next.
 */
#include "varn/platform/Env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "InotifyQueue.h"
#include "ScriptedChangeQueue.h"
#include "varn/platform/ManualEnv.h"

namespace varn {

namespace {

class SystemEnv final : public Env {
public:
    const Clock& wallClock() const override { return Clock::system(); }
    const MonotonicClock& monotonicClock() const override { return MonotonicClock::system(); }
    const std::shared_ptr<QueueScheduler>& scheduler() const override { return scheduler_; }
    const FileSystem& fileSystem() const override { return FileSystem::system(); }

private:
    // Kept as a member because scheduler() returns a reference, which needs a shared_ptr that
    // outlives the call.
    std::shared_ptr<QueueScheduler> scheduler_ = QueueScheduler::system();
};

class SystemFileSystem final : public FileSystem {};

}  // namespace

Env& Env::system() {
    // Never destroyed: detached work may still read it while the process exits.
    static auto* const env = new SystemEnv();
    return *env;
}

std::shared_ptr<ManualEnv> Env::manual() {
    return std::make_shared<ManualEnv>();
}

// FileSystem

std::string FileSystem::readRegularFile(const Path& path, files::FinalLink finalLink) const {
    return files::readRegularFile(path, finalLink);
}

void FileSystem::writeAtomically(const Path& destination, std::string_view data,
                                 const files::AtomicWriteOptions& options) const {
    files::writeAtomically(destination, data, options);
}

// O_EXCL makes the call fail when anything already has this name, a symbolic link included. The
// file has its final name from the start, so others can see it before it is fully written.
void FileSystem::createFile(const Path& path, std::string_view data, mode_t mode) const {
    files::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) throw FileError(errno, path, "open");
    if (!files::writeAll(fd.get(), data.data(), data.size()) || ::fsync(fd.get()) != 0) {
        // Saved first because unlink may change errno. Removing the path is right here, since
        // O_EXCL proved that this call created it.
        const int error = errno;
        ::unlink(path.c_str());
        throw FileError(error, path, "write");
    }
}

void FileSystem::renameNoReplace(const Path& from, const Path& to) const {
    files::renameNoReplace(from, to);
}

std::unique_ptr<ChangeQueue> FileSystem::changeQueue() const {
    return InotifyQueue::open();
}

const FileSystem& FileSystem::system() {
    static const SystemFileSystem fileSystem;
    return fileSystem;
}

// ScriptedFileSystem

void ScriptedFileSystem::before(Hook hook) {
    // There is one hook on each side, so setting one replaces the one before it.
    std::lock_guard lock(mutex_);
    before_ = std::move(hook);
}

void ScriptedFileSystem::after(Hook hook) {
    std::lock_guard lock(mutex_);
    after_ = std::move(hook);
}

// Uses the single `before` slot, so a second failOn replaces the first. It compares only the last
// path component, in whatever directory, and throws before the real operation starts.
void ScriptedFileSystem::failOn(FileCall call, std::string fileName, int error) {
    before([call, fileName = std::move(fileName), error](FileCall made, const Path& path) {
        if (made == call && path.filename() == fileName) throw FileError(error, path, "scripted");
    });
}

void ScriptedFileSystem::reset() {
    {
        std::lock_guard lock(mutex_);
        before_ = nullptr;
        after_ = nullptr;
    }
    // Taken after the hooks' lock has been released, so the two mutexes are not held together. The
    // overflow count is left as it is.
    std::lock_guard lock(changes_->mutex);
    changes_->watchLimit.reset();
    changes_->eventless = false;
}

void ScriptedFileSystem::overflowChangeQueues() {
    std::lock_guard lock(changes_->mutex);
    ++changes_->overflows;
}

void ScriptedFileSystem::limitWatches(std::size_t watches) {
    std::lock_guard lock(changes_->mutex);
    changes_->watchLimit = watches;
}

void ScriptedFileSystem::withoutChangeEvents() {
    std::lock_guard lock(changes_->mutex);
    changes_->eventless = true;
}

std::unique_ptr<ChangeQueue> ScriptedFileSystem::changeQueue() const {
    auto real = InotifyQueue::open();
    // Without a real queue there is nothing to wrap, so the caller gets null here too.
    if (!real) return nullptr;
    return std::make_unique<ScriptedChangeQueue>(std::move(real), changes_);
}

// The hook is copied under the lock but called outside it. It can therefore use this file system
// or replace the hooks itself without deadlocking on `mutex_`.
void ScriptedFileSystem::runBefore(FileCall call, const Path& path) const {
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        hook = before_;
    }
    if (hook) hook(call, path);
}

void ScriptedFileSystem::runAfter(FileCall call, const Path& path) const {
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        hook = after_;
    }
    if (hook) hook(call, path);
}

std::string ScriptedFileSystem::readRegularFile(const Path& path,
                                                files::FinalLink finalLink) const {
    // An exception from the hook skips the read, and one from the read skips the second hook, so
    // runAfter follows success only.
    runBefore(FileCall::read, path);
    std::string bytes = FileSystem::readRegularFile(path, finalLink);
    runAfter(FileCall::read, path);
    return bytes;
}

void ScriptedFileSystem::writeAtomically(const Path& destination, std::string_view data,
                                         const files::AtomicWriteOptions& options) const {
    runBefore(FileCall::write, destination);
    FileSystem::writeAtomically(destination, data, options);
    runAfter(FileCall::write, destination);
}

void ScriptedFileSystem::createFile(const Path& path, std::string_view data, mode_t mode) const {
    runBefore(FileCall::create, path);
    FileSystem::createFile(path, data, mode);
    runAfter(FileCall::create, path);
}

void ScriptedFileSystem::renameNoReplace(const Path& from, const Path& to) const {
    // Hooks see the source path, so failOn for a rename must name the old file name.
    runBefore(FileCall::rename, from);
    FileSystem::renameNoReplace(from, to);
    runAfter(FileCall::rename, from);
}

// ManualEnv

ManualEnv::ManualEnv(Timestamp wallStart)
    : wall_(wallStart), manual_(ManualScheduler::make()), queues_(manual_) {}

// The clocks move first, so work the scheduler runs sees the new time. monotonic_ counts in
// thousandths: 1.5 seconds advance it by 1500. With 0 the clocks stay put, but the scheduler is
// still called.
void ManualEnv::step(double seconds) {
    if (seconds > 0) {
        wall_.advance(seconds);
        monotonic_.advance(seconds * 1000.0);
    }
    manual_->advance(seconds);
}

// Stops at each deadline so that work runs with the clocks at its own due time. From 10,
// advance(5) with a deadline at 12 steps by 2 and then by 3. The next deadline is asked for anew
// each round, so work scheduled along the way is included. A negative or non-finite argument
// leaves the target at the present.
void ManualEnv::advance(double seconds) {
    const double target = manual_->now() + (std::isfinite(seconds) && seconds > 0 ? seconds : 0);
    while (const auto due = manual_->nextDeadline()) {
        if (*due > target) break;
        // A deadline already past would give a negative step, so it becomes 0.
        step(std::max(0.0, *due - manual_->now()));
    }
    step(std::max(0.0, target - manual_->now()));
}

}  // namespace varn
