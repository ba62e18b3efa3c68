// The monotonic time line that the model slot, the deadline race, the chunked polish and the
// model load gate wait on: deadlines, grace times and budgets must not move when the wall clock
// is set, so none of them reads the wall clock. `system()` counts on CLOCK_MONOTONIC and really
// sleeps; tests pass a clock of their own so that nothing sleeps for real.
// Implementations are thread-safe: one clock serves every thread at once.
#pragma once

#include <stop_token>

namespace varn {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;

    // Milliseconds since an arbitrary start; never decreases.
    virtual double nowMs() const = 0;
    // A plain pause of `ms` milliseconds (polling); returns at once for `ms` ≤ 0.
    virtual void sleepFor(double ms) const = 0;
    // Waits until nowMs() reaches `deadlineMs` or `stop` is requested, whichever comes first.
    virtual void waitUntil(double deadlineMs, std::stop_token stop) const = 0;

    // The process-wide clock over CLOCK_MONOTONIC.
    static const MonotonicClock& system();
};

}  // namespace varn
