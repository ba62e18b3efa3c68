/*
 * Stores which marks were on screen as a list of snapshots, each valid until the next one. record
 * adds a snapshot only when the marks change, marks finds the one in force by binary search, and
 * markers and trimmed derive their results from the same list. The search relies on the snapshots
 * being in time order.
 */
#include "varn/clips/ClipDrawingTrack.h"

#include <algorithm>
#include <cmath>

#include "varn/clips/ClipJSONCoder.h"

namespace varn {

void ClipDrawingTrack::record(std::vector<ClipMark> marks, double time) {
    if (snapshots_.empty()) {
        // A track never starts with an empty snapshot through record, as nothing is shown before
        // the first one anyway.
        if (marks.empty()) return;
        // fmax: a time that is not a number starts the track at 0.
        snapshots_.push_back({std::fmax(time, 0.0), std::move(marks)});
        return;
    }
    Snapshot& last = snapshots_.back();
    if (marks == last.marks) return;
    // A time that is not later, or is NaN, replaces the last marks and keeps their time, so
    // recorded times strictly increase. With the last snapshot at 3 s, a call for 2.5 s changes
    // the one at 3 s.
    if (!(time > last.time)) {
        last.marks = std::move(marks);
        return;
    }
    snapshots_.push_back({time, std::move(marks)});
}

const std::vector<ClipMark>& ClipDrawingTrack::marks(double time) const {
    // Gives the empty case something that outlives the call, since the result is a reference;
    // otherwise it refers into snapshots_.
    static const std::vector<ClipMark> none;
    // The first snapshot later than `time`; the one before it is shown.
    const auto later =
        std::upper_bound(snapshots_.begin(), snapshots_.end(), time,
                         [](double t, const Snapshot& snapshot) { return t < snapshot.time; });
    if (later == snapshots_.begin()) return none;
    return std::prev(later)->marks;
}

std::vector<FrameMarker> ClipDrawingTrack::markers() const {
    std::vector<FrameMarker> out;
    const std::vector<ClipMark>* previous = nullptr;
    for (const Snapshot& snapshot : snapshots_) {
        for (const ClipMark& mark : snapshot.marks) {
            // Only the directly preceding snapshot is compared, so a mark that disappears and
            // returns gets a second marker. Snapshots {A} and {A, B} give A at the first time and
            // B at the second.
            const bool shownBefore =
                previous != nullptr &&
                std::find(previous->begin(), previous->end(), mark) != previous->end();
            if (!shownBefore) {
                out.push_back(FrameMarker{.time = snapshot.time,
                                          .kind = mark.markerKind(),
                                          .point = mark.anchor(),
                                          .quote = std::nullopt});
            }
        }
        previous = &snapshot.marks;
    }
    return out;
}

ClipDrawingTrack ClipDrawingTrack::trimmed(const ClipTrim& trim) const {
    ClipDrawingTrack out;
    // Marks already visible at the trim start open the new track at 0. With snapshots at 2, 5 and
    // 9 s, a trim from 4 to 8 s gives the first at 0 and the second at 1 s.
    const std::vector<ClipMark>& atStart = marks(trim.start);
    if (!atStart.empty()) out.snapshots_.push_back({0, atStart});
    for (const Snapshot& snapshot : snapshots_) {
        // Strict at the start, because marks() above already covers a snapshot at exactly that
        // time.
        if (trim.start < snapshot.time && snapshot.time < trim.end) {
            out.record(snapshot.marks, snapshot.time - trim.start);
        }
    }
    return out;
}

Json ClipDrawingTrack::toJson() const {
    // An empty track still writes the key with an empty array, because fromJson requires it.
    Json snapshots = Json::array();
    for (const Snapshot& snapshot : snapshots_) {
        snapshots.push_back(
            Json{{"time", snapshot.time}, {"marks", ClipJSONCoder::encodeArray(snapshot.marks)}});
    }
    return Json{{"snapshots", std::move(snapshots)}};
}

ClipDrawingTrack ClipDrawingTrack::fromJson(const Json& value) {
    ClipDrawingTrack out;
    out.snapshots_ = ClipJSONCoder::decodeArray<Snapshot>(
        json::require(value, "snapshots"), "snapshots", [](const Json& element) {
            return Snapshot{.time = json::requireDouble(element, "time"),
                            .marks = ClipJSONCoder::decodeArray<ClipMark>(
                                json::require(element, "marks"), "marks", ClipMark::fromJson)};
        });
    return out;
}

}  // namespace varn
