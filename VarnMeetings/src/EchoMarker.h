// The echo decision of TurnMerger for single segments, so that a reader that needs only some
// segments (meeting search: those that match a query) need not mark or copy a whole
// transcript. Views the segment list it was made from: the caller keeps it alive and
// unchanged. Not thread-safe (it caches word sets); use one per thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "varn/meetings/TranscriptSegment.h"
#include "varn/meetings/TurnMerger.h"

namespace varn {

class EchoMarker {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    EchoMarker(const std::vector<TranscriptSegment>& segments, const TurnMerger::Config& config);

    // The index of the system segment that segment `index` echoes and would be flagged with,
    // or npos: for segments that are no microphone or room segment, already carry a flag, have
    // too few words, or repeat no system segment.
    std::size_t echoOf(std::size_t index);

    // Start time ascending, then id in text order; a start that is not a number sorts last.
    static bool startsBefore(const TranscriptSegment& a, const TranscriptSegment& b);
    // The given indices stably sorted by startsBefore (no indices give an empty list).
    static std::vector<std::size_t> sortedOrder(const std::vector<TranscriptSegment>& segments,
                                                std::vector<std::size_t> indices);

private:
    using WordSet = std::unordered_set<std::string>;

    const std::vector<TranscriptSegment>& segments_;
    TurnMerger::Config config_;
    std::vector<std::size_t> system_;  // system segments in sorted order
    std::vector<double> latestEnd_;    // running maximum of their end times
    std::vector<std::optional<WordSet>> systemWords_;
};

}  // namespace varn
