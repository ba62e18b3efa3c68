/*
 * Turns a test step that hangs or eats memory into a named failure. The constructor starts a
 * watcher thread and the destructor wakes and joins it; in between the watcher polls this
 * process's memory and the clock, and ends the whole process at the first limit passed. The flag
 * done_ is shared under the mutex.
 */
#include "varn/testing/RunawayGuard.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace varn::testing {

namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

// Resident bytes of this process, from /proc/self/statm; 0 when it cannot be read.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void fail(const std::string& what, const char* why) {
    std::fprintf(stderr, "FAILED %s: %s\n", what.c_str(), why);
    std::fflush(stderr);
    // Ends the process from the watcher thread without running static destructors or atexit
    // handlers, which could wait for the stuck thread.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

RunawayGuard::RunawayGuard(std::string what) : what_(std::move(what)) {
    // The baseline is read here, on the constructing thread, so growth counts from before the
    // guarded work begins.
    watcher_ = std::thread([this, baseline = residentBytes()] { watch(baseline); });
}

RunawayGuard::~RunawayGuard() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    stopped_.notify_one();
    watcher_.join();
}

void RunawayGuard::watch(std::int64_t baseline) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::unique_lock lock(mutex_);
    // Testing done_ in the predicate means a notification sent before the wait begins is not lost.
    while (!stopped_.wait_for(lock, kPollInterval, [this] { return done_; })) {
        if (residentBytes() - baseline > kMaxGrowthBytes) fail(what_, "reads without end");
        if (std::chrono::steady_clock::now() > deadline) fail(what_, "did not return");
    }
}

}  // namespace varn::testing
