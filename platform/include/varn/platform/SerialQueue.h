// A serial work queue: tasks run one at a time in the order they became due (submission order
// for immediate work), never two at once. With the system scheduler the queue has a worker
// thread of its own, started on first use; with a ManualScheduler the test runs the work.
//
//   SerialQueue queue("orvanta.spool", env.scheduler());
//   queue.async([] { ... });                        // later, on the queue
//   int n = queue.sync([] { return 42; });          // on the queue, caller waits
//   queue.asyncAfter(0.5, [] { ... });              // once, 0.5 s from now
//   auto timer = queue.repeating(1.0, 1.0, [] { ... });  // every second until cancelled
//
// The queue object is thread-safe. A task that throws is caught on the queue and logged;
// `sync` hands the exception to its caller instead. Two queues that `sync` onto each other from
// their own tasks deadlock, as with any serial queue; `sync` onto the queue a task is already
// running on runs inline.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "varn/platform/QueueScheduler.h"

namespace varn {

namespace detail {
struct TimerState;
}

class SerialQueue {
public:
    // Timer intervals below this (or not finite) are raised to it, so a timer can never spin.
    static constexpr double kMinimumTimerInterval = 0.001;

    // How the system scheduler runs the queue's worker thread: `background` work (writes nobody
    // waits for) runs below the callers' priority. A ManualScheduler ignores it.
    enum class Priority { normal, background };

    SerialQueue(std::string label, std::shared_ptr<QueueScheduler> scheduler,
                Priority priority = Priority::normal);
    // Drops delayed work and timer firings, runs the work that is already due, and returns when
    // it has run. Called from a task of this queue it returns at once; that work then finishes
    // after the task.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    QueueScheduler& scheduler() const { return *scheduler_; }

    // Queues work to run after everything queued before it. Work added while the queue is being
    // destroyed is dropped.
    void async(std::function<void()> work);
    // Queues work to run once `seconds` from now (negative or NaN counts as 0).
    void asyncAfter(double seconds, std::function<void()> work);
    // Runs `work` on the queue after the work already due there and returns its result.
    template <typename F>
    std::invoke_result_t<F&> sync(F&& work);

    // A repeating timer on a queue. Destroying or cancelling it stops further firings; a firing
    // already running on the queue finishes (cancel never waits, so it may be called under a
    // lock the handler takes). Missed firings are merged into one.
    class Timer {
    public:
        Timer() = default;
        Timer(Timer&& other) noexcept = default;
        Timer& operator=(Timer&& other) noexcept;
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        ~Timer();

        void cancel();
        // Made by `repeating` and not cancelled.
        bool isActive() const;

    private:
        friend class SerialQueue;
        Timer(std::shared_ptr<detail::TimerState> state, std::weak_ptr<detail::QueueCore> core);
        std::shared_ptr<detail::TimerState> state_;
        std::weak_ptr<detail::QueueCore> core_;
    };

    // First firing `firstDelay` seconds from now, then every `interval` seconds.
    [[nodiscard]] Timer repeating(double firstDelay, double interval,
                                  std::function<void()> handler);

    // True while the calling thread runs a task of this queue.
    bool isCurrent() const;
    // The queue whose task the calling thread runs, or nullptr; its identity stands in for
    // queue-specific keys.
    static SerialQueue* current();

private:
    void syncErased(const std::function<void()>& work);

    std::string label_;
    std::shared_ptr<QueueScheduler> scheduler_;
    std::shared_ptr<detail::QueueCore> core_;
};

template <typename F>
std::invoke_result_t<F&> SerialQueue::sync(F&& work) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        syncErased([&work] { work(); });
    } else {
        std::optional<Result> result;
        syncErased([&work, &result] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace varn
