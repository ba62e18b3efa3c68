#include "varn/platform/MonotonicClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "varn/platform/HostClock.h"

namespace varn {

namespace {

// The longest single wait handed to the standard library; longer waits are made of several, so
// no duration conversion can overflow whatever deadline a caller passes.
constexpr double kLongestWaitMs = 86'400'000.0;

std::chrono::nanoseconds toDuration(double ms) {
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::clamp(ms, 0.0, kLongestWaitMs) * 1e6));
}

class SystemMonotonicClock final : public MonotonicClock {
public:
    double nowMs() const override { return static_cast<double>(HostClock::now()) / 1e6; }

    void sleepFor(double ms) const override {
        if (!(ms > 0.0)) return;
        std::this_thread::sleep_for(toDuration(ms));
    }

    void waitUntil(double deadlineMs, std::stop_token stop) const override {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            const double left = deadlineMs - nowMs();
            if (!(left > 0.0)) return;
            // Only a stop request ends the wait early: the predicate never holds by itself.
            wake.wait_for(lock, stop, toDuration(left), [] { return false; });
        }
    }
};

}  // namespace

const MonotonicClock& MonotonicClock::system() {
    // Never destroyed, like the system Env that hands it out: threads that outlive main (the
    // sound server's main loop among them) may still read it while the process exits.
    static const auto* const clock = new SystemMonotonicClock();
    return *clock;
}

}  // namespace varn
