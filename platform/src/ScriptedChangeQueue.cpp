#include "ScriptedChangeQueue.h"

#include <sys/inotify.h>

#include <cerrno>
#include <mutex>

namespace varn {

ScriptedChangeQueue::ScriptedChangeQueue(std::unique_ptr<ChangeQueue> real,
                                         std::shared_ptr<ScriptedFileSystem::ChangeScript> script)
    : real_(std::move(real)), script_(std::move(script)) {
    std::lock_guard lock(script_->mutex);
    overflowsSeen_ = script_->overflows;
}

Expected<int, int> ScriptedChangeQueue::add(const Path& folder, std::uint32_t mask) {
    {
        std::lock_guard lock(script_->mutex);
        if (script_->watchLimit && watches_.size() >= *script_->watchLimit) {
            // The kernel gives a folder it already watches its old descriptor past the limit;
            // a test's limit refuses every new one alike.
            return Unexpected(ENOSPC);
        }
    }
    const Expected<int, int> watch = real_->add(folder, mask);
    if (watch) watches_.insert(*watch);
    return watch;
}

void ScriptedChangeQueue::remove(int watch) {
    watches_.erase(watch);
    real_->remove(watch);
}

bool ScriptedChangeQueue::read(std::vector<Event>& into) {
    bool overflow = false;
    {
        std::lock_guard lock(script_->mutex);
        overflow = script_->overflows != overflowsSeen_;
        overflowsSeen_ = script_->overflows;
    }
    if (!overflow) return real_->read(into);
    // Whatever the kernel queued is lost; only the overflow is reported.
    std::vector<Event> lost;
    const bool read = real_->read(lost);
    for (const Event& event : lost) {
        // A dropped watch is gone for good, overflow or not.
        if (event.mask & IN_IGNORED) watches_.erase(event.watch);
    }
    into.push_back(Event{.watch = -1, .mask = IN_Q_OVERFLOW, .name = {}});
    return read;
}

bool ScriptedChangeQueue::reportsChanges(const Path& folder) const {
    {
        std::lock_guard lock(script_->mutex);
        if (script_->eventless) return false;
    }
    return real_->reportsChanges(folder);
}

std::size_t ScriptedChangeQueue::watchBudget() const {
    return real_->watchBudget();
}

}  // namespace varn
