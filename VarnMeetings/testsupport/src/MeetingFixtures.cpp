/*
 * Builds the meetings, transcript lines and summaries that callers vary only where a test needs
 * it. The line helpers end in one function, which fixes the confidence, while the meeting builders
 * fill a plain struct directly. Another function puts finished meetings on disk, first into the
 * archive and then into the share list. Apart from that one, the functions keep no state and touch
 * no files.
 */
#include "varn/testing/MeetingFixtures.h"

#include <stdexcept>

#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"

namespace varn::testing {

Meeting bareMeeting(std::string id, Timestamp startedAt, MeetingPrivacyProfile profile,
                    std::string title) {
    // Designated initialisers must follow the order in which Meeting declares its fields; the
    // fields not named here keep their defaults.
    return Meeting{.id = std::move(id),
                   .title = std::move(title),
                   .startedAt = startedAt,
                   .profile = profile,
                   .consent = ConsentRecord::memoryOnly(),
                   .owner = Attendee("Ich")};
}

Meeting fullMeeting(std::string id) {
    // The times are in order around the start: consent 60 seconds before it, the end 3600 seconds
    // after it.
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
    meeting.segments.push_back(segment("s1", 0, 4.5, "Guten Tag"));
    // Built directly because spoken would fix the confidence at 0.9, and this line needs 0.75. The
    // echo flag refers to the first segment by its id, so "s1" has to change in both places
    // together.
    meeting.segments.push_back(TranscriptSegment(
        "s2", AudioSource::system("zoom.us"),
        SpeakerAttribution("them-1", "Frau Müller", SpeakerAttribution::Status::confirmed,
                           "calendar"),
        4.5, 9, "Guten Tag zurück", 0.75f, {TranscriptSegment::Flag::suspectedEcho("s1")}));
    meeting.videoFileName = "video.mp4";
    meeting.videoRetentionDays = 14;
    meeting.videoExpiresAt = kMarchFirst + kDay;
    return meeting;
}

TranscriptSegment spoken(std::string id, AudioSource source, SpeakerAttribution speaker, double t0,
                         double t1, std::string text, std::vector<TranscriptSegment::Flag> flags) {
    return TranscriptSegment(std::move(id), std::move(source), std::move(speaker), t0, t1,
                             std::move(text), 0.9f, std::move(flags));
}

SpeakerAttribution ownerSpeaker() {
    return SpeakerAttribution("me", "Ich", SpeakerAttribution::Status::ownerAssumed, "mic");
}

SpeakerAttribution unnamedSpeaker(std::string id) {
    // The label is empty here, whereas seg pairs the same unknown status with the label
    // "Sprecher".
    return SpeakerAttribution(std::move(id), "", SpeakerAttribution::Status::unknown, "");
}

TranscriptSegment segment(std::string id, double t0, double t1, std::string text,
                          AudioSource source) {
    // Passes no flags, so a line of the owner that needs one has to be built with spoken and
    // ownerSpeaker.
    return spoken(std::move(id), std::move(source), ownerSpeaker(), t0, t1, std::move(text));
}

TranscriptSegment seg(std::string id, AudioSource source, double t0, double t1, std::string text,
                      std::vector<TranscriptSegment::Flag> flags) {
    return spoken(std::move(id), std::move(source),
                  SpeakerAttribution("s", "Sprecher", SpeakerAttribution::Status::unknown, ""), t0,
                  t1, std::move(text), std::move(flags));
}

MeetingSummary summaryOf(std::vector<EnrichedBullet> bullets, std::vector<EvidencedClaim> todos,
                         std::vector<GapTopic> gaps, std::vector<RejectedClaim> unsure) {
    // Gaps and to-dos swap places here: the constructor takes the gaps second, this helper the
    // to-dos, which tests pass more often.
    return MeetingSummary(std::move(bullets), std::move(gaps), std::move(todos), std::move(unsure),
                          "extractive-v1");
}

std::string filled(std::string pattern, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        // The search starts at the beginning each time, so the first place still open is filled.
        // "Ich schreibe {} wegen {} eine kurze Mail." with "Sam" and "Halle" becomes "Ich schreibe
        // Sam wegen Halle eine kurze Mail." A value that itself contains "{}" would take in the
        // next value.
        const std::size_t place = pattern.find("{}");
        // Only surplus values throw; with too few, the remaining "{}" stay in the result.
        if (place == std::string::npos) throw std::invalid_argument("more values than places");
        pattern.replace(place, 2, value);
    }
    return pattern;
}

void saveShared(const std::filesystem::path& folder,
                const std::shared_ptr<const JournalKeyStore>& keys,
                const std::vector<Meeting>& meetings, Timestamp sharedAt) {
    const MeetingArchive archive(folder, keys);
    AgentShareStore shares(folder / "agent-shares.json");
    for (const Meeting& meeting : meetings) {
        // Saving comes first, so a meeting that fails here is not shared. The first failure ends
        // the loop: meetings before it stay saved and shared, those after it are not touched.
        if (!archive.save(meeting)) throw std::runtime_error("meeting not saved: " + meeting.id);
        // A failure at this point leaves the meeting in the archive without a share.
        if (!shares.share(meeting, sharedAt)) {
            throw std::runtime_error("meeting not shared: " + meeting.id);
        }
    }
}

}  // namespace varn::testing
