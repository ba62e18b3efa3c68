/*
 * Serves digests and single meetings from the index, handing it the meeting ids of the share
 * store's current snapshot on each call, so a changed share file takes effect at the next request.
 */
#include "varn/meetings/ArchiveMeetingSource.h"

#include <utility>

namespace varn {

ArchiveMeetingSource::ArchiveMeetingSource(std::shared_ptr<MeetingIndex> index,
                                           std::shared_ptr<AgentShareStore> shares)
    : index_(std::move(index)), shares_(std::move(shares)) {}

std::shared_ptr<const AgentShareStore::Snapshot> ArchiveMeetingSource::sharedNow() const {
    static const auto none = std::make_shared<const AgentShareStore::Snapshot>();
    auto read = shares_->snapshot();
    // An unreadable share file is treated like one without entries, so callers never meet a null.
    return read ? read : none;
}

MeetingSource::Digests ArchiveMeetingSource::digests() const {
    return index_->digests(sharedNow()->meetingIDs);
}

std::shared_ptr<const Meeting> ArchiveMeetingSource::meeting(std::string_view id) const {
    return index_->meeting(id, sharedNow()->meetingIDs);
}

}  // namespace varn
