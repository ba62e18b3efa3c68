// The echo decisions of TurnMerger without copying a transcript: the order in which `merge`
// returns the segments and, for each, the system segment it newly echoes. Meeting search reads
// the effective transcript through it so that it need not copy every segment of every meeting.
#pragma once

#include <cstddef>
#include <vector>

#include "varn/meetings/TranscriptSegment.h"
#include "varn/meetings/TurnMerger.h"

namespace varn {

struct EchoMarks {
    // Indices into the input, sorted by start time, then id (stable).
    std::vector<std::size_t> order;
    // For each entry of `order`: the input index of the system segment it echoes, or npos
    // when it gets no new flag.
    std::vector<std::size_t> echoOf;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    static EchoMarks of(const std::vector<TranscriptSegment>& segments,
                        const TurnMerger::Config& config);

    // True when the segment at order position `position` survives `effective`.
    bool isEffective(const std::vector<TranscriptSegment>& segments, std::size_t position) const {
        return echoOf[position] == npos && segments[order[position]].flags.empty();
    }
};

}  // namespace varn
