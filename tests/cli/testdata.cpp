// Makes the data of a binary test through the stores' own operations, under the data root of
// the environment (ORVANTA_HOME). Reads one JSON object from standard input:
//
//   {"access": {"dictations": true, "protectedApps": [...], "protectedLabels": [...]},
//    "dictations": [{"ts": 1796860799, "app": "...", "mode": "...", "raw": "...",
//                    "text": "...", "corrected": "..."}],
//    "meetings": [{"id": "m1", "profile": "privat", "startedAt": 1796774400,
//                  "title": "...", "segments": [{"id": "s1", "text": "...", "t0": 0, "t1": 2}],
//                  "notes": [{"id": "n1", "text": "...", "t": 1}],
//                  "sample": false, "share": "active",
//                  "afterSharing": {"title": "...", "profile": "kunde"}}],
//    "glossary": {"terms": [...], "aliases": {"heard": "fixed"}}}
//
// Every key is optional; "app", "mode" and "corrected" may be left out. A meeting is saved to
// the archive of the data root with the journal key of the keychain; "sample" takes the
// built-in sample meeting (its id replaced when "id" is given) in place of "title", "segments"
// and "notes". "share" is "active" (the default), "revoked" or "none"; shared meetings are
// shared as they are saved, then changed and saved again as "afterSharing" says (a new title,
// a stricter profile), as the app does when the user edits a shared meeting.
// Writes the ids of the recorded dictations as a JSON array to standard output; exits 1 on any
// failure.
#include <iostream>
#include <iterator>
#include <memory>

#include "varn/agent/MCPAccessSettings.h"
#include "varn/core/DictationHistory.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/core/LocalGlossaryStore.h"
#include "varn/core/VarnHome.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/notes/SyntheticMeeting.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace {

using namespace varn;

MeetingPrivacyProfile profileOf(const Json& entry) {
    const auto raw = json::optionalString(entry, "profile");
    if (!raw) return MeetingPrivacyProfile::privat;
    const auto profile = fromRawValue<MeetingPrivacyProfile>(*raw);
    if (!profile) throw JsonError("unknown profile " + *raw);
    return *profile;
}

Meeting meetingOf(const Json& entry) {
    const MeetingPrivacyProfile profile = profileOf(entry);
    const Timestamp start = json::requireDouble(entry, "startedAt");
    if (json::optional(entry, "sample") != nullptr && json::requireBool(entry, "sample")) {
        Meeting sample = SyntheticMeeting::make(profile, start);
        if (const auto id = json::optionalString(entry, "id")) sample.id = *id;
        return sample;
    }
    Meeting meeting{.id = json::requireString(entry, "id"),
                    .title = json::optionalString(entry, "title").value_or("Besprechung"),
                    .startedAt = start,
                    .endedAt = start + 1800,
                    .profile = profile,
                    .consent = ConsentRecord::memoryOnly(),
                    .owner = Attendee("Ich")};
    if (const Json* segments = json::optional(entry, "segments")) {
        for (const Json& segment : *segments) {
            meeting.segments.emplace_back(
                json::requireString(segment, "id"), AudioSource::microphone(),
                SpeakerAttribution("me", "Ich", SpeakerAttribution::Status::ownerAssumed, "mic"),
                json::requireDouble(segment, "t0"), json::requireDouble(segment, "t1"),
                json::requireString(segment, "text"), 0.9f, std::vector<TranscriptSegment::Flag>{});
        }
    }
    if (const Json* notes = json::optional(entry, "notes")) {
        for (const Json& note : *notes) {
            meeting.notes.emplace_back(json::requireString(note, "id"),
                                       json::requireString(note, "text"),
                                       json::requireDouble(note, "t"));
        }
    }
    return meeting;
}

// The meetings through the archive and the share store, as the app makes them.
void makeMeetings(const Json& entries) {
    const MeetingArchive archive(
        VarnHome::url() / "data" / "meetings",
        std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                             KeychainJournalKey::meetingsAccount));
    AgentShareStore shares(AgentShareStore::defaultURL());
    for (const Json& entry : entries) {
        Meeting meeting = meetingOf(entry);
        if (!archive.save(meeting)) throw Error("meeting not saved: " + meeting.id);
        const std::string share = json::optionalString(entry, "share").value_or("active");
        if (share == "none") continue;
        if (std::holds_alternative<AgentShareError>(shares.share(meeting, meeting.startedAt))) {
            throw Error("meeting not shared: " + meeting.id);
        }
        if (share == "revoked" && !shares.revoke(meeting.id, meeting.startedAt + 60)) {
            throw Error("share not revoked: " + meeting.id);
        }
        const Json* after = json::optional(entry, "afterSharing");
        if (after == nullptr) continue;
        if (const auto title = json::optionalString(*after, "title")) meeting.title = *title;
        if (json::optional(*after, "profile") != nullptr &&
            !meeting.changeProfile(profileOf(*after))) {
            throw Error("profile not changed: " + meeting.id);
        }
        if (!archive.save(meeting)) throw Error("meeting not saved again: " + meeting.id);
    }
}

void makeGlossary(const Json& glossary) {
    LocalGlossaryData data;
    data.terms = json::require(glossary, "terms").get<std::vector<std::string>>();
    for (const auto& [heard, fixed] : json::require(glossary, "aliases").items())
        data.aliases.emplace(heard, fixed.get<std::string>());
    LocalGlossaryStore store;
    if (!store.replace(data)) throw Error("glossary not written");
}

}  // namespace

int main() {
    using namespace varn;
    try {
        const std::string input((std::istreambuf_iterator<char>(std::cin)),
                                std::istreambuf_iterator<char>());
        const std::optional<Json> request = json::parse(input);
        if (!request || !request->is_object()) throw JsonError("input is no JSON object");

        if (const Json* access = json::optional(*request, "access")) {
            MCPAccessSettings settings;
            settings.dictations = json::requireBool(*access, "dictations");
            settings.protectedApps =
                json::require(*access, "protectedApps").get<std::vector<std::string>>();
            settings.protectedLabels =
                json::require(*access, "protectedLabels").get<std::vector<std::string>>();
            settings.save(MCPAccessSettings::defaultURL());
        }

        Json ids = Json::array();
        if (const Json* dictations = json::optional(*request, "dictations")) {
            DictationHistory history;
            for (const Json& entry : *dictations) {
                const auto id = history.record(
                    json::optionalString(entry, "app"), json::optionalString(entry, "mode"),
                    json::requireString(entry, "raw"), json::requireString(entry, "text"),
                    std::nullopt, std::nullopt, json::requireDouble(entry, "ts"));
                if (!id) throw Error("the history refused a row");
                if (const auto corrected = json::optionalString(entry, "corrected")) {
                    if (!history.setCorrected(*id, *corrected)) throw Error("no correction set");
                }
                ids.push_back(*id);
            }
        }
        if (const Json* meetings = json::optional(*request, "meetings")) makeMeetings(*meetings);
        if (const Json* glossary = json::optional(*request, "glossary")) makeGlossary(*glossary);
        std::cout << ids.dump() << "\n";
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "testdata: " << failure.what() << "\n";
        return 1;
    }
}
