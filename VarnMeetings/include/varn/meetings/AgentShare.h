// The release of one meeting to agents: when it was (last) shared, when it was revoked, and the
// revision that rises whenever the shared meeting's content changes, with the content
// fingerprint the revision was last set for. A plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "varn/meetings/MeetingJSONCoder.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

struct AgentShare {
    std::string meetingID;
    Timestamp sharedAt = 0;
    std::optional<Timestamp> revokedAt;  // absent while the share is active
    std::int64_t revision = 1;
    std::string fingerprint;  // 24 lower-case hexadecimal characters

    AgentShare(std::string meetingID, Timestamp sharedAt, std::optional<Timestamp> revokedAt,
               std::int64_t revision, std::string fingerprint)
        : meetingID(std::move(meetingID)),
          sharedAt(sharedAt),
          revokedAt(revokedAt),
          revision(revision),
          fingerprint(std::move(fingerprint)) {}

    bool isActive() const { return !revokedAt.has_value(); }

    // Dates in the coder's form; "revokedAt" only when present.
    Json toJson(const MeetingJSONCoder& coder = MeetingJSONCoder::iso8601()) const;
    // "meetingID", "sharedAt", "revision" and "fingerprint" required; a missing or null
    // "revokedAt" reads as absent. Throws MeetingJSONCoder::DecodingError.
    static AgentShare fromJson(const Json& value,
                               const MeetingJSONCoder& coder = MeetingJSONCoder::iso8601());

    bool operator==(const AgentShare& other) const;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::AgentShare> {
    std::size_t operator()(const varn::AgentShare& value) const { return value.hashValue(); }
};
