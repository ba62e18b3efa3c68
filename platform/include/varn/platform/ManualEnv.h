// The environment of a test (Env::manual()): wall clock, monotonic clock and queue scheduler on
// one virtual time line that moves only with advance(), and file calls with the test's hooks.
// advance() runs queue work at its due time with both clocks moved to that time first, so a
// retry 30 s after a failure sees the wall clock 30 s later. Drive it from one thread at a time.
#pragma once

#include <memory>

#include "varn/platform/Env.h"
#include "varn/platform/ManualMonotonicClock.h"
#include "varn/platform/ManualScheduler.h"
#include "varn/platform/ScriptedFileSystem.h"

namespace varn {

class ManualEnv final : public Env {
public:
    // The wall clock starts at `wallStart` (seconds since 1970).
    explicit ManualEnv(Timestamp wallStart = 1'700'000'000.0);

    const Clock& wallClock() const override { return wall_; }
    const MonotonicClock& monotonicClock() const override { return monotonic_; }
    const std::shared_ptr<QueueScheduler>& scheduler() const override { return queues_; }
    const FileSystem& fileSystem() const override { return files_; }

    ManualClock& wall() { return wall_; }
    ManualMonotonicClock& monotonic() { return monotonic_; }
    ManualScheduler& queues() { return *manual_; }
    ScriptedFileSystem& files() { return files_; }

    // Moves every time line `seconds` on, running queue work as it falls due.
    void advance(double seconds);
    // Runs the work that is due now, and the work it makes due now.
    void runUntilIdle() { advance(0); }

private:
    // Moves the two clocks by `seconds` and the scheduler to the same point, running its due work.
    void step(double seconds);

    ManualClock wall_;
    ManualMonotonicClock monotonic_;
    std::shared_ptr<ManualScheduler> manual_;
    std::shared_ptr<QueueScheduler> queues_;
    ScriptedFileSystem files_;
};

}  // namespace varn
