#include "StyleIndex.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

using WordSet = std::unordered_set<std::string>;

// The fewest words a line and a set of `size` words must share for an overlap above
// maxOverlap: the overlap never exceeds shared / size, and the division is the one the rules
// make, so no rounding can let a pair through that this bound turned away. size + 1 for an
// empty set, which nothing copies.
std::size_t minShared(std::size_t size) {
    for (std::size_t shared = 1; shared <= size; ++shared) {
        if (static_cast<double>(shared) / static_cast<double>(size) > NoteStyle::maxOverlap)
            return shared;
    }
    return size + 1;
}

// How many leading words (rarest first) of a set of `size` words hold at least one word of
// every copy: the first word the two share comes before all the set's words that the copy
// lacks, and those are at most size - minShared(size).
std::size_t prefixLength(std::size_t size) {
    return size + 1 - std::min(minShared(size), size + 1);
}

// The overlap of two sets sharing `shared` words, computed as the rules compute it; it grows
// with `shared`, so a bound on the words shared bounds the overlap.
double overlapOf(std::size_t shared, std::size_t sizeA, std::size_t sizeB) {
    return static_cast<double>(shared) / static_cast<double>(sizeA + sizeB - shared);
}

std::size_t sharedCount(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t shared = 0;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return shared;
}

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
    // Words get an id when first seen; the ranks replace the ids once all sets are known.
    std::vector<const std::string*> names;
    const auto idsOf = [&](std::string_view text) {
        std::vector<Rank> ids;
        for (const std::string& word : styleWordSet(text)) {
            const auto [at, added] = ranks_.try_emplace(word, static_cast<Rank>(names.size()));
            if (added) names.push_back(&at->first);
            ids.push_back(at->second);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const auto add = [&](std::size_t segment, std::vector<Rank> ids) {
        if (!ids.empty()) sets_.push_back({segment, std::move(ids)});  // overlap 0 with any line
    };
    for (std::size_t s = 0; s < segments.size(); ++s) {
        segmentIds_.push_back(segments[s].id);
        const std::string& text = segments[s].text;
        // As NoteStyle::overlap: the text itself, or each sentence and the union of them all.
        if (!mayHoldSentences(text)) {
            add(s, idsOf(text));
            continue;
        }
        std::vector<Rank> whole;
        for (const std::string& sentence : sentences(text)) {
            std::vector<Rank> ids = idsOf(sentence);
            whole.insert(whole.end(), ids.begin(), ids.end());
            add(s, std::move(ids));
        }
        std::sort(whole.begin(), whole.end());
        whole.erase(std::unique(whole.begin(), whole.end()), whole.end());
        add(s, std::move(whole));
    }

    std::vector<std::size_t> frequency(names.size(), 0);
    for (const Set& set : sets_) {
        for (Rank id : set.words)
            ++frequency[id];
    }
    std::vector<Rank> order(names.size());
    for (std::size_t id = 0; id < order.size(); ++id)
        order[id] = static_cast<Rank>(id);
    std::sort(order.begin(), order.end(), [&](Rank a, Rank b) {
        if (frequency[a] != frequency[b]) return frequency[a] < frequency[b];
        return *names[a] < *names[b];
    });
    std::vector<Rank> rankOf(names.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        rankOf[order[r]] = static_cast<Rank>(r);
    for (auto& [word, id] : ranks_)
        id = rankOf[id];

    postings_.resize(names.size());
    for (std::size_t index = 0; index < sets_.size(); ++index) {
        std::vector<Rank>& words = sets_[index].words;
        for (Rank& id : words)
            id = rankOf[id];
        std::sort(words.begin(), words.end());
        for (std::size_t k = 0; k < prefixLength(words.size()); ++k)
            postings_[words[k]].push_back({index, k});
    }
}

std::vector<NoteStyle::Issue> StyleIndex::issues(std::string_view line,
                                                 EvidencedClaim::Kind kind) const {
    std::vector<NoteStyle::Issue> out = NoteStyle::issues(line, kind, {});
    const WordSet lineSet = styleWordSet(line);
    const std::size_t size = lineSet.size();
    std::vector<Rank> known;
    for (const auto& word : lineSet) {
        if (const auto found = ranks_.find(word); found != ranks_.end())
            known.push_back(found->second);
    }
    const std::size_t need = minShared(size);
    if (known.size() < need) return out;  // too few words said anywhere to copy anything
    std::sort(known.begin(), known.end());
    // Words said nowhere are the line's rarest; its prefix goes on with the known ones.
    const std::size_t unknown = size - known.size();
    const std::size_t probes = prefixLength(size) - unknown;

    // The sets listed under the probed words, merged in ascending order (= segment order). The
    // first probe that lists a set is the first word the line and the set share, if they share
    // enough: no word after it in either can add more than what follows it.
    struct Cursor {
        const Posting* at;
        const Posting* end;
        std::size_t position;  // of the probed word in the line, rarest first
    };
    std::vector<Cursor> cursors;
    for (std::size_t k = 0; k < probes; ++k) {
        const auto& list = postings_[known[k]];
        if (!list.empty()) cursors.push_back({list.data(), list.data() + list.size(), unknown + k});
    }
    std::optional<std::size_t> segment;
    double best = 0;
    while (true) {
        const Cursor* first = nullptr;
        for (const Cursor& cursor : cursors) {
            if (cursor.at != cursor.end && (first == nullptr || cursor.at->set < first->at->set))
                first = &cursor;
        }
        if (first == nullptr) break;
        const std::size_t index = first->at->set;
        const std::size_t bound = 1 + std::min(size - first->position - 1,
                                               sets_[index].words.size() - first->at->position - 1);
        for (Cursor& cursor : cursors) {
            if (cursor.at != cursor.end && cursor.at->set == index) ++cursor.at;
        }
        const Set& set = sets_[index];
        // Sets come in segment order: past the first copied segment nothing can change.
        if (segment && set.segment != *segment) break;
        if (overlapOf(bound, size, set.words.size()) <= NoteStyle::maxOverlap) continue;
        const double overlap = overlapOf(sharedCount(known, set.words), size, set.words.size());
        if (overlap <= NoteStyle::maxOverlap) continue;
        // A segment's overlap is that of its best set; its sets above maxOverlap all come here.
        segment = set.segment;
        best = std::max(best, overlap);
    }
    if (segment) out.push_back(NoteStyle::Issue::copied(segmentIds_[*segment], best));
    return out;
}

}  // namespace varn
