// Turns a meeting's typed notes and transcript into hybrid notes. The gap topics name the
// stretches of the transcript that no typed note covers, each with its top keywords, a quoted
// excerpt and, where one passes the number guard and the style rules, a terse note line.
// The static operations are pure and may run on any thread at the same time.
#pragma once

#include <cstddef>
#include <vector>

#include "varn/meetings/GapTopic.h"
#include "varn/meetings/TranscriptSegment.h"

namespace varn {

class HybridSynthesizer {
public:
    // A segment needs this many keywords (repeats counted) to join a gap topic.
    static constexpr std::size_t kGapMinKeywords = 6;
    // A pause longer than this (seconds, end to start) starts a new gap topic.
    static constexpr double kGapMaxPause = 90;
    // Keywords kept per gap topic, each longer than kGapKeywordMinCharacters characters.
    static constexpr std::size_t kGapKeywords = 3;
    static constexpr std::size_t kGapKeywordMinCharacters = 4;

    // The gap topics of the uncovered segments that have at least `minKeywords` keywords, in runs
    // broken at pauses over kGapMaxPause; the lines are checked against `segments` (all of the
    // meeting's segments), or against `uncovered` when that list is empty. Never fails.
    static std::vector<GapTopic> gapTopics(const std::vector<TranscriptSegment>& uncovered,
                                           const std::vector<TranscriptSegment>& segments,
                                           std::size_t minKeywords);
    // One gap topic of a run of segments (not empty). Never fails.
    static GapTopic gapTopic(const std::vector<TranscriptSegment>& run,
                             const std::vector<TranscriptSegment>& segments,
                             const std::vector<TranscriptSegment>& uncovered);
};

}  // namespace varn
