#include "StyleIndex.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

using WordSet = std::unordered_set<std::string>;

}  // namespace

WordSet styleWordSet(std::string_view text) {
    WordSet set;
    for (const std::string& word : words(text))
        set.insert(text::nfc(word));
    return set;
}

bool mayHoldSentences(std::string_view text) {
    return text.find_first_of(".!?") != std::string_view::npos ||
           text.find("\u2026") != std::string_view::npos;
}

StyleIndex::StyleIndex(const std::vector<TranscriptSegment>& segments) {
    const auto add = [&](std::size_t segment, const WordSet& set) {
        if (set.empty()) return;  // shares no word with any line: overlap 0
        const std::size_t index = sets_.size();
        sets_.push_back({segment, set.size()});
        for (const auto& word : set)
            postings_[word].push_back(index);
    };
    for (std::size_t s = 0; s < segments.size(); ++s) {
        segmentIds_.push_back(segments[s].id);
        const std::string& text = segments[s].text;
        // As NoteStyle::overlap: the text itself, or each sentence and the union of them all.
        if (!mayHoldSentences(text)) {
            add(s, styleWordSet(text));
            continue;
        }
        WordSet whole;
        for (const std::string& sentence : sentences(text)) {
            WordSet set = styleWordSet(sentence);
            whole.insert(set.begin(), set.end());
            add(s, set);
        }
        add(s, whole);
    }
}

std::vector<NoteStyle::Issue> StyleIndex::issues(std::string_view line,
                                                 EvidencedClaim::Kind kind) const {
    std::vector<NoteStyle::Issue> out = NoteStyle::issues(line, kind, {});
    const WordSet lineSet = styleWordSet(line);
    if (lineSet.empty()) return out;
    std::unordered_map<std::size_t, std::size_t> shared;  // set -> words in common
    for (const auto& word : lineSet) {
        const auto found = postings_.find(word);
        if (found == postings_.end()) continue;
        for (std::size_t set : found->second)
            ++shared[set];
    }
    // Each segment's overlap is that of its best set; the first segment (in list order) over
    // maxOverlap is the copy.
    std::unordered_map<std::size_t, double> bestOf;
    for (const auto& [set, common] : shared) {
        const double overlap = static_cast<double>(common) /
                               static_cast<double>(lineSet.size() + sets_[set].size - common);
        double& best = bestOf[sets_[set].segment];
        best = std::max(best, overlap);
    }
    std::optional<std::size_t> segment;
    double best = 0;
    for (const auto& [owner, overlap] : bestOf) {
        if (overlap > NoteStyle::maxOverlap && (!segment || owner < *segment)) {
            segment = owner;
            best = overlap;
        }
    }
    if (segment) out.push_back(NoteStyle::Issue::copied(segmentIds_[*segment], best));
    return out;
}

}  // namespace varn
