// NoteStyle::issues of many lines against one fixed list of segments, with the segments' word
// sets built once. Words are ranked rarest first across all sets, and each set is listed only
// under its rarest words, as many as a copy must share with it: a line is compared only with
// the sets that one of its own rarest words lists, in segment order, and the search ends at the
// first segment it copies. Common words ("und", "ich") never make a line visit every set. The
// results equal NoteStyle::issues(line, kind, segments) exactly. Immutable after construction;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "varn/notes/NoteStyle.h"

namespace varn {

// The word set the style rules compare: composed forms of words(), so canonically equivalent
// spellings are one word.
std::unordered_set<std::string> styleWordSet(std::string_view text);
// Whether a segment's text may hold more than one sentence (a sentence mark occurs in it).
bool mayHoldSentences(std::string_view text);

class StyleIndex {
public:
    explicit StyleIndex(const std::vector<TranscriptSegment>& segments);

    std::vector<NoteStyle::Issue> issues(std::string_view line, EvidencedClaim::Kind kind) const;

private:
    using Rank = std::uint32_t;  // position of a word in the rarest-first order
    struct Set {
        std::size_t segment;      // position in the segment list
        std::vector<Rank> words;  // ascending: rarest first
    };
    std::vector<std::string> segmentIds_;
    std::vector<Set> sets_;  // in segment order
    std::unordered_map<std::string, Rank> ranks_;
    struct Posting {
        std::size_t set;
        std::size_t position;  // of the word in the set, rarest first
    };
    std::vector<std::vector<Posting>> postings_;  // rank -> sets listed under it, ascending
};

}  // namespace varn
