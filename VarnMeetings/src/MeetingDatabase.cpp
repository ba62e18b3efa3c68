/*
 * Splits a meeting into a database row and a JSON meta text, joins the two again on reading, and
 * keeps the row in one of two databases chosen by privacy profile. The row carries id, title,
 * start, profile, speaker ids and the texts; the meta carries what the row has no column for.
 * Segments are matched to their details by position and notes by id, so both halves must be built
 * from the same meeting. Reading also works without a meta, with fixed defaults in its place.
 * Saving first clears the other database, then writes to the routed one. Opened databases are
 * shared through a map guarded by a mutex.
 */
#include "varn/meetings/MeetingDatabase.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "RecordSupport.h"
#include "varn/meetings/MeetingJSONCoder.h"

namespace varn {

namespace {

using DatabaseKind = VarnDatabase::Kind;

constexpr std::string_view kMeetingKind = "meeting";
// These defaults fill in for a row that has no usable meta, or for a segment whose index lies
// outside the meta.
constexpr std::string_view kDefaultOwner = "Ich";
constexpr std::string_view kUnknownSpeaker = "unknown";
constexpr std::string_view kUnknownLabel = "Unbekannt";
constexpr std::string_view kSyncEvidence = "Sync";
constexpr float kDefaultConfidence = 1.0f;

// Writing and reading of the meta both go through this coder, so dates keep one form, seconds
// since 1970, in both directions.
const MeetingJSONCoder& metaCoder() {
    return MeetingJSONCoder::secondsSince1970();
}

// Relies on there being exactly two kinds: whatever is not standard maps to standard. A third kind
// would need a new rule here and in save.
DatabaseKind otherKind(DatabaseKind kind) {
    return kind == DatabaseKind::standard ? DatabaseKind::protected_ : DatabaseKind::standard;
}

// An absent time stays absent instead of turning into zero, so an open meeting does not gain an
// end.
std::optional<Timestamp> floorOptional(const std::optional<Timestamp>& time) {
    if (!time) return std::nullopt;
    return floorSeconds(*time);
}

// Counts from one and pads to at least three digits: index 0 gives "s001", index 41 gives "s042",
// index 999 gives "s1000".
std::string defaultSegmentID(std::int64_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "s%03lld", static_cast<long long>(index) + 1);
    return buffer;
}

// Collects what the row cannot hold. End and consent times are cut to whole seconds, as record
// does with the start, while offsets inside the meeting keep their fractions.
MeetingDatabase::Meta metaOf(const Meeting& meeting) {
    MeetingDatabase::Meta meta;
    meta.schemaVersion = meeting.schemaVersion;
    meta.endedAt = floorOptional(meeting.endedAt);
    meta.consent = meeting.consent;
    meta.consent.givenAt = floorOptional(meeting.consent.givenAt);
    meta.owner = meeting.owner;
    meta.attendees = meeting.attendees;
    meta.calendarEventTitle = meeting.calendarEventTitle;
    meta.markers = meeting.markers;
    meta.segments.reserve(meeting.segments.size());
    // The details must keep the order of meeting.segments, because a row finds its detail by index
    // alone.
    for (const TranscriptSegment& segment : meeting.segments) {
        meta.segments.push_back(
            {segment.id, segment.source, segment.attribution, segment.confidence, segment.flags});
    }
    meta.notes.reserve(meeting.notes.size());
    for (const MeetingNote& note : meeting.notes) {
        meta.notes.push_back({note.id, note.typedAtOffset, note.editedAtOffset});
    }
    return meta;
}

// The error_code overload does not throw for a file system error; a path that cannot be examined
// counts as not there.
bool fileIsThere(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

// --- Meta ---

Json MeetingDatabase::Meta::SegmentDetail::toJson() const {
    // Start, end and text are left out because the segment row already holds them; meeting(record)
    // puts the two halves together.
    return Json{{"id", id},
                {"source", source.toJson()},
                {"attribution", attribution.toJson()},
                {"confidence", detail::shortestDouble(confidence)},
                {"flags", detail::writeArray(flags)}};
}

// Nothing is caught here, so a JsonError from one field travels up to Meta::decode and costs the
// whole meta, not just this segment.
MeetingDatabase::Meta::SegmentDetail MeetingDatabase::Meta::SegmentDetail::fromJson(
    const Json& value) {
    detail::readObject(value);
    auto id = detail::readString(value, "id");
    auto source = detail::atKey(
        "source", [&] { return AudioSource::fromJson(json::require(value, "source")); });
    auto attribution = detail::atKey("attribution", [&] {
        return SpeakerAttribution::fromJson(json::require(value, "attribution"));
    });
    const float confidence = detail::readFloat(value, "confidence");
    auto flags = detail::readArray<TranscriptSegment::Flag>(
        value, "flags", [](const Json& item) { return TranscriptSegment::Flag::fromJson(item); });
    return {std::move(id), std::move(source), std::move(attribution), confidence, std::move(flags)};
}

// Ids compare by their NFC form, so an accented letter matches whether it is stored as one code
// point or as letter plus combining mark. Confidence compares exactly, without tolerance.
bool MeetingDatabase::Meta::SegmentDetail::operator==(const SegmentDetail& other) const {
    return text::nfcEqual(id, other.id) && source == other.source &&
           attribution == other.attribution && confidence == other.confidence &&
           flags == other.flags;
}

Json MeetingDatabase::Meta::NoteAnchor::toJson() const {
    Json out{{"id", id}, {"typedAt", typedAt}};
    // A note that was never edited has no "editedAt" key at all, rather than a null or a zero that
    // would look like an edit at the start.
    if (editedAt) out["editedAt"] = *editedAt;
    return out;
}

MeetingDatabase::Meta::NoteAnchor MeetingDatabase::Meta::NoteAnchor::fromJson(const Json& value) {
    detail::readObject(value);
    auto id = detail::readString(value, "id");
    const double typedAt = detail::readDouble(value, "typedAt");
    const auto editedAt = detail::readOptionalDouble(value, "editedAt");
    return {std::move(id), typedAt, editedAt};
}

bool MeetingDatabase::Meta::NoteAnchor::operator==(const NoteAnchor& other) const {
    return text::nfcEqual(id, other.id) && typedAt == other.typedAt && editedAt == other.editedAt;
}

Json MeetingDatabase::Meta::toJson() const {
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    // The key is missing while the meeting has no end, and fromJson turns the missing key back
    // into no value.
    if (endedAt) out["endedAt"] = metaCoder().encodeDate(*endedAt);
    out["consent"] = consent.toJson(metaCoder());
    out["owner"] = owner.toJson();
    out["attendees"] = detail::writeArray(attendees);
    if (calendarEventTitle) out["calendarEventTitle"] = *calendarEventTitle;
    out["markers"] = detail::writeArray(markers);
    out["segments"] = detail::writeArray(segments);
    out["notes"] = detail::writeArray(notes);
    return out;
}

MeetingDatabase::Meta MeetingDatabase::Meta::fromJson(const Json& value) {
    detail::readObject(value);
    Meta meta;
    meta.schemaVersion =
        detail::atKey("schemaVersion", [&] { return json::requireInt(value, "schemaVersion"); });
    meta.endedAt = detail::atKey("endedAt", [&]() -> std::optional<Timestamp> {
        // A null pointer means there is no end time to decode; a date that is present but
        // malformed is an error and is not taken for an open meeting.
        const Json* date = json::optional(value, "endedAt");
        if (date == nullptr) return std::nullopt;
        return metaCoder().decodeDate(*date);
    });
    meta.consent = detail::atKey("consent", [&] {
        return ConsentRecord::fromJson(json::require(value, "consent"), metaCoder());
    });
    meta.owner =
        detail::atKey("owner", [&] { return Attendee::fromJson(json::require(value, "owner")); });
    meta.attendees = detail::readArray<Attendee>(
        value, "attendees", [](const Json& item) { return Attendee::fromJson(item); });
    meta.calendarEventTitle = detail::readOptionalString(value, "calendarEventTitle");
    meta.markers = detail::readArray<TimelineMarker>(
        value, "markers", [](const Json& item) { return TimelineMarker::fromJson(item); });
    meta.segments = detail::readArray<SegmentDetail>(
        value, "segments", [](const Json& item) { return SegmentDetail::fromJson(item); });
    meta.notes = detail::readArray<NoteAnchor>(
        value, "notes", [](const Json& item) { return NoteAnchor::fromJson(item); });
    return meta;
}

std::string MeetingDatabase::Meta::encode() const {
    return metaCoder().encode(toJson());
}

// Turns a JsonError from parsing or from a field into no value, and meeting(record) then falls
// back to defaults. Other exceptions pass through to the caller.
std::optional<MeetingDatabase::Meta> MeetingDatabase::Meta::decode(std::string_view text_) {
    try {
        return fromJson(metaCoder().parse(text_));
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

bool MeetingDatabase::Meta::operator==(const Meta& other) const {
    return schemaVersion == other.schemaVersion && endedAt == other.endedAt &&
           consent == other.consent && owner == other.owner && attendees == other.attendees &&
           detail::textEqual(calendarEventTitle, other.calendarEventTitle) &&
           markers == other.markers && segments == other.segments && notes == other.notes;
}

// --- Conversions ---

VarnDatabase::MeetingRecord MeetingDatabase::record(const Meeting& meeting) {
    // Stays empty if encoding throws a JsonError, so the meeting's texts are still stored; labels,
    // attendees, markers and note times are then not in the row.
    std::optional<std::string> metaText;
    try {
        metaText = metaOf(meeting).encode();
    } catch (const JsonError&) {
        // A meta that cannot be written (a non-finite number) is stored as no meta.
    }
    std::vector<VarnDatabase::Segment> segments;
    segments.reserve(meeting.segments.size());
    // Numbers the rows 0, 1, 2 in the order metaOf walks the same list, so row n belongs to
    // meta.segments[n]. Skipping or sorting segments in one of the two places would give texts the
    // wrong speaker details.
    std::int64_t index = 0;
    for (const TranscriptSegment& segment : meeting.segments) {
        // Of the attribution, the row gets just the speaker id; label, status and evidence travel
        // in the meta.
        segments.push_back(
            {index++, segment.t0, segment.t1, segment.attribution.speakerId, segment.text});
    }
    std::vector<VarnDatabase::MeetingRecord::Note> notes;
    notes.reserve(meeting.notes.size());
    for (const MeetingNote& note : meeting.notes)
        notes.push_back({note.id, note.text});
    return VarnDatabase::MeetingRecord(meeting.id, meeting.title, floorSeconds(meeting.startedAt),
                                       std::string(rawValue(meeting.profile)), std::move(metaText),
                                       std::move(segments), std::move(notes));
}

// Rebuilds a meeting from its row. An unknown profile gives no meeting, since no default profile
// is substituted; an absent meta and one that cannot be decoded are treated alike and lead to
// defaults.
std::optional<Meeting> MeetingDatabase::meeting(const VarnDatabase::MeetingRecord& record) {
    const auto profile = fromRawValue<MeetingPrivacyProfile>(record.profile);
    if (!profile) return std::nullopt;
    const std::optional<Meta> meta = record.meta ? Meta::decode(*record.meta) : std::nullopt;

    std::vector<TranscriptSegment> segments;
    segments.reserve(record.segments.size());
    for (const VarnDatabase::Segment& row : record.segments) {
        // The index comes from the stored row, so both bounds are checked before the cast; a
        // negative one would become a huge unsigned value. With three details, index 2 uses the
        // last one and index 3 takes the branch below, with the id "s004".
        if (meta && row.index >= 0 &&
            row.index < static_cast<std::int64_t>(meta->segments.size())) {
            const Meta::SegmentDetail& detail = meta->segments[static_cast<std::size_t>(row.index)];
            segments.emplace_back(detail.id, detail.source, detail.attribution, row.start, row.end,
                                  row.text, detail.confidence, detail.flags);
        } else {
            // A stored speaker id serves as both id and label. Without one the id is "unknown" and
            // the label "Unbekannt".
            SpeakerAttribution attribution(row.speaker.value_or(std::string(kUnknownSpeaker)),
                                           row.speaker.value_or(std::string(kUnknownLabel)),
                                           SpeakerAttribution::Status::unknown,
                                           std::string(kSyncEvidence));
            segments.emplace_back(defaultSegmentID(row.index), AudioSource::room(),
                                  std::move(attribution), row.start, row.end, row.text,
                                  kDefaultConfidence, std::vector<TranscriptSegment::Flag>{});
        }
    }

    std::vector<MeetingNote> notes;
    // Marks the notes already placed through an anchor, so the loop further down adds just the
    // remaining ones and no note text is lost for want of an anchor.
    std::vector<bool> anchored(record.notes.size(), false);
    double latestTyped = 0;
    if (meta) {
        // Anchored notes come out in the order of the meta, not of the record. An anchor whose
        // note is no longer in the record adds nothing.
        for (const Meta::NoteAnchor& anchor : meta->notes) {
            for (std::size_t i = 0; i < record.notes.size(); ++i) {
                const auto& note = record.notes[i];
                if (!text::nfcEqual(note.id, anchor.id)) continue;
                notes.emplace_back(note.id, note.text, anchor.typedAt, anchor.editedAt);
                anchored[i] = true;
                break;
            }
        }
        // Notes that came without an anchor go after the latest anchored one.
        if (!notes.empty()) {
            // Starts from a real offset instead of 0, so the result is the true maximum even if
            // the offsets are negative.
            latestTyped = notes.front().typedAtOffset;
            for (const MeetingNote& note : notes) {
                latestTyped = std::max(latestTyped, note.typedAtOffset);
            }
        }
    }
    // With anchored notes typed at 12 and 40, a note without an anchor is appended with offset 40
    // and no edit time. If nothing was anchored, the offset is 0.
    for (std::size_t i = 0; i < record.notes.size(); ++i) {
        if (anchored[i]) continue;
        notes.emplace_back(record.notes[i].id, record.notes[i].text, latestTyped, std::nullopt);
    }

    // Without a meta this one person is both the owner and the sole attendee, and the meeting has
    // no end time and no markers.
    const Attendee defaultOwner{std::string(kDefaultOwner)};
    return Meeting{.schemaVersion = meta ? meta->schemaVersion : 1,
                   .id = record.id,
                   .title = record.title,
                   .startedAt = record.started,
                   .endedAt = meta ? meta->endedAt : std::nullopt,
                   .profile = *profile,
                   .consent = meta ? meta->consent : ConsentRecord::memoryOnly(),
                   .owner = meta ? meta->owner : defaultOwner,
                   .attendees = meta ? meta->attendees : std::vector<Attendee>{defaultOwner},
                   .calendarEventTitle = meta ? meta->calendarEventTitle : std::nullopt,
                   .segments = std::move(segments),
                   .notes = std::move(notes),
                   .markers = meta ? meta->markers : std::vector<TimelineMarker>{}};
}

// --- Stores ---

MeetingDatabase::MeetingDatabase(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

bool MeetingDatabase::fileExists(DatabaseKind kind) const {
    return fileIsThere(directory_ / VarnDatabase::fileName(kind));
}

// The lock is held across the lookup and the opening, so two threads asking for the same kind end
// up with one shared instance. If opening throws, nothing is cached and the next call tries again.
std::shared_ptr<VarnDatabase> MeetingDatabase::openOrCreate(DatabaseKind kind) {
    std::lock_guard lock(lock_);
    if (auto found = open_.find(kind); found != open_.end()) return found->second;
    std::shared_ptr<VarnDatabase> opened = VarnDatabase::open(kind, directory_);
    open_.emplace(kind, opened);
    return opened;
}

// For reads and deletes, which must not create an empty database as a side effect. The file is
// checked before the map, so a store that is already open also gives null once its file is gone.
std::shared_ptr<VarnDatabase> MeetingDatabase::openIfPresent(DatabaseKind kind) {
    if (!fileExists(kind)) return nullptr;
    return openOrCreate(kind);
}

// True means that a row was deleted from this store. A missing database or an id without a meeting
// gives false, and the scrub is then skipped.
bool MeetingDatabase::removeFrom(DatabaseKind kind, const std::string& id) {
    auto store = openIfPresent(kind);
    if (!store) return false;
    if (!store->deleteMeeting(id)) return false;
    // The deleted text must leave the file, not only the index.
    store->scrub();
    return true;
}

// Returns whether the standard store changed, not whether the meeting was written; a write to the
// protected store alone reports unchanged.
MeetingDatabase::StandardStore MeetingDatabase::save(const Meeting& meeting, Timestamp now) {
    const DatabaseKind kind = VarnDatabase::route(meeting.profile);
    // Comes before the write, so an exception here ends the save before a second copy can arise.
    // If a standard meeting becomes protected, this call deletes its standard row and the result
    // is changed.
    const bool removedFromOther = removeFrom(otherKind(kind), meeting.id);

    std::shared_ptr<VarnDatabase> store = openOrCreate(kind);
    VarnDatabase::MeetingRecord row = record(meeting);
    // A row first written with a fraction of a second keeps that start for ever (the item's
    // `created` never changes); compare at whole seconds so it does not count as a change.
    if (auto existing = store->item(row.id); existing && existing->kind == kMeetingKind &&
                                             existing->created != row.started &&
                                             floorSeconds(existing->created) == row.started) {
        // With a stored start of 100.7 and a new one of 100, the row takes 100.7 again. A stored
        // 99.2 floors to 99, so the new start stays and counts as a change.
        row.started = existing->created;
    }
    const bool written = store->saveMeeting(row, now);
    // For a protected meeting the write does not touch the standard store, so what counts is
    // whether a row was removed from there.
    const bool changed = kind == DatabaseKind::standard ? written : removedFromOther;
    return changed ? StandardStore::changed : StandardStore::unchanged;
}

bool MeetingDatabase::hasCopy(DatabaseKind kind, const std::string& id) {
    auto store = openIfPresent(kind);
    if (!store) return false;
    // A meeting row is an item of kind "meeting"; its segments need not be read for this.
    const auto row = store->item(id);
    // The id alone is not enough, because an item of another kind may carry it.
    return row && row->kind == kMeetingKind;
}

bool MeetingDatabase::hasStandardCopy(const std::string& id) {
    return hasCopy(DatabaseKind::standard, id);
}

bool MeetingDatabase::hasProtectedCopy(const std::string& id) {
    return hasCopy(DatabaseKind::protected_, id);
}

// Deletes from both stores but reports just on the standard one; a meeting that existed only as a
// protected copy is deleted and still gives false.
bool MeetingDatabase::delete_(const std::string& id) {
    removeFrom(DatabaseKind::protected_, id);
    return removeFrom(DatabaseKind::standard, id);
}

bool MeetingDatabase::removeStandardCopy(const std::string& id) {
    return removeFrom(DatabaseKind::standard, id);
}

// Asks the stores in the order of allCases and stops at the first that holds the row. If that row
// has an unknown profile, the result is empty and the next store is not tried.
std::optional<Meeting> MeetingDatabase::meeting(const std::string& id) {
    for (const DatabaseKind kind : allCases<DatabaseKind>()) {
        auto store = openIfPresent(kind);
        if (!store) continue;
        if (auto found = store->meeting(id)) return meeting(*found);
    }
    return std::nullopt;
}

}  // namespace varn
