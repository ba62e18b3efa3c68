// A monotonic clock for tests: time moves only when told. sleepFor() (a poll) moves time on by
// itself and calls an optional hook after each pause; waitUntil() blocks until advance() reaches
// the deadline or the stop token is requested. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>

#include "varn/platform/MonotonicClock.h"

namespace varn {

class ManualMonotonicClock final : public MonotonicClock {
public:
    double nowMs() const override {
        std::lock_guard guard(mutex_);
        return now_;
    }

    void sleepFor(double ms) const override {
        std::function<void(std::size_t)> hook;
        std::size_t count = 0;
        {
            std::lock_guard guard(mutex_);
            if (ms > 0) now_ += ms;
            count = ++sleeps_;
            hook = onSleep_;
        }
        changed_.notify_all();
        if (hook) hook(count);
    }

    void waitUntil(double deadlineMs, std::stop_token stop) const override {
        std::unique_lock guard(mutex_);
        ++waiters_;
        changed_.notify_all();
        changed_.wait(guard, stop, [&] { return now_ >= deadlineMs; });
        --waiters_;
    }

    void advance(double ms) {
        {
            std::lock_guard guard(mutex_);
            now_ += ms;
        }
        changed_.notify_all();
    }
    // Blocks until `count` threads wait in waitUntil().
    void awaitWaiters(std::size_t count) const {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return waiters_ >= count; });
    }
    std::size_t sleeps() const {
        std::lock_guard guard(mutex_);
        return sleeps_;
    }
    // Called (outside the clock's lock) after every poll pause with the number of pauses so far.
    void onSleep(std::function<void(std::size_t)> hook) {
        std::lock_guard guard(mutex_);
        onSleep_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    mutable double now_ = 1000.0;
    mutable std::size_t sleeps_ = 0;
    mutable std::size_t waiters_ = 0;
    std::function<void(std::size_t)> onSleep_;
};

}  // namespace varn
