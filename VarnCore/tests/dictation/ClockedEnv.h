// An environment whose waits count on a clock of the test's while its detached work runs on
// real threads: the operations the deadline race and the model load gate start must run while
// the test's thread waits on the manual clock. Wall clock and files are the machine's.
#pragma once

#include <memory>

#include "varn/platform/Env.h"

namespace varn::testing {

class ClockedEnv final : public Env {
public:
    explicit ClockedEnv(const MonotonicClock& clock) : clock_(clock) {}

    const Clock& wallClock() const override { return Clock::system(); }
    const MonotonicClock& monotonicClock() const override { return clock_; }
    const std::shared_ptr<QueueScheduler>& scheduler() const override { return scheduler_; }
    const FileSystem& fileSystem() const override { return FileSystem::system(); }

private:
    const MonotonicClock& clock_;
    std::shared_ptr<QueueScheduler> scheduler_ = QueueScheduler::system();
};

}  // namespace varn::testing
