// The change queue of a test's scripted file system: the kernel's inotify queue, with the faults
// the script asks for (events lost in an overflow, a watch limit, a file system without events).
// One owner at a time, like any ChangeQueue; the script is shared with the file system.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "varn/platform/ChangeQueue.h"
#include "varn/platform/ScriptedFileSystem.h"

namespace varn {

class ScriptedChangeQueue final : public ChangeQueue {
public:
    ScriptedChangeQueue(std::unique_ptr<ChangeQueue> real,
                        std::shared_ptr<ScriptedFileSystem::ChangeScript> script);

    Expected<int, int> add(const Path& folder, std::uint32_t mask) override;
    void remove(int watch) override;
    bool read(std::vector<Event>& into) override;
    bool reportsChanges(const Path& folder) const override;
    std::size_t watchBudget() const override;

private:
    std::unique_ptr<ChangeQueue> real_;
    std::shared_ptr<ScriptedFileSystem::ChangeScript> script_;
    std::uint64_t overflowsSeen_;
    std::unordered_set<int> watches_;
};

}  // namespace varn
