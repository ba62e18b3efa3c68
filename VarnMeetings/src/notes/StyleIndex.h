// NoteStyle::issues of many lines against one fixed list of segments, with the segments' word
// sets built once: a line is compared only with the sentence sets that share a word with it, so
// the copy check costs the line's postings instead of a pass over every segment. The results
// equal NoteStyle::issues(line, kind, segments) exactly. Immutable after construction; any
// thread.
#pragma once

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
    struct Set {
        std::size_t segment;  // position in the segment list
        std::size_t size;
    };
    std::vector<std::string> segmentIds_;
    std::vector<Set> sets_;
    std::unordered_map<std::string, std::vector<std::size_t>> postings_;  // word -> sets
};

}  // namespace varn
