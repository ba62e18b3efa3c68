/*
 * Flattens a meeting into a compact, searchable form: a header, a fingerprint and the texts a
 * search reads. The constructor passes the title, the notes, the highlights and the filtered
 * transcript to add(), in that order. Each text goes into two shared string pools, one as stored
 * and one folded, and a slot records where it lies. text() turns a slot back into views of those
 * pools, so what it returns must not outlive the digest.
 */
#include "varn/meetings/MeetingDigest.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "EchoMarker.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/platform/SearchFolder.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// The speakers a search hit names; index 0 is none.
constexpr std::array<std::string_view, 6> kSpeakers{"",   "Notiz", "Wichtiger Moment",
                                                    "Du", "Raum",  "Gegenüber"};
// Positions in kSpeakers, as are the 3 to 5 that speakerOf() returns; reordering the array means
// changing these too.
constexpr std::uint8_t kNote = 1;
constexpr std::uint8_t kHighlight = 2;

std::uint8_t speakerOf(const AudioSource& source) {
    switch (source.kind()) {
        case AudioSource::Kind::microphone:
            return 3;
        case AudioSource::Kind::room:
            return 4;
        case AudioSource::Kind::system:
            return 5;
    }
    return 0;
}

// Offsets into the pools are 32 bits wide; a meeting file is far smaller than 4 GiB.
std::uint32_t offset(std::size_t value) {
    // Checks lengths as well as offsets: 4294967295 still fits, 4294967296 throws, and the digest
    // under construction is given up rather than holding a wrapped offset.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("meeting texts beyond 4 GiB");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// The counts cover the whole meeting, so segmentsCount includes the flagged and echoed segments
// that the constructor leaves out of the texts.
MeetingDigest::Header MeetingDigest::Header::of(const Meeting& meeting) {
    return Header{.id = meeting.id,
                  .title = meeting.title,
                  .startedAt = meeting.startedAt,
                  .endedAt = meeting.endedAt,
                  .profile = meeting.profile,
                  .consentMode = meeting.consent.mode,
                  .notesCount = meeting.notes.size(),
                  .segmentsCount = meeting.segments.size(),
                  .recovered = MeetingArchive::isRecovered(meeting)};
}

MeetingDigest::MeetingDigest(const Meeting& meeting)
    : header_(Header::of(meeting)), fingerprint_(AgentShareStore::fingerprint(meeting)) {
    using Field = MeetingSearch::Field;
    SearchFolder folder;
    add(folder, Field::title, meeting.title, std::nullopt, std::nullopt, 0);
    for (const MeetingNote& note : meeting.notes)
        add(folder, Field::note, note.text, note.id, note.typedAtOffset, kNote);
    for (std::size_t i = 0; i < meeting.markers.size(); ++i) {
        const TimelineMarker& marker = meeting.markers[i];
        if (marker.kind != TimelineMarker::Kind::highlight || marker.detail.empty()) continue;
        // The number is the marker's place among all markers, not among the highlights: a
        // highlight that follows one marker of another kind is "h1", even if it is the first
        // highlight.
        add(folder, Field::highlight, marker.detail, "h" + std::to_string(i), marker.t, kHighlight);
    }
    // The transcript as a search reads it: start order, without the segments that carry a
    // flag or merely repeat the other party's audio.
    EchoMarker echoes(meeting.segments, TurnMerger::Config());
    std::vector<std::size_t> all(meeting.segments.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    // Positions are sorted instead of segments, because echoOf() is asked by a segment's place in
    // meeting.segments.
    for (std::size_t index : EchoMarker::sortedOrder(meeting.segments, std::move(all))) {
        const TranscriptSegment& segment = meeting.segments[index];
        if (!segment.flags.empty() || echoes.echoOf(index) != EchoMarker::npos) continue;
        add(folder, Field::transcript, segment.text, segment.id, segment.t0,
            speakerOf(segment.source));
    }
    // Nothing is added after construction, so the spare capacity left by appending can go.
    stored_.shrink_to_fit();
    folded_.shrink_to_fit();
    texts_.shrink_to_fit();
}

void MeetingDigest::add(SearchFolder& folder, MeetingSearch::Field field, std::string_view stored,
                        std::optional<std::string_view> refId, std::optional<double> t,
                        std::uint8_t speaker) {
    Slot slot;
    slot.field = field;
    slot.speaker = speaker;
    // Begins are taken before the append. With 10 bytes in the pool, the text "Hallo" and the
    // reference "n1" give storedBegin 10, storedLength 5, refBegin 15 and refLength 2.
    slot.storedBegin = offset(stored_.size());
    slot.storedLength = offset(stored.size());
    stored_ += stored;
    if (refId) {
        slot.hasRef = true;
        slot.refBegin = offset(stored_.size());
        slot.refLength = offset(refId->size());
        stored_ += *refId;
    }
    if (t) {
        slot.hasTime = true;
        slot.t = *t;
    }
    const std::string_view folded = folder.fold(stored);
    slot.foldedIsAscii = folder.ascii();
    slot.foldedBegin = offset(folded_.size());
    slot.foldedLength = offset(folded.size());
    folded_ += folded;
    // The separator is not counted in foldedLength, so text() leaves it out; it keeps neighbouring
    // texts apart in the pool. "ab" and "c" become "ab\nc\n", with "c" beginning at 3.
    folded_ += '\n';
    texts_.push_back(slot);
}

MeetingDigest::Text MeetingDigest::text(std::size_t index) const {
    // The index is not checked and must be below the number of texts added.
    const Slot& slot = texts_[index];
    const std::string_view stored(stored_);
    Text out;
    out.field = slot.field;
    out.stored = stored.substr(slot.storedBegin, slot.storedLength);
    out.folded = std::string_view(folded_).substr(slot.foldedBegin, slot.foldedLength);
    out.foldedIsAscii = slot.foldedIsAscii;
    // A flag rather than a length tells a missing reference from an empty one.
    if (slot.hasRef) out.refId = stored.substr(slot.refBegin, slot.refLength);
    if (slot.hasTime) out.t = slot.t;
    if (slot.speaker != 0) out.speaker = kSpeakers[slot.speaker];
    return out;
}

}  // namespace varn
