/*
 * Keeps configuration observers under increasing tokens and calls them when a change is posted.
 * One mutex guards registration, removal and the snapshot taken for posting.
 */
#include "varn/platform/AudioOutput.h"

#include <utility>

namespace varn {

AudioOutput::Failure::Failure(Code code)
    : Error("Audioausgabe konnte nicht gestartet werden"), code_(code) {}

std::uint64_t AudioOutput::addConfigurationObserver(std::function<void()> observer) {
    std::lock_guard lock(observersMutex_);
    const std::uint64_t token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void AudioOutput::removeConfigurationObserver(std::uint64_t token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void AudioOutput::postConfigurationChange() {
    // Observers run from a copy after the lock is released, so one may add or remove observers
    // without deadlock. An observer removed after the copy is still called in this round.
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer();
}

}  // namespace varn
