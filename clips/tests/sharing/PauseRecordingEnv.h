// The environment of the upload tests: its monotonic clock never really waits. Each wait of
// the code under test is recorded in seconds and moves the clock on to its deadline at once,
// then the test's hook runs (to request the stop the wait was given, say). Queue work runs on
// real threads, since an upload blocks its caller while its helper queues read and hash; wall
// clock and files are the machine's. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "varn/platform/Env.h"

namespace varn::testing {

class PauseRecordingEnv final : public Env {
public:
    const Clock& wallClock() const override { return Clock::system(); }
    const MonotonicClock& monotonicClock() const override { return clock_; }
    const std::shared_ptr<QueueScheduler>& scheduler() const override { return scheduler_; }
    const FileSystem& fileSystem() const override { return FileSystem::system(); }

    // The waits so far, in seconds, in the order they began.
    std::vector<double> pauses() const { return clock_.pauses(); }
    void clearPauses() { clock_.clear(); }
    // Runs after every wait, on the waiting thread.
    void onPause(std::function<void()> hook) { clock_.onPause(std::move(hook)); }

private:
    class PauseClock final : public MonotonicClock {
    public:
        double nowMs() const override {
            const std::lock_guard guard(mutex_);
            return now_;
        }
        void sleepFor(double ms) const override { record(ms); }
        void waitUntil(double deadlineMs, std::stop_token) const override {
            record(deadlineMs - nowMs());
        }

        std::vector<double> pauses() const {
            const std::lock_guard guard(mutex_);
            return pauses_;
        }
        void clear() {
            const std::lock_guard guard(mutex_);
            pauses_.clear();
        }
        void onPause(std::function<void()> hook) {
            const std::lock_guard guard(mutex_);
            hook_ = std::move(hook);
        }

    private:
        void record(double ms) const {
            std::function<void()> hook;
            {
                const std::lock_guard guard(mutex_);
                pauses_.push_back(ms / kMillisecondsPerSecond);
                if (ms > 0) now_ += ms;
                hook = hook_;
            }
            if (hook) hook();
        }

        static constexpr double kMillisecondsPerSecond = 1000;
        mutable std::mutex mutex_;
        mutable double now_ = 1000.0;
        mutable std::vector<double> pauses_;
        std::function<void()> hook_;
    };

    PauseClock clock_;
    std::shared_ptr<QueueScheduler> scheduler_ = QueueScheduler::system();
};

}  // namespace varn::testing
