/*
 * Rebuilds a recording once a step reports that it has moved, and retries until the rebuild no
 * longer throws. A notice block posts check(), which marks the recovery and calls attempt(); a
 * failed attempt posts itself again after kRetrySeconds. Posted steps carry a run number and
 * endRun() raises the current one, so steps left from an ended run do nothing. attach() has to
 * come before noticeBlock() and post(), because both copy the owner and a step without a living
 * owner is dropped.
 */
#include "varn/capture/TrackRecovery.h"

#include <exception>
#include <utility>

namespace varn {

namespace {

// The retry text of a failure that carries none.
constexpr const char* kUnknownFailure = "Unbekannter Fehler";

}  // namespace

TrackRecovery::TrackRecovery(std::string queueLabel, std::shared_ptr<QueueScheduler> scheduler,
                             Steps steps)
    : steps_(std::move(steps)), queue_(std::move(queueLabel), std::move(scheduler)) {}

void TrackRecovery::attach(std::weak_ptr<const void> owner) {
    std::lock_guard lock(mutex_);
    owner_ = std::move(owner);
}

void TrackRecovery::post(double delaySeconds, Run run, void (TrackRecovery::*step)()) {
    std::weak_ptr<const void> owner;
    {
        std::lock_guard lock(mutex_);
        owner = owner_;
    }
    auto work = [this, owner = std::move(owner), run, step] {
        // The owner alive keeps this member alive for the step.
        const auto alive = owner.lock();
        if (!alive || run != currentRun()) return;
        // Kept for the whole step, so isCurrent() can notice an endRun() that happens while the
        // step is working.
        stepRun_ = run;
        (this->*step)();
    };
    if (delaySeconds > 0)
        queue_.asyncAfter(delaySeconds, std::move(work));
    else
        queue_.async(std::move(work));
}

std::function<void()> TrackRecovery::noticeBlock() {
    std::weak_ptr<const void> owner;
    {
        std::lock_guard lock(mutex_);
        owner = owner_;
    }
    return [this, owner = std::move(owner)] {
        // The run is read when the notice arrives, so a block made earlier also serves later runs.
        if (const auto alive = owner.lock()) post(0, currentRun(), &TrackRecovery::check);
    };
}

void TrackRecovery::endRun() {
    std::lock_guard lock(mutex_);
    ++run_;
}

bool TrackRecovery::isCurrent() const {
    return stepRun_ == currentRun();
}

TrackRecovery::Run TrackRecovery::currentRun() const {
    std::lock_guard lock(mutex_);
    return run_;
}

void TrackRecovery::check() {
    // A recovery of an ended run does not hold back this one.
    if (recovering_ == stepRun_ || !steps_.interruptIfMoved()) return;
    // Set before the callback and the attempt. It stays set between retries, so further notices of
    // the same run return at the check above.
    recovering_ = stepRun_;
    // callbacks() returns a copy, so the callback runs without mutex_ held and may itself call
    // setCallbacks().
    if (const auto interrupted = callbacks().interrupted) interrupted();
    attempt();
}

void TrackRecovery::attempt() {
    std::optional<std::string> failure;
    bool rebuilt = false;
    try {
        rebuilt = steps_.rebuild();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = kUnknownFailure;
    }
    if (failure) {
        if (const auto retry = callbacks().retry) retry(*failure);
        // Posting under stepRun_ rather than the current run makes the retry lapse if the run
        // ended during the rebuild.
        post(kRetrySeconds, stepRun_, &TrackRecovery::attempt);
        return;
    }
    recovering_.reset();
    // A rebuild that returns false ends the recovery without announcing a reconnection.
    if (!rebuilt) return;
    if (const auto reconnected = callbacks().reconnected) reconnected(steps_.deviceName());
}

void TrackRecovery::setCallbacks(Callbacks callbacks) {
    std::lock_guard lock(mutex_);
    callbacks_ = std::move(callbacks);
}

TrackRecovery::Callbacks TrackRecovery::callbacks() const {
    std::lock_guard lock(mutex_);
    return callbacks_;
}

}  // namespace varn
