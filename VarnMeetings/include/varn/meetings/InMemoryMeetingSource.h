// A meeting source over meetings held in memory (a test's, a fuzz run's): `meetings` is asked
// afresh at every call, and those with an entry in the shares file's snapshot are the shared
// ones, in the order given. Digests are made with MeetingDigest at every call, as the index
// makes them of a file it reads.
//
// Shares the store with its creator; calls one after another.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingSource.h"

namespace varn {

class InMemoryMeetingSource final : public MeetingSource {
public:
    using Meetings = std::function<std::vector<Meeting>()>;

    InMemoryMeetingSource(Meetings meetings, std::shared_ptr<AgentShareStore> shares);
    // The same over a fixed list.
    InMemoryMeetingSource(std::vector<Meeting> meetings, std::shared_ptr<AgentShareStore> shares);

    Digests digests() const override;
    std::shared_ptr<const Meeting> meeting(std::string_view id) const override;
    AgentShareStore& shares() const override { return *shares_; }

private:
    // The shared meetings now, in the order given.
    std::vector<Meeting> shared() const;

    Meetings meetings_;
    std::shared_ptr<AgentShareStore> shares_;
};

}  // namespace varn
