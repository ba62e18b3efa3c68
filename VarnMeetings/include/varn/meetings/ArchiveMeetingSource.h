// The meeting source of the agent server: the meeting folder read through a MeetingIndex (the
// digests it keeps of unchanged files; get and quote decode their one meeting), narrowed to the
// ids of the shares file's snapshot, made once per version of the file. Only meetings with a
// share entry are ever decoded.
//
// Shares the index and the store with its creator; thread safety as theirs (calls one after
// another).
#pragma once

#include <memory>

#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingIndex.h"
#include "varn/meetings/MeetingSource.h"

namespace varn {

class ArchiveMeetingSource final : public MeetingSource {
public:
    ArchiveMeetingSource(std::shared_ptr<MeetingIndex> index,
                         std::shared_ptr<AgentShareStore> shares);

    Digests digests() const override;
    std::shared_ptr<const Meeting> meeting(std::string_view id) const override;
    AgentShareStore& shares() const override { return *shares_; }

private:
    // The shares file as it is now; a snapshot without shares when it cannot be read.
    std::shared_ptr<const AgentShareStore::Snapshot> sharedNow() const;

    std::shared_ptr<MeetingIndex> index_;
    std::shared_ptr<AgentShareStore> shares_;
};

}  // namespace varn
