// The system's change queue: one inotify instance, its descriptor owned here and closed with the
// object. Non-blocking, closed on exec. One owner at a time (ChangeQueue).
#pragma once

#include <memory>

#include "varn/platform/ChangeQueue.h"
#include "varn/platform/Files.h"

namespace varn {

class InotifyQueue final : public ChangeQueue {
public:
    // No value when the kernel gives no instance (the user's instance limit, no inotify).
    static std::unique_ptr<InotifyQueue> open();

    Expected<int, int> add(const Path& folder, std::uint32_t mask) override;
    void remove(int watch) override;
    bool read(std::vector<Event>& into) override;
    bool reportsChanges(const Path& folder) const override;
    std::size_t watchBudget() const override;

private:
    explicit InotifyQueue(files::UniqueFd fd) : fd_(std::move(fd)) {}

    files::UniqueFd fd_;
};

}  // namespace varn
