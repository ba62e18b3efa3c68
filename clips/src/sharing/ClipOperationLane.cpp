/*
 * Keeps a queue of jobs per key, in which a Turn holds its place from construction to destruction
 * and the front job may run. Empty queues are erased, so a key present in tails_ means busy.
 */
#include "ClipOperationLane.h"

#include <algorithm>

namespace varn {

ClipOperationLane& ClipOperationLane::shared() {
    static ClipOperationLane lane;
    return lane;
}

ClipOperationLane::Turn::Turn(ClipOperationLane& lane, const std::string& key,
                              Cancellation cancellation)
    : lane(lane), key(key), job(std::make_shared<Job>()) {
    const std::lock_guard guard(lane.mutex_);
    lane.tails_[key].push_back(job);
    // Replaces an older call's entry, so cancelRunning() reaches the newest one.
    if (cancellation == Cancellation::cancellable) lane.cancels_[key] = job;
}

ClipOperationLane::Turn::~Turn() {
    {
        const std::lock_guard guard(lane.mutex_);
        auto queue = lane.tails_.find(key);
        if (queue != lane.tails_.end()) {
            auto& jobs = queue->second;
            jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
            if (jobs.empty()) lane.tails_.erase(queue);
        }
        const auto cancel = lane.cancels_.find(key);
        // A newer call may have taken over the entry, which must then survive this one's end.
        if (cancel != lane.cancels_.end() && cancel->second == job) lane.cancels_.erase(cancel);
    }
    // Waiters of all keys share one condition variable, so waking just one could miss the next in
    // line.
    lane.turnChanged_.notify_all();
}

void ClipOperationLane::waitForTurn(const std::string& key, const Job& job) {
    std::unique_lock lock(mutex_);
    // The caller's Turn has already queued the job, so at() finds the key.
    turnChanged_.wait(lock, [&] { return tails_.at(key).front().get() == &job; });
}

void ClipOperationLane::cancelRunning(const std::string& key) {
    std::shared_ptr<Job> job;
    {
        const std::lock_guard guard(mutex_);
        const auto found = cancels_.find(key);
        if (found == cancels_.end()) return;
        job = found->second;
    }
    // Outside the lock: a stop runs the callbacks registered on the job's token.
    job->stop.request_stop();
}

bool ClipOperationLane::isBusy(const std::string& key) const {
    const std::lock_guard guard(mutex_);
    return tails_.contains(key);
}

std::size_t ClipOperationLane::pending(const std::string& key) const {
    const std::lock_guard guard(mutex_);
    const auto found = tails_.find(key);
    return found == tails_.end() ? 0 : found->second.size();
}

}  // namespace varn
