// The marks drawn over a clip, as snapshots of the complete list shown from each time on.
// The recorder records every pushed list and asks `marks(at:)` for every composed frame; the
// manifest stores the track and the markers derived from it. A plain value; the recorder keeps
// its track on its own serial queue.
#pragma once

#include <vector>

#include "varn/clips/ClipMark.h"
#include "varn/clips/ClipTrim.h"
#include "varn/clips/FrameMarker.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipDrawingTrack {
public:
    struct Snapshot {
        double time = 0;              // seconds on the recording time line
        std::vector<ClipMark> marks;  // everything shown from `time` on, in drawing order
        bool operator==(const Snapshot&) const = default;
    };

    ClipDrawingTrack() = default;

    // Strictly increasing times, the first at 0 or later, when made by `record`.
    const std::vector<Snapshot>& snapshots() const { return snapshots_; }

    // Records the complete list of marks now shown. Pushing the list already shown adds
    // nothing; a time not later than the last snapshot's replaces that snapshot's marks.
    void record(std::vector<ClipMark> marks, double time);
    // The marks shown at a time: those of the last snapshot not later than it (binary search);
    // empty before the first snapshot.
    const std::vector<ClipMark>& marks(double time) const;
    // One marker per mark at the snapshot where it first appears (a changed mark is a new one).
    std::vector<FrameMarker> markers() const;
    // The track on the time line of a trim window: shows at t what this one showed at start + t.
    ClipDrawingTrack trimmed(const ClipTrim& trim) const;

    bool operator==(const ClipDrawingTrack&) const = default;

    // {"snapshots": [{"marks": [...], "time": t}, ...]}; snapshots decoded are taken as stored.
    // Throws JsonError.
    Json toJson() const;
    static ClipDrawingTrack fromJson(const Json& value);

private:
    std::vector<Snapshot> snapshots_;
};

}  // namespace varn
