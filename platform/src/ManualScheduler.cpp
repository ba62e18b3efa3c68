/*
 * Runs queued work on the calling thread against a clock that moves only when told to. The
 * scheduler holds its queues weakly, apart from its own detached one, and runNext() picks the
 * earliest item among those still alive. advance(), runSync() and detach() all drain through it,
 * differing in the time limit and in whether one queue or all are considered.
 */
#include "varn/platform/ManualScheduler.h"

#include <cmath>

#include "QueueCore.h"

namespace varn {

using detail::QueueCore;

ManualScheduler::ManualScheduler(double start)
    : now_(start), detached_(std::make_shared<QueueCore>("detached", nullptr, *this, false)) {
    queues_.push_back(detached_);
}

void ManualScheduler::runDetached(std::string label, std::function<void()> work) {
    // The label names a thread on the system scheduler; here the work runs on the test's.
    (void)label;
    detached_->add(now(), detail::QueueItem{std::move(work), {}});
}

double ManualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<std::shared_ptr<QueueCore>> ManualScheduler::liveQueues() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<QueueCore>> live;
    for (const auto& weak : queues_) {
        if (auto core = weak.lock()) live.push_back(std::move(core));
    }
    return live;
}

// Compares the first key of each queue, one queue lock at a time, and returns false once nothing
// is due by the limit.
bool ManualScheduler::runNext(double limit, QueueCore* only) {
    std::shared_ptr<QueueCore> chosen;
    std::optional<detail::QueueKey> earliest;
    for (const auto& core : liveQueues()) {
        if (only && core.get() != only) continue;
        std::lock_guard lock(core->mutex);
        const auto first = core->firstKeyLocked();
        if (first && first->first <= limit && (!earliest || *first < *earliest)) {
            earliest = first;
            chosen = core;
        }
    }
    if (!chosen) return false;
    std::optional<std::pair<detail::QueueKey, detail::QueueItem>> due;
    {
        // The queue was unlocked after the choice, so the take can come back empty. Both locks are
        // released again before the work runs, which lets it read the clock or add more work.
        std::lock_guard lock(chosen->mutex);
        due = chosen->takeDueLocked(limit);
    }
    if (!due) return false;
    {
        std::lock_guard lock(mutex_);
        // An overdue item runs at the present time; the clock never goes back.
        if (due->first.first > now_) now_ = due->first.first;
    }
    chosen->run(due->first, std::move(due->second));
    return true;
}

void ManualScheduler::advance(double seconds) {
    // From 10, advance(5) runs an item due at 12 with the clock at 12, leaves one due at 20 and
    // ends at 15. Negative, NaN or infinite seconds count as 0.
    const double target = now() + (std::isfinite(seconds) && seconds > 0 ? seconds : 0);
    while (runNext(target, nullptr)) {
    }
    std::lock_guard lock(mutex_);
    if (target > now_) now_ = target;
}

std::size_t ManualScheduler::pending() const {
    std::size_t count = 0;
    for (const auto& core : liveQueues())
        count += core->pendingCount();
    return count;
}

std::optional<double> ManualScheduler::nextDeadline() const {
    std::optional<double> earliest;
    for (const auto& core : liveQueues()) {
        std::lock_guard lock(core->mutex);
        if (const auto first = core->firstKeyLocked();
            first && (!earliest || first->first < *earliest))
            earliest = first->first;
    }
    return earliest;
}

void ManualScheduler::attach(const std::shared_ptr<QueueCore>& core) {
    std::lock_guard lock(mutex_);
    std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
    queues_.push_back(core);
}

// Nothing to wake: no thread waits here, work runs only inside a draining call.
void ManualScheduler::wake(QueueCore&) {}

void ManualScheduler::runSync(QueueCore& core, const std::function<void()>& work) {
    // Work already due on this queue goes first, to keep its order. A caller that is itself on the
    // queue skips this and runs nested inside the current item.
    if (detail::currentQueue() != &core) {
        const double limit = now();
        while (runNext(limit, &core)) {
        }
    }
    detail::CurrentQueueScope scope(&core);
    work();
}

void ManualScheduler::detach(QueueCore& core) {
    core.close(now());
    if (detail::currentQueue() != &core) {
        const double limit = now();
        while (runNext(limit, &core)) {
        }
    }
    std::lock_guard lock(mutex_);
    std::erase_if(queues_, [&core](const auto& weak) {
        const auto live = weak.lock();
        return !live || live.get() == &core;
    });
}

}  // namespace varn
