/*
 * Puts work with a due time into a core object and leaves running it to a scheduler, which is
 * woken only when the core's add asks for it. The core is shared, not part of the queue, so that a
 * timer, which holds it weakly, can outlive the queue it came from.
 */
#include "varn/platform/SerialQueue.h"

#include <cmath>

#include "QueueCore.h"

namespace varn {

namespace {

// NaN is tested by itself because NaN < 0 is false and would let it through into a due time.
double nonNegative(double seconds) {
    return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
}

}  // namespace

SerialQueue::SerialQueue(std::string label, std::shared_ptr<QueueScheduler> scheduler,
                         Priority priority)
    : label_(std::move(label)),
      scheduler_(scheduler ? std::move(scheduler) : QueueScheduler::system()),
      core_(std::make_shared<detail::QueueCore>(label_, this, *scheduler_,
                                                priority == Priority::background)) {
    scheduler_->attach(core_);
}

SerialQueue::~SerialQueue() {
    // Cleared before the detach, so that current() gives null and not a queue that is being
    // destroyed.
    core_->owner.store(nullptr);
    scheduler_->detach(*core_);
}

void SerialQueue::async(std::function<void()> work) {
    if (core_->add(scheduler_->now(), detail::QueueItem{std::move(work), {}}))
        scheduler_->wake(*core_);
}

void SerialQueue::asyncAfter(double seconds, std::function<void()> work) {
    if (core_->add(scheduler_->now() + nonNegative(seconds),
                   detail::QueueItem{std::move(work), {}}))
        scheduler_->wake(*core_);
}

void SerialQueue::syncErased(const std::function<void()>& work) {
    scheduler_->runSync(*core_, work);
}

SerialQueue::Timer SerialQueue::repeating(double firstDelay, double interval,
                                          std::function<void()> handler) {
    auto state = std::make_shared<detail::TimerState>();
    state->handler = std::move(handler);
    // Zero, negative, NaN and infinite intervals all become the minimum.
    state->interval = std::isfinite(interval) && interval > kMinimumTimerInterval
                          ? interval
                          : kMinimumTimerInterval;
    if (core_->addFiring(scheduler_->now() + nonNegative(firstDelay), state))
        scheduler_->wake(*core_);
    return Timer(std::move(state), core_);
}

bool SerialQueue::isCurrent() const {
    return detail::currentQueue() == core_.get();
}

SerialQueue* SerialQueue::current() {
    const auto* core = detail::currentQueue();
    return core ? core->owner.load() : nullptr;
}

SerialQueue::Timer::Timer(std::shared_ptr<detail::TimerState> state,
                          std::weak_ptr<detail::QueueCore> core)
    : state_(std::move(state)), core_(std::move(core)) {}

SerialQueue::Timer& SerialQueue::Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // Without this the timer held so far would go on firing with no handle left to stop it.
        cancel();
        state_ = std::move(other.state_);
        core_ = std::move(other.core_);
    }
    return *this;
}

SerialQueue::Timer::~Timer() {
    cancel();
}

void SerialQueue::Timer::cancel() {
    if (!state_) return;
    // Once the queue's core is gone, only the flag is left to set, so that isActive() turns false.
    if (const auto core = core_.lock()) {
        core->removeTimer(*state_);
    } else {
        state_->cancelled.store(true);
    }
}

bool SerialQueue::Timer::isActive() const {
    return state_ && !state_->cancelled.load();
}

}  // namespace varn
