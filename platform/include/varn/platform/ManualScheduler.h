// A queue scheduler for tests: nothing runs on its own. The test moves virtual time with
// advance() (or runs what is due with runUntilIdle()), and the due work of every queue made
// with this scheduler runs on the calling thread, in order of due time and then of submission,
// with now() moved to each task's due time. So 0.5 s retries and 1 s timer ticks are tested
// without sleeping. `sync` on one of its queues runs that queue's due work and then the block
// on the calling thread. Drive it from one thread at a time; its bookkeeping is locked.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "varn/platform/QueueScheduler.h"

namespace varn {

class ManualScheduler final : public QueueScheduler {
public:
    explicit ManualScheduler(double start = 0);
    static std::shared_ptr<ManualScheduler> make(double start = 0) {
        return std::make_shared<ManualScheduler>(start);
    }

    double now() const override;

    // Runs every task due up to now() + seconds, then leaves now() there. A negative or
    // non-finite step runs only what is due now.
    void advance(double seconds);
    // Runs what is due now, including work those tasks queue for now.
    void runUntilIdle() { advance(0); }
    // Tasks and timer firings waiting, due or not, across the scheduler's queues.
    std::size_t pending() const;
    // The due time of the earliest waiting task; no value when nothing waits.
    std::optional<double> nextDeadline() const;

    void runDetached(std::string label, std::function<void()> work) override;

private:
    void attach(const std::shared_ptr<detail::QueueCore>& core) override;
    void wake(detail::QueueCore& core) override;
    void runSync(detail::QueueCore& core, const std::function<void()>& work) override;
    void detach(detail::QueueCore& core) override;

    // Runs the earliest task due by `limit`; false when none is.
    bool runNext(double limit, detail::QueueCore* only);
    std::vector<std::shared_ptr<detail::QueueCore>> liveQueues() const;

    mutable std::mutex mutex_;
    double now_;
    std::vector<std::weak_ptr<detail::QueueCore>> queues_;
    // Where detached work waits: one queue, as everything here runs on the driving thread anyway.
    std::shared_ptr<detail::QueueCore> detached_;
};

}  // namespace varn
