// Small meetings for the tests: a bare one without any optional field, and a full one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingSummary.h"
#include "varn/platform/Crypto.h"

namespace varn::testing {

// 2025-03-01T09:30:00Z
inline constexpr Timestamp kMarchFirst = 1740821400;
// Seconds in a day.
inline constexpr double kDay = 86400;

// Every argument has a default, so a test names just what it cares about. Two calls that both keep
// the default id describe the same meeting, so pass distinct ids when several are stored together.
inline Meeting bareMeeting(std::string id = "m1", Timestamp startedAt = kMarchFirst,
                           MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat) {
    // Designated initializers must follow the order in which Meeting declares its fields. The ones
    // left out keep their defaults, so this meeting has no end time, attendees or segments.
    return Meeting{.id = std::move(id),
                   .title = "Planung",
                   .startedAt = startedAt,
                   .profile = profile,
                   .consent = ConsentRecord::memoryOnly(),
                   .owner = Attendee("Ich")};
}

// Each segment gets the same assumed-owner speaker and no flags; seg() below is the choice when
// flags or an unknown speaker matter.
inline TranscriptSegment segment(std::string id, double t0, double t1, std::string text,
                                 AudioSource source = AudioSource::microphone()) {
    return TranscriptSegment(
        std::move(id), std::move(source),
        SpeakerAttribution("me", "Ich", SpeakerAttribution::Status::ownerAssumed, "mic"), t0, t1,
        std::move(text), 0.9f, {});
}

// A segment of a speaker nobody has named yet.
inline TranscriptSegment seg(std::string id, AudioSource source, double t0, double t1,
                             std::string text, std::vector<TranscriptSegment::Flag> flags = {}) {
    return TranscriptSegment(
        std::move(id), std::move(source),
        SpeakerAttribution("s", "Sprecher", SpeakerAttribution::Status::unknown, ""), t0, t1,
        std::move(text), 0.9f, std::move(flags));
}

inline Meeting fullMeeting(std::string id = "m2") {
    // Times hang on the reference start: the consent lies 60 seconds before it (1740821340) and
    // the end one hour after it (1740825000).
    Meeting meeting{.id = std::move(id),
                    .title = "Angebot Müller",
                    .startedAt = kMarchFirst,
                    .endedAt = kMarchFirst + 3600,
                    .profile = MeetingPrivacyProfile::kunde,
                    .consent = ConsentRecord(RecordingMode::consentAudio, kMarchFirst - 60,
                                             ConsentRecord::Channel::chat, "Kurzer Hinweis"),
                    .owner = Attendee("Ich", "ich@example.org"),
                    .attendees = {Attendee("Frau Müller", "mueller@example.org"), Attendee("Gast")},
                    .calendarEventTitle = "Angebot",
                    .notes = {MeetingNote("n1", "Preis 12 €", 30.5, 42.0)},
                    .markers = {TimelineMarker(TimelineMarker::Kind::highlight, 12.25, "")}};
    // This segment ends at 4.5, exactly where the next one begins, so the two touch without
    // overlapping.
    meeting.segments.push_back(segment("s1", 0, 4.5, "Guten Tag"));
    // The echo flag refers to the first segment by its id, so renaming "s1" means changing it in
    // both places.
    meeting.segments.push_back(TranscriptSegment(
        "s2", AudioSource::system("zoom.us"),
        SpeakerAttribution("them-1", "Frau Müller", SpeakerAttribution::Status::confirmed,
                           "calendar"),
        4.5, 9, "Guten Tag zurück", 0.75f, {TranscriptSegment::Flag::suspectedEcho("s1")}));
    meeting.videoFileName = "video.mp4";
    meeting.videoRetentionDays = 14;
    meeting.videoExpiresAt = kMarchFirst + 86400;
    return meeting;
}

// A summary of the extractive enricher with the given parts.
inline MeetingSummary summaryOf(std::vector<EnrichedBullet> bullets,
                                std::vector<EvidencedClaim> todos = {},
                                std::vector<GapTopic> gaps = {},
                                std::vector<RejectedClaim> unsure = {}) {
    return MeetingSummary(std::move(bullets), std::move(gaps), std::move(todos), std::move(unsure),
                          "extractive-v1");
}

// Each call makes a new random 32-byte key. Archives that must open each other's files have to
// share one returned pointer instead of calling this twice.
inline std::shared_ptr<InMemoryJournalKey> freshKey() {
    return std::make_shared<InMemoryJournalKey>(crypto::randomKey(32));
}

}  // namespace varn::testing
