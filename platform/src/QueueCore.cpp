/*
 * Orders and runs the work of one queue. Items wait in a map sorted by due time; a worker takes
 * the earliest under the mutex and must release it before calling run, because a timer's next
 * firing locks it again. A thread-local pointer records which queue's task the thread is in.
 */
#include "QueueCore.h"

#include <algorithm>
#include <exception>

#include "varn/platform/Log.h"
#include "varn/platform/QueueScheduler.h"

namespace varn::detail {

namespace {

thread_local QueueCore* tCurrent = nullptr;
std::atomic<std::uint64_t> gSubmissions{0};

}  // namespace

QueueCore* currentQueue() {
    return tCurrent;
}

CurrentQueueScope::CurrentQueueScope(QueueCore* core) : previous_(tCurrent) {
    tCurrent = core;
}

// Scopes nest: after work of another queue ran inside a task, the outer queue is current again.
CurrentQueueScope::~CurrentQueueScope() {
    tCurrent = previous_;
}

bool QueueCore::add(double due, QueueItem item) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    // The number breaks ties: items keyed (5.0, 7) and (5.0, 8) leave in the order they were
    // added, and no two keys collide.
    items.emplace(QueueKey{due, gSubmissions.fetch_add(1, std::memory_order_relaxed)},
                  std::move(item));
    return true;
}

bool QueueCore::addFiring(double due, const std::shared_ptr<TimerState>& timer) {
    std::lock_guard lock(mutex);
    // removeTimer sets the flag under this mutex, so a firing is either refused here or already in
    // the map for it to erase.
    if (closed || timer->cancelled.load()) return false;
    items.emplace(QueueKey{due, gSubmissions.fetch_add(1, std::memory_order_relaxed)},
                  QueueItem{{}, timer});
    return true;
}

std::optional<std::pair<QueueKey, QueueItem>> QueueCore::takeDueLocked(double limit) {
    if (items.empty() || items.begin()->first.first > limit) return std::nullopt;
    auto node = items.extract(items.begin());
    return std::pair{node.key(), std::move(node.mapped())};
}

std::optional<QueueKey> QueueCore::firstKeyLocked() const {
    if (items.empty()) return std::nullopt;
    return items.begin()->first;
}

void QueueCore::close(double now) {
    std::lock_guard lock(mutex);
    closed = true;
    // At now = 10, plain work due at 9.5 stays for the worker to finish; work due at 10.1 goes.
    std::erase_if(items, [now](const auto& entry) {
        return entry.first.first > now || entry.second.timer != nullptr;
    });
}

void QueueCore::removeTimer(TimerState& timer) {
    std::lock_guard lock(mutex);
    timer.cancelled.store(true);
    std::erase_if(items,
                  [&timer](const auto& entry) { return entry.second.timer.get() == &timer; });
}

std::size_t QueueCore::pendingCount() const {
    std::lock_guard lock(mutex);
    return items.size();
}

void QueueCore::run(const QueueKey& key, QueueItem item) {
    CurrentQueueScope scope(this);
    const auto guarded = [this](const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& error) {
            log::line("Varn: Aufgabe auf " + label + " fehlgeschlagen: " + error.what());
        } catch (...) {
            log::line("Varn: Aufgabe auf " + label + " fehlgeschlagen");
        }
    };
    if (!item.timer) {
        guarded(item.work);
        return;
    }
    const auto timer = item.timer;
    if (timer->cancelled.load()) return;
    guarded(timer->handler);
    if (timer->cancelled.load()) return;
    // Firings stay on their grid; one that is already late fires once, now.
    const double next = std::max(key.first + timer->interval, scheduler.now());
    // A firing due at 10 with interval 1 is followed by one at 11; if the handler ends at 13.4, by
    // one at 13.4, and later ones count from there.
    if (addFiring(next, timer)) scheduler.wake(*this);
}

}  // namespace varn::detail
