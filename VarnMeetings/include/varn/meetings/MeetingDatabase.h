// Keeps a copy of every meeting as one meeting row in the store of its profile: varn.db for
// privat and mireth, varn-protected.db for plenth and kunde, both in one folder. A meeting is
// never in both: saving it into one store first removes (and scrubs) its copy in the other.
// The row holds the searchable parts in the store's tables and everything else in a `meta`
// JSON text (dates as seconds since 1970, sorted keys, compact).
//
// Thread safety: any thread. The lock guards only the cache of open store handles; the store
// operations are serialised by each store's own lock. Two saves of one meeting on different
// threads are not ordered against each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/VarnDatabase.h"
#include "varn/meetings/Meeting.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

class MeetingDatabase {
public:
    // The meeting's details that the store's own tables do not hold.
    struct Meta {
        // The parts of a segment beyond index, times, speaker id and text.
        struct SegmentDetail {
            std::string id;
            AudioSource source;
            SpeakerAttribution attribution;
            float confidence = 0;
            std::vector<TranscriptSegment::Flag> flags;

            Json toJson() const;
            static SegmentDetail fromJson(const Json& value);
            bool operator==(const SegmentDetail& other) const;
        };

        // The timing of a note (seconds from the meeting start).
        struct NoteAnchor {
            std::string id;
            double typedAt = 0;
            std::optional<double> editedAt;

            Json toJson() const;
            static NoteAnchor fromJson(const Json& value);
            bool operator==(const NoteAnchor& other) const;
        };

        std::int64_t schemaVersion = Meeting::currentSchemaVersion;
        std::optional<Timestamp> endedAt;
        ConsentRecord consent = ConsentRecord::memoryOnly();
        Attendee owner{"Ich"};
        std::vector<Attendee> attendees;
        std::optional<std::string> calendarEventTitle;
        std::vector<TimelineMarker> markers;
        std::vector<SegmentDetail> segments;
        std::vector<NoteAnchor> notes;

        // Dates as seconds since 1970; optional keys left out when absent.
        Json toJson() const;
        // Every key required but endedAt and calendarEventTitle (and a note's editedAt);
        // unknown keys ignored. Throws MeetingJSONCoder::DecodingError.
        static Meta fromJson(const Json& value);
        // Compact text with sorted keys; throws JsonError for a non-finite number.
        std::string encode() const;
        // No value when the text is no JSON or no Meta.
        static std::optional<Meta> decode(std::string_view text);

        bool operator==(const Meta& other) const;
    };

    explicit MeetingDatabase(std::filesystem::path directory);
    MeetingDatabase(const MeetingDatabase&) = delete;
    MeetingDatabase& operator=(const MeetingDatabase&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // What a save did to the standard store.
    enum class StandardStore { unchanged, changed };

    // Saves the meeting into the store of its profile after removing (and scrubbing) a copy
    // in the other store.
    [[nodiscard]] StandardStore save(const Meeting& meeting, Timestamp now);
    // Whether that store holds a meeting row with this id; false without creating the file
    // when the store does not exist.
    bool hasStandardCopy(const std::string& id);
    bool hasProtectedCopy(const std::string& id);
    // Removes the row from both stores (protected first); true only when a row went from the
    // standard store. `delete` is a keyword.
    [[nodiscard]] bool delete_(const std::string& id);
    // The standard store alone; true when a row went.
    [[nodiscard]] bool removeStandardCopy(const std::string& id);
    // Rebuilt from the first store that holds a row for the id, standard store first.
    std::optional<Meeting> meeting(const std::string& id);

    // The row for a meeting. Times are kept at whole seconds (started, endedAt, the consent's
    // givenAt) like the archive keeps them, so a meeting mirrored from memory and later from
    // its sealed file gives the same row.
    static VarnDatabase::MeetingRecord record(const Meeting& meeting);
    // Rebuilt from a row, with the defaults of a row that came without its meta JSON; no value
    // when the row's profile is no profile raw value.
    static std::optional<Meeting> meeting(const VarnDatabase::MeetingRecord& record);

private:
    std::shared_ptr<VarnDatabase> openIfPresent(VarnDatabase::Kind kind);
    std::shared_ptr<VarnDatabase> openOrCreate(VarnDatabase::Kind kind);
    bool fileExists(VarnDatabase::Kind kind) const;
    bool removeFrom(VarnDatabase::Kind kind, const std::string& id);
    bool hasCopy(VarnDatabase::Kind kind, const std::string& id);

    std::filesystem::path directory_;
    std::map<VarnDatabase::Kind, std::shared_ptr<VarnDatabase>> open_;
    std::mutex lock_;
};

}  // namespace varn
