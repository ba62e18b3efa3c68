// Echo marking between the tracks of a meeting. When the other party plays from the
// loudspeakers, the microphone (or room microphone) hears them again; `merge` flags such
// microphone and room segments with suspectedEcho(of:) naming the system segment they repeat,
// and `effective` gives the transcript without flagged segments. Marking only adds a flag: no
// segment is dropped, joined or changed otherwise. Every reader of a transcript in the meeting
// library reads it through `effective(merge(segments))` with the default Config.
// Stateless; both operations are pure and callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "varn/meetings/TranscriptSegment.h"

namespace varn {

struct TurnMerger {
    struct Config {
        // Share of the microphone segment's duration the system segment must cover.
        double minTimeOverlap = 0.5;
        // Least Jaccard similarity of the two segments' word sets.
        double minSimilarity = 0.75;
        // Microphone segments with fewer words (repeats counted) are never marked.
        std::int64_t minWords = 4;
        // Seconds the system segment may start after the microphone segment.
        double maxLead = 0.3;
    };

    // The segments sorted by start (then id, stably), microphone and room segments that echo a
    // system segment flagged with suspectedEcho(of:) naming the first such system segment.
    // Segments that already carry a flag keep exactly their flags.
    static std::vector<TranscriptSegment> merge(std::vector<TranscriptSegment> segments,
                                                const Config& config);
    // With the defaults of Config(), as every reader of a transcript uses it.
    static std::vector<TranscriptSegment> merge(std::vector<TranscriptSegment> segments);

    // The segments without any flag, in the given order.
    static std::vector<TranscriptSegment> effective(std::vector<TranscriptSegment> segments);
};

}  // namespace varn
