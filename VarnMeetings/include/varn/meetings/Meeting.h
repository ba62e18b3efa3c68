// The meeting record: transcript, notes, timeline, consent, participants and the retention
// fields of an optional video, plus the operations on the record itself (segment look-up,
// profile changes, video expiry). A plain value that owns everything it holds; it has no
// shared state, so a copy may go to any thread, and a caller sharing one value guards it.
// Made with designated initialisers; `consent` and `owner` must be given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/Attendee.h"
#include "varn/meetings/ConsentRecord.h"
#include "varn/meetings/MeetingJSONCoder.h"
#include "varn/meetings/MeetingNote.h"
#include "varn/meetings/TimelineMarker.h"
#include "varn/meetings/TranscriptSegment.h"
#include "varn/platform/Env.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

struct Meeting {
    // The schema version new records take.
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;  // stored and written back unchanged
    std::string id{};
    std::string title{};
    Timestamp startedAt = 0;
    std::optional<Timestamp> endedAt{};  // absent while the meeting runs
    MeetingPrivacyProfile profile = MeetingPrivacyProfile::plenth;
    ConsentRecord consent;
    Attendee owner;
    std::vector<Attendee> attendees{};
    std::optional<std::string> calendarEventTitle{};
    std::vector<TranscriptSegment> segments{};
    std::vector<MeetingNote> notes{};
    std::vector<TimelineMarker> markers{};
    std::optional<std::string> videoFileName{};
    std::optional<std::int64_t> videoRetentionDays{};  // absent for the default
    std::optional<Timestamp> videoExpiresAt{};

    // The first segment whose id equals `id` (composed text; letter case counts).
    std::optional<TranscriptSegment> segment(std::string_view id) const;

    // Moves the meeting to an equal or stricter profile and then caps the video expiry with
    // the Env's wall-clock time; a looser profile is refused (false, nothing changes).
    [[nodiscard]] bool changeProfile(MeetingPrivacyProfile to, const Env& env = Env::system());
    // Moves a finished meeting of a profile routed to the protected store to privat; false
    // (nothing changes) for a running meeting or one in the standard store.
    [[nodiscard]] bool releaseToStandard();

    // --- Video retention ---
    bool hasVideo() const { return videoFileName.has_value(); }
    // A video under a profile that may reach the network.
    bool canExportVideoToClips() const;
    // A video whose expiry is set and at or before `at`.
    bool videoIsExpired(Timestamp at) const;
    // Forgets the video file and its expiry; the retention days stay.
    void clearVideo();
    // When a video finished at `from` expires: the retention days (default 30, at least one),
    // cut to the profile's audio retention when the profile keeps everything local.
    Timestamp videoExpiry(Timestamp from) const;
    // Records a finished video; `retentionDays` replaces the stored days only when given.
    void attachVideo(std::optional<std::int64_t> retentionDays, Timestamp finishedAt);
    // After a profile change: under a local-only profile the expiry can only move earlier,
    // to videoExpiry(endedAt, or `now` while running). Nothing happens without a video.
    void capVideoExpiry(Timestamp now);

    // --- JSON ---
    // Optional fields are left out when absent, never written as null.
    Json toJson(const MeetingJSONCoder& coder = MeetingJSONCoder::iso8601()) const;
    // Strict: required keys, JSON types, number ranges and raw values; unknown keys ignored.
    // Throws MeetingJSONCoder::DecodingError.
    static Meeting fromJson(const Json& value,
                            const MeetingJSONCoder& coder = MeetingJSONCoder::iso8601());
};

}  // namespace varn
