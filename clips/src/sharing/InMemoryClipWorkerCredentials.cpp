/*
 * Keeps the worker settings in memory for the lifetime of the object. One lock guards the value,
 * and load() returns a copy, so callers hold no reference into the guarded state.
 */
#include "varn/sharing/InMemoryClipWorkerCredentials.h"

namespace varn {

InMemoryClipWorkerCredentials::InMemoryClipWorkerCredentials(
    std::optional<ClipWorkerConfig> initial)
    : stored_(std::move(initial)) {}

std::optional<ClipWorkerConfig> InMemoryClipWorkerCredentials::load() const {
    const std::lock_guard guard(lock_);
    return stored_;
}

bool InMemoryClipWorkerCredentials::save(const ClipWorkerConfig& config) {
    const std::lock_guard guard(lock_);
    stored_ = config;
    return true;
}

void InMemoryClipWorkerCredentials::clear() {
    const std::lock_guard guard(lock_);
    stored_.reset();
}

}  // namespace varn
