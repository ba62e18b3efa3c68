// The state of one serial queue shared by SerialQueue, its timers and its scheduler: the
// waiting work keyed by (due time, submission number), the closed flag, and the worker thread
// that the system scheduler runs. Every field below `mutex` is guarded by it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace varn {
class SerialQueue;
class QueueScheduler;
}  // namespace varn

namespace varn::detail {

struct TimerState {
    std::function<void()> handler;
    double interval = 1;
    std::atomic<bool> cancelled{false};
};

// One piece of waiting work: plain work, or the next firing of a timer.
struct QueueItem {
    std::function<void()> work;
    std::shared_ptr<TimerState> timer;
};

using QueueKey = std::pair<double, std::uint64_t>;

class QueueCore : public std::enable_shared_from_this<QueueCore> {
public:
    QueueCore(std::string label, SerialQueue* owner, QueueScheduler& scheduler, bool background)
        : label(std::move(label)), background(background), owner(owner), scheduler(scheduler) {}

    const std::string label;
    // The worker runs below the callers' priority (SerialQueue::Priority::background).
    const bool background;
    std::atomic<SerialQueue*> owner;
    QueueScheduler& scheduler;

    // Adds work due at `due`; false (and the work dropped) once the queue is closed.
    bool add(double due, QueueItem item);
    // Queues a timer's next firing unless the timer was cancelled or the queue closed.
    bool addFiring(double due, const std::shared_ptr<TimerState>& timer);
    // Takes the earliest work due at or before `limit`. Caller holds `mutex`.
    std::optional<std::pair<QueueKey, QueueItem>> takeDueLocked(double limit);
    // Caller holds `mutex`.
    std::optional<QueueKey> firstKeyLocked() const;
    // Marks the queue closed and drops everything due after `now` and every timer firing.
    void close(double now);
    // Cancels a timer and drops its waiting firing.
    void removeTimer(TimerState& timer);
    std::size_t pendingCount() const;

    // Runs one taken piece of work on the calling thread as this queue's task; a timer firing
    // queues its next firing. Exceptions are caught and logged.
    void run(const QueueKey& key, QueueItem item);

    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    std::map<QueueKey, QueueItem> items;
    bool closed = false;
    std::thread worker;
};

// The queue whose task the calling thread runs, or nullptr.
QueueCore* currentQueue();

// Marks the calling thread as running a task of `core` for its lifetime.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(QueueCore* core);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

private:
    QueueCore* previous_;
};

}  // namespace varn::detail
