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
//    "glossary": {"terms": [...], "aliases": {"heard": "fixed"}},
//    "clips": {"root": "/path/to/Clips",
//              "items": [{"id": "<UUID>", "profile": "privat", "createdAt": 1796774400,
//                         "title": "...", "trim": [0.5, 2.5],
//                         "markers": [{"time": 1, "kind": "pin", "x": 0.5, "y": 0.5,
//                                      "quote": "..."}],
//                         "transcript": [{"start": 0, "end": 1, "text": "..."}],
//                         "changedAfterSealing": false,
//                         "link": {"url": "https://...", "state": "live",
//                                  "sharedTrim": [0.5, 2.5]}}]}}
//
// Every key is optional; "app", "mode" and "corrected" may be left out. A meeting is saved to
// the archive of the data root with the journal key of the keychain; "sample" takes the
// built-in sample meeting (its id replaced when "id" is given) in place of "title", "segments"
// and "notes". "share" is "active" (the default), "revoked" or "none"; shared meetings are
// shared as they are saved, then changed and saved again as "afterSharing" says (a new title,
// a stricter profile), as the app does when the user edits a shared meeting.
// Clips go into the library at "root" (default: "Clips" under the data root) with the same
// journal key: one short H.264 recording is made by the clip synthesiser and every clip gets a
// copy of its video, then its manifest ("trim" as [start, end] in seconds of the 3 s
// recording, the whole recording by default), its sealed transcript and its signed share link
// ("state" "live" or "pending", "sharedTrim" optional) through the store. "changedAfterSealing"
// rewrites the transcript file behind the store's back, so that it no longer matches the seal.
// Writes the ids of the recorded dictations as a JSON array to standard output; exits 1 on any
// failure.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>

#include "varn/clips/ClipShareLink.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/core/DictationHistory.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/core/LocalGlossaryStore.h"
#include "varn/core/MCPAccessSettings.h"
#include "varn/core/VarnHome.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/notes/SyntheticMeeting.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/recorder/ClipSynth.h"
#include "varn/testing/MeetingFixtures.h"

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
    Meeting meeting =
        testing::bareMeeting(json::requireString(entry, "id"), start, profile,
                             json::optionalString(entry, "title").value_or("Besprechung"));
    meeting.endedAt = start + 1800;
    if (const Json* segments = json::optional(entry, "segments")) {
        for (const Json& segment : *segments) {
            meeting.segments.push_back(testing::segment(
                json::requireString(segment, "id"), json::requireDouble(segment, "t0"),
                json::requireDouble(segment, "t1"), json::requireString(segment, "text")));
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
        if (!shares.share(meeting, meeting.startedAt)) {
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

// A private scratch folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varn-testdata-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw Error("no scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The short recording every clip gets a copy of: 3 s at 10 fps, 640 × 360, no camera.
ClipPackage synthesisedRecording(const ClipStore& scratch) {
    ClipSynth::Script script;
    script.seconds = 3;
    script.width = 640;
    script.height = 360;
    script.fps = 10;
    script.camera = std::nullopt;
    script.systemAudio = false;
    script.flashes = {};
    return ClipSynth::record(script, scratch);
}

std::vector<FrameMarker> markersOf(const Json& item) {
    std::vector<FrameMarker> markers;
    if (const Json* list = json::optional(item, "markers")) {
        for (const Json& entry : *list) {
            const auto kind = fromRawValue<FrameMarker::Kind>(json::requireString(entry, "kind"));
            if (!kind) throw JsonError("unknown marker kind");
            markers.push_back(
                {.time = json::requireDouble(entry, "time"),
                 .kind = *kind,
                 .point = {json::requireDouble(entry, "x"), json::requireDouble(entry, "y")},
                 .quote = json::optionalString(entry, "quote")});
        }
    }
    return markers;
}

std::optional<ClipTrim> trimOf(const Json& item, const char* key, double duration) {
    const Json* bounds = json::optional(item, key);
    if (bounds == nullptr) return std::nullopt;
    const auto pair = bounds->get<std::vector<double>>();
    if (pair.size() != 2) throw JsonError(std::string(key) + " needs two numbers");
    return ClipTrim(pair[0], pair[1], duration);
}

// The clips through the clip store, as the recorder, the transcription and the sharing make
// them.
void makeClips(const Json& request) {
    const auto keys = std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                                           KeychainJournalKey::meetingsAccount);
    const auto chosen = json::optionalString(request, "root");
    const std::filesystem::path root =
        chosen ? std::filesystem::path(*chosen) : VarnHome::url() / ClipStore::kFolderName;
    const ClipStore store(root, keys);
    const ScratchFolder scratch;
    const ClipPackage recording = synthesisedRecording(ClipStore(scratch.path(), keys));
    const ClipManifest& recorded = recording.manifest;
    for (const Json& item : json::require(request, "items")) {
        const std::string id = json::requireString(item, "id");
        const MeetingPrivacyProfile profile = profileOf(item);
        const auto partial = store.makePartial(id, profile);
        std::filesystem::copy_file(recording.videoURL(), partial / ClipPackage::videoName);
        ClipManifest manifest = recorded;
        manifest.id = id;
        manifest.createdAt = json::requireDouble(item, "createdAt");
        manifest.title = json::optionalString(item, "title");
        manifest.profile = profile;
        manifest.markers = markersOf(item);
        manifest.clicks.clear();
        manifest.cursor.clear();
        manifest.state = ClipState::ready();
        if (const auto trim = trimOf(item, "trim", manifest.duration)) manifest.trim = *trim;
        const Json* transcript = json::optional(item, "transcript");
        manifest.transcript =
            transcript != nullptr ? ClipTranscriptState::ready : ClipTranscriptState::none;
        ClipPackage package = store.finalize(partial, manifest);
        if (transcript != nullptr) {
            store.saveTranscript(ClipTranscript::fromJson(*transcript), package);
        }
        if (json::optional(item, "changedAfterSealing") != nullptr &&
            json::requireBool(item, "changedAfterSealing")) {
            files::writeAtomically(package.transcriptURL(),
                                   R"([{"end":1,"start":0,"text":"Nachträglich geändert"}])");
        }
        if (const Json* link = json::optional(item, "link")) {
            const auto state =
                fromRawValue<ClipShareLink::State>(json::requireString(*link, "state"));
            if (!state) throw JsonError("unknown link state");
            store.saveLink(ClipShareLink("remote-" + id, json::optionalString(*link, "url"),
                                         "clips.example.org", manifest.createdAt, *state,
                                         trimOf(*link, "sharedTrim", manifest.duration)),
                           package);
        }
    }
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
        if (const Json* clips = json::optional(*request, "clips")) makeClips(*clips);
        std::cout << ids.dump() << "\n";
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "testdata: " << failure.what() << "\n";
        return 1;
    }
}
