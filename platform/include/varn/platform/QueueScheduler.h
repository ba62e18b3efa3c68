// Where the work of serial queues runs, and the monotonic time line their delays and timers
// count on. `system()` gives every queue a worker thread of its own and counts on the host
// clock; `ManualScheduler` (tests) runs queue work only when told, on virtual time. Library code
// starts no thread of its own: its concurrency is queues and detached work of a scheduler.
// A scheduler is shared by the queues made with it; it is thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace varn {

namespace detail {
class QueueCore;
}

class QueueScheduler {
public:
    virtual ~QueueScheduler() = default;
    QueueScheduler(const QueueScheduler&) = delete;
    QueueScheduler& operator=(const QueueScheduler&) = delete;

    // Seconds on this scheduler's monotonic time line.
    virtual double now() const = 0;

    // Runs `work` once, owned by nobody: nothing waits for it and nothing can cancel it, so it
    // suits work that may outlive its caller (a model call given up at its deadline). The system
    // scheduler gives it a thread of its own named after `label`; a ManualScheduler runs it with
    // the other due work. An exception from `work` is caught and logged, as on a queue.
    virtual void runDetached(std::string label, std::function<void()> work) = 0;

    // The process-wide scheduler: real threads, host-clock seconds.
    static std::shared_ptr<QueueScheduler> system();

protected:
    QueueScheduler() = default;

private:
    friend class SerialQueue;
    friend class detail::QueueCore;
    // A queue was made with this scheduler.
    virtual void attach(const std::shared_ptr<detail::QueueCore>& core) = 0;
    // Work was added to the queue.
    virtual void wake(detail::QueueCore& core) = 0;
    // Runs `work` on the queue after the work already due there, and waits for it.
    virtual void runSync(detail::QueueCore& core, const std::function<void()>& work) = 0;
    // The queue is going away: its delayed work and timers are dropped, the work already due
    // still runs, then the scheduler forgets the queue.
    virtual void detach(detail::QueueCore& core) = 0;
};

}  // namespace varn
