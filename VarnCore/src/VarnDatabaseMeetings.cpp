// The meeting rows of VarnDatabase (an item of kind "meeting" with its segments and notes) and
// the equality of the records, which compares texts by their composed forms.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "VarnDatabaseSQL.h"
#include "varn/core/VarnDatabase.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

bool optionalNFCEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // An absent text differs from an empty one; two absent texts are equal.
    if (a.has_value() != b.has_value()) return false;
    return !a || text::nfcEqual(*a, *b);
}

// The id of a meeting note row loses as many leading characters as the meeting id has, plus
// one for the "/".
std::string noteIDInMeeting(const std::string& storedID, const std::string& meetingID) {
    // The usual case, matched byte by byte: "m1/n2" in meeting "m1" gives "n2".
    if (storedID.size() > meetingID.size() &&
        storedID.compare(0, meetingID.size(), meetingID) == 0 &&
        storedID[meetingID.size()] == '/') {
        return storedID.substr(meetingID.size() + 1);
    }
    // Reached when the bytes of the prefix differ, for example a composed "é" in one id and a
    // decomposed one in the other. Counting characters still works: for the meeting "é1" three are
    // dropped from "é1/n", which leaves "n".
    const std::size_t drop = text::graphemeCount(meetingID) + 1;
    return text::graphemeSlice(storedID, drop, std::string::npos);
}

// The counterpart of noteIDInMeeting. A change to the separator has to be made in both, or stored
// notes come back under wrong ids.
std::string noteRowID(const std::string& meetingID, const std::string& noteID) {
    return meetingID + "/" + noteID;
}

}  // namespace

// --- Records ---

bool VarnDatabase::Item::operator==(const Item& other) const {
    // Texts that differ only in Unicode composition are equal, while times must match exactly.
    return text::nfcEqual(id, other.id) && text::nfcEqual(kind, other.kind) &&
           created == other.created && updated == other.updated &&
           optionalNFCEqual(profile, other.profile) && text::nfcEqual(title, other.title) &&
           text::nfcEqual(body, other.body) && optionalNFCEqual(meta, other.meta) &&
           optionalNFCEqual(version, other.version) &&
           optionalNFCEqual(baseVersion, other.baseVersion);
}

bool VarnDatabase::Segment::operator==(const Segment& other) const {
    return index == other.index && start == other.start && end == other.end &&
           optionalNFCEqual(speaker, other.speaker) && text::nfcEqual(text, other.text);
}

bool VarnDatabase::MeetingRecord::Note::operator==(const Note& other) const {
    return text::nfcEqual(id, other.id) && text::nfcEqual(text, other.text);
}

VarnDatabase::MeetingRecord::MeetingRecord(std::string id_, std::string title_, double started_,
                                           std::string profile_, std::optional<std::string> meta_,
                                           std::vector<Segment> segments_, std::vector<Note> notes_)
    : id(std::move(id_)),
      title(std::move(title_)),
      started(started_),
      profile(std::move(profile_)),
      meta(std::move(meta_)),
      segments(std::move(segments_)),
      notes(std::move(notes_)) {
    // Sorting here makes equality and body() independent of the order in which the caller or the
    // database delivers the rows. The sort is stable, so segments that share an index keep their
    // given order.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.index < b.index; });
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return text::compareNFC(a.id, b.id) < 0; });
}

// Joins all notes and then all segments with line feeds. The flag is used instead of testing for
// empty output, so an empty first part still gets its line: "" and "a" give a line feed followed
// by "a".
std::string VarnDatabase::MeetingRecord::body() const {
    std::string out;
    bool first = true;
    auto append = [&](const std::string& part) {
        if (!first) out += '\n';
        out += part;
        first = false;
    };
    for (const Note& note : notes)
        append(note.text);
    for (const Segment& segment : segments)
        append(segment.text);
    return out;
}

bool VarnDatabase::MeetingRecord::operator==(const MeetingRecord& other) const {
    return text::nfcEqual(id, other.id) && text::nfcEqual(title, other.title) &&
           started == other.started && text::nfcEqual(profile, other.profile) &&
           optionalNFCEqual(meta, other.meta) && segments == other.segments && notes == other.notes;
}

// --- Meetings ---

