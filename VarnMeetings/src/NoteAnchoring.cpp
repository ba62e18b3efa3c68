#include "varn/meetings/NoteAnchoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "RecordSupport.h"
#include "varn/meetings/TurnMerger.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Speech after the typing time is less likely to be what the note records.
constexpr double kAfterWeight = 2;

std::vector<std::string> readIds(const Json& object, std::string_view key) {
    return detail::readArray<std::string>(object, key,
                                          [](const Json& item) { return json::asString(item); });
}

bool idsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const std::string& x, const std::string& y) { return text::nfcEqual(x, y); });
}

// How far a segment's middle lies from a note's typing time, or no value when it lies outside
// the note's window. Both bounds belong to the window.
std::optional<double> distance(double mid, double typedAt, const NoteAnchoring::Window& window) {
    if (!(typedAt - window.before <= mid && mid <= typedAt + window.after)) return std::nullopt;
    const double d = mid <= typedAt ? typedAt - mid : kAfterWeight * (mid - typedAt);
    // Infinite times can give inf - inf; such a note never displaces a measurable one.
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

// The note (index) whose window the segment falls in with the smallest distance; the earlier
// note in note order keeps a tie.
std::optional<std::size_t> nearestNote(const TranscriptSegment& segment,
                                       const std::vector<MeetingNote>& notes,
                                       const NoteAnchoring::Window& window) {
    const double mid = (segment.t0 + segment.t1) * 0.5;
    if (std::isnan(mid)) return std::nullopt;
    std::optional<std::size_t> best;
    double bestDistance = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto d = distance(mid, notes[i].typedAtOffset, window);
        if (!d) continue;
        if (!best || *d < bestDistance) {
            best = i;
            bestDistance = *d;
        }
    }
    return best;
}

// A start time for ordering: a time that is not a number ranks as the earliest, so the sort
// never compares with NaN.
double rankTime(double t0) {
    return std::isnan(t0) ? -std::numeric_limits<double>::infinity() : t0;
}

// The segments (indices into `segments`) sharing keywords with the note, highest score first,
// then the later start first; equal ones keep their order.
std::vector<std::size_t> rank(const std::vector<std::string>& noteKeywords,
                              const std::vector<std::size_t>& candidates,
                              const std::vector<TranscriptSegment>& segments,
                              const std::vector<std::vector<std::string>>& segmentKeywords) {
    if (noteKeywords.empty()) return {};
    struct Scored {
        std::size_t index;
        std::size_t score;
        double time;
    };
    std::vector<Scored> scored;
    for (const std::size_t index : candidates) {
        const std::size_t score = overlapCount(noteKeywords, segmentKeywords[index]);
        if (score > 0) scored.push_back({index, score, rankTime(segments[index].t0)});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.time > b.time;
    });
    std::vector<std::size_t> out;
    out.reserve(scored.size());
    for (const Scored& item : scored)
        out.push_back(item.index);
    return out;
}

}  // namespace

Json NoteAnchoring::Anchor::toJson() const {
    return Json{{"noteId", noteId},
                {"scope", std::string(rawValue(scope))},
                {"segmentIds", segmentIds},
                {"windowSegmentIds", windowSegmentIds}};
}

NoteAnchoring::Anchor NoteAnchoring::Anchor::fromJson(const Json& value) {
    detail::readObject(value);
    Anchor anchor;
    anchor.noteId = detail::readString(value, "noteId");
    anchor.scope = detail::readEnum<Scope>(value, "scope");
    anchor.segmentIds = readIds(value, "segmentIds");
    anchor.windowSegmentIds = readIds(value, "windowSegmentIds");
    return anchor;
}

bool NoteAnchoring::Anchor::operator==(const Anchor& other) const {
    return text::nfcEqual(noteId, other.noteId) && scope == other.scope &&
           idsEqual(segmentIds, other.segmentIds) &&
           idsEqual(windowSegmentIds, other.windowSegmentIds);
}

std::vector<NoteAnchoring::Anchor> NoteAnchoring::anchor(
    const std::vector<MeetingNote>& notes, const std::vector<TranscriptSegment>& segments,
    const Window& window, std::int64_t maxEvidence) {
    const std::vector<TranscriptSegment> effective = TurnMerger::effective(segments);
    const auto evidenceLimit = static_cast<std::size_t>(std::max<std::int64_t>(maxEvidence, 0));

    // Segment id -> note id; a later assigned segment with the same id replaces the entry.
    std::unordered_map<std::string, std::string> assigned;
    std::vector<std::vector<std::string>> segmentKeywords;
    std::vector<std::string> segmentKeys;
    segmentKeywords.reserve(effective.size());
    segmentKeys.reserve(effective.size());
    for (const TranscriptSegment& segment : effective) {
        segmentKeywords.push_back(keywords(segment.text));
        segmentKeys.push_back(text::nfc(segment.id));
        if (const auto note = nearestNote(segment, notes, window)) {
            assigned.insert_or_assign(segmentKeys.back(), text::nfc(notes[*note].id));
        }
    }

    std::vector<std::size_t> all(effective.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;

    const auto firstIds = [&](const std::vector<std::size_t>& ranked) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < ranked.size() && i < evidenceLimit; ++i)
            ids.push_back(effective[ranked[i]].id);
        return ids;
    };

    std::vector<Anchor> anchors;
    anchors.reserve(notes.size());
    for (const MeetingNote& note : notes) {
        const std::vector<std::string> noteKeywords = keywords(note.text);
        const std::string noteKey = text::nfc(note.id);
        std::vector<std::size_t> windowSegments;
        for (std::size_t i = 0; i < effective.size(); ++i) {
            const auto it = assigned.find(segmentKeys[i]);
            if (it != assigned.end() && it->second == noteKey) windowSegments.push_back(i);
        }

        Anchor anchor;
        anchor.noteId = note.id;
        if (auto ranked = rank(noteKeywords, windowSegments, effective, segmentKeywords);
            !ranked.empty()) {
            anchor.scope = Scope::window;
            anchor.segmentIds = firstIds(ranked);
        } else if (auto global = rank(noteKeywords, all, effective, segmentKeywords);
                   !global.empty()) {
            anchor.scope = Scope::global;
            anchor.segmentIds = firstIds(global);
        }
        for (const std::size_t i : windowSegments)
            anchor.windowSegmentIds.push_back(effective[i].id);
        anchors.push_back(std::move(anchor));
    }
    return anchors;
}

}  // namespace varn
