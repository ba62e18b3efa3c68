// Test support: the meetings, transcript lines, summaries and shares that tests and benchmarks
// build again and again. A bare meeting without any optional field, a full one with every
// field, transcript lines with the recogniser's defaults, an extractive summary, and a folder
// of sealed, shared meetings. Plain values and free functions; no GoogleTest, so benchmarks link
// it too.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingSummary.h"
#include "varn/testing/TestKeys.h"

namespace varn::testing {

// 2025-03-01T09:30:00Z
inline constexpr Timestamp kMarchFirst = 1740821400;
// Seconds in a day.
inline constexpr double kDay = 86400;

// A meeting with no optional field: consent for memory only, the owner "Ich", no end.
Meeting bareMeeting(std::string id = "m1", Timestamp startedAt = kMarchFirst,
                    MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat,
                    std::string title = "Planung");

// A meeting with every optional field set: attendees, calendar event, a note, a highlight, two
// segments (the second an echo of the first), a video with its retention.
Meeting fullMeeting(std::string id = "m2");

// A transcript line as the recogniser hands it over: confidence 0.9, flags only where given.
TranscriptSegment spoken(std::string id, AudioSource source, SpeakerAttribution speaker, double t0,
                         double t1, std::string text,
                         std::vector<TranscriptSegment::Flag> flags = {});

// The owner as capture assumes them on the microphone ("me", "Ich").
SpeakerAttribution ownerSpeaker();

// A speaker of the given id that nobody has named: no label, status unknown, no evidence.
SpeakerAttribution unnamedSpeaker(std::string id);

// A line of the owner.
TranscriptSegment segment(std::string id, double t0, double t1, std::string text,
                          AudioSource source = AudioSource::microphone());

// A line of a speaker nobody has named yet ("s", "Sprecher").
TranscriptSegment seg(std::string id, AudioSource source, double t0, double t1, std::string text,
                      std::vector<TranscriptSegment::Flag> flags = {});

// A summary of the extractive enricher with the given parts.
MeetingSummary summaryOf(std::vector<EnrichedBullet> bullets,
                         std::vector<EvidencedClaim> todos = {}, std::vector<GapTopic> gaps = {},
                         std::vector<RejectedClaim> unsure = {});

// The talk of the long meetings that synthesis tests and benchmarks build: first-person promises
// and facts with a number, each with two "{}" places (filled in order by `filled`).
inline constexpr const char* kPromiseTemplates[] = {
    "Ich schicke dir morgen das Angebot für {} und {}.",
    "Ich kümmere mich bis Freitag um {} bei {}.",
    "Die Unterlagen zu {} mache ich nächste Woche mit {} fertig.",
    "Ich kläre mit {} noch den Termin für {}.",
    "Ich prüfe übermorgen die Rechnung von {} für {}.",
    "Ich schreibe {} wegen {} eine kurze Mail.",
    "Das übernehme ich, {} bekommt {} bis Montag.",
    "I will send {} the draft for {}.",
};
inline constexpr const char* kFactTemplates[] = {
    "Die Halle für {} kostet {} Euro pro Tag.",
    "Wir rechnen bei {} mit {} Teilnehmern.",
    "Der Aufbau von {} dauert ungefähr {} Stunden.",
    "Das Budget für {} haben wir auf {} Euro festgelegt, ursprünglich waren 3000 Euro geplant.",
};

// `pattern` with its "{}" places replaced by `values` in order.
std::string filled(std::string pattern, const std::vector<std::string>& values);

// Saves each meeting sealed under `keys` into `folder` and shares it with the agent in
// `folder`/agent-shares.json at `sharedAt`, as the app leaves a user's meeting folder. Throws
// std::runtime_error when a meeting cannot be saved or shared.
void saveShared(const std::filesystem::path& folder,
                const std::shared_ptr<const JournalKeyStore>& keys,
                const std::vector<Meeting>& meetings, Timestamp sharedAt);

}  // namespace varn::testing