VarnDatabase::MeetingRecord VarnDatabase::meetingRecord(const Item& meetingItem) {
    std::vector<MeetingRecord::Note> notes;
    query(sql::kSelectMeetingNotes, {meetingItem.id}, [&](const SQLiteStatement& row) {
        notes.push_back({noteIDInMeeting(row.text(0), meetingItem.id), row.text(1)});
    });
    // The creation time of the item serves as the start of the meeting, and a missing profile
    // becomes an empty text. The constructor sorts the segments and notes.
    return MeetingRecord(meetingItem.id, meetingItem.title, meetingItem.created,
                         meetingItem.profile.value_or(std::string()), meetingItem.meta,
                         segments(meetingItem.id), std::move(notes));
}

// Looks at what the item row holds. Segments and notes count only through the joined body, so a
// new speaker or a shifted segment time does not by itself rewrite the item.
bool VarnDatabase::meetingItemChanged(const MeetingRecord& stored,
                                      const MeetingRecord& given) const {
    return !text::nfcEqual(stored.title, given.title) || stored.started != given.started ||
           !text::nfcEqual(stored.profile, given.profile) ||
           !optionalNFCEqual(stored.meta, given.meta) ||
           !text::nfcEqual(stored.body(), given.body());
}

bool VarnDatabase::saveMeeting(const MeetingRecord& record, double updated) {
    // Runs before the transaction, so a refused profile writes nothing.
    checkProfile(record.profile);
    return transaction([&] {
        std::optional<MeetingRecord> stored;
        // An item of another kind under this id does not count as a stored meeting, and the parts
        // below are then all written.
        if (auto existing = item(record.id); existing && existing->kind == sql::kMeetingKind) {
            stored = meetingRecord(*existing);
        }
        // Saving an equal record writes nothing and returns false, so the stored update time stays
        // as it was.
        if (stored && *stored == record) return false;

        if (!stored || meetingItemChanged(*stored, record)) {
            Item row;
            row.id = record.id;
            row.kind = std::string(sql::kMeetingKind);
            row.created = record.started;
            row.updated = updated;
            row.profile = record.profile;
            row.title = record.title;
            row.body = record.body();
            row.meta = record.meta;
            upsert(row);
        }
        // setSegments opens a transaction of its own inside this one, so transaction must be able
        // to nest.
        if (!stored || stored->segments != record.segments) setSegments(record.segments, record.id);

        std::unordered_map<std::string, std::string> storedNotes;
        if (stored) {
            for (const auto& note_ : stored->notes)
                storedNotes[note_.id] = note_.text;
        }
        std::set<std::string> givenIDs;
        for (const auto& note_ : record.notes)
            givenIDs.insert(note_.id);
        if (stored) {
            for (const auto& note_ : stored->notes) {
                // The record is taken as the full list of notes: a stored note that is missing
                // from it is deleted, so a caller must not pass only the changed ones.
                if (!givenIDs.count(note_.id))
                    run(sql::kDeleteNote, {noteRowID(record.id, note_.id)});
            }
        }
        for (const auto& note_ : record.notes) {
            const auto found = storedNotes.find(note_.id);
            // An unchanged note is not written again and keeps its own update time, even when the
            // rest of the meeting changes.
            if (found != storedNotes.end() && text::nfcEqual(found->second, note_.text)) continue;
            upsertNote(noteRowID(record.id, note_.id), record.id, note_.text, updated);
        }
        return true;
    });
}

std::optional<VarnDatabase::MeetingRecord> VarnDatabase::meeting(const std::string& id) {
    // The lock spans the item, its notes and its segments, so no other thread working through this
    // object can change the meeting between the reads.
    return withLock([&]() -> std::optional<MeetingRecord> {
        const auto found = item(id);
        if (!found || found->kind != sql::kMeetingKind) return std::nullopt;
        return meetingRecord(*found);
    });
}

std::vector<VarnDatabase::MeetingRecord> VarnDatabase::meetings() {
    return withLock([&] {
        std::vector<MeetingRecord> out;
        // Each meeting costs two further queries, for notes and segments, and the lock is held
        // until the last one is read.
        for (const Item& meetingItem : items(std::string(sql::kMeetingKind), kAllRows)) {
            out.push_back(meetingRecord(meetingItem));
        }
        return out;
    });
}

bool VarnDatabase::deleteMeeting(const std::string& id) {
    // True only if a row was removed; an id that matches nothing gives false and no error.
    return run(sql::kDeleteMeeting, {id}) > 0;
}

void VarnDatabase::scrub() {
    exec(sql::kOptimize);
    // The lock is let go between the two steps so other writers are not held up by both.
    exec(sql::kCheckpoint);
}

}  // namespace varn
