#include "varn/notes/HybridSynthesizer.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "StyleIndex.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/NoteCondenser.h"
#include "varn/notes/NoteStyle.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Split at white space, joined with one blank, final sentence marks removed, a short leading
// label dropped: the text the condenser turns into lines.
std::string normalizedSentence(std::string_view sentence) {
    std::string out = text::collapseWhitespace(sentence);
    while (true) {
        if (text::endsWith(out, "\u2026")) {
            out.resize(out.size() - 3);
        } else if (!out.empty() && (out.back() == '.' || out.back() == '!' || out.back() == '?')) {
            out.pop_back();
        } else {
            break;
        }
    }
    return NoteCondenser::dropLabel(out);
}

std::vector<std::string> topKeywords(const std::vector<TranscriptSegment>& run) {
    std::map<std::string, std::size_t> counts;
    for (const auto& segment : run) {
        for (auto& word : keywords(segment.text)) {
            if (text::graphemeCount(word) >= HybridSynthesizer::kGapKeywordMinCharacters)
                ++counts[std::move(word)];
        }
    }
    std::vector<std::pair<std::string, std::size_t>> ranked(counts.begin(), counts.end());
    // The map is in ascending string order, so a stable sort by count keeps ties alphabetical.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < HybridSynthesizer::kGapKeywords; ++i)
        out.push_back(ranked[i].first);
    return out;
}

// The reference segments of the checks, indexed once per call: the style rules by word, the
// number guard's segment lookup by id. A line's checks then give the same results as
// NumberGuard::verify and NoteStyle::issues over the whole list.
class GapChecks {
public:
    explicit GapChecks(const std::vector<TranscriptSegment>& reference) : style_(reference) {
        for (std::size_t i = 0; i < reference.size(); ++i)
            firstById_.emplace(text::nfc(reference[i].id), i);
    }

    // The one reference segment that the guard would find for an evidence entry of `id`
    // (none when no segment has it).
    std::vector<TranscriptSegment> lookup(const std::vector<TranscriptSegment>& reference,
                                          std::string_view id) const {
        const auto found = firstById_.find(text::nfc(id));
        if (found == firstById_.end()) return {};
        return {reference[found->second]};
    }

    bool passes(const EvidencedClaim& claim, const std::vector<TranscriptSegment>& found) const {
        static const std::vector<MeetingNote> noNotes;
        return NumberGuard::verify(claim, found, noNotes).empty() &&
               style_.issues(claim.text, claim.kind).empty();
    }

private:
    StyleIndex style_;
    std::unordered_map<std::string, std::size_t> firstById_;
};

GapTopic topicOf(const std::vector<TranscriptSegment>& run,
                 const std::vector<TranscriptSegment>& reference, const GapChecks& checks) {
    if (run.empty()) return GapTopic(0, 0, {}, {}, Evidence("", "", 0, 0, ""));
    std::vector<std::string> ids;
    for (const auto& segment : run)
        ids.push_back(segment.id);
    const TranscriptSegment& first = run.front();
    const auto firstSentences = sentences(first.text);
    GapTopic topic(first.t0, run.back().t1, std::move(ids), topKeywords(run),
                   Evidence(first, firstSentences.empty() ? first.text : firstSentences.front()));

    for (const auto& segment : run) {
        const auto found = checks.lookup(reference, segment.id);
        for (const auto& sentence : sentences(segment.text)) {
            const auto lines = NoteCondenser::facts(normalizedSentence(sentence), "",
                                                    NoteCondenser::FactStyle::fact);
            if (!lines) continue;
            for (const auto& line : *lines) {
                Evidence excerpt(segment, sentence);
                const EvidencedClaim claim(line, EvidencedClaim::Kind::fact,
                                           EvidencedClaim::Origin::transcript(), {excerpt});
                if (!checks.passes(claim, found)) continue;
                topic.excerpt = std::move(excerpt);
                topic.line = line;
                return topic;
            }
        }
    }
    return topic;
}

}  // namespace

std::vector<GapTopic> HybridSynthesizer::gapTopics(const std::vector<TranscriptSegment>& uncovered,
                                                   const std::vector<TranscriptSegment>& segments,
                                                   std::size_t minKeywords) {
    std::vector<TranscriptSegment> qualifying;
    for (const auto& segment : uncovered) {
        if (keywords(segment.text).size() >= minKeywords) qualifying.push_back(segment);
    }
    std::stable_sort(
        qualifying.begin(), qualifying.end(),
        [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.t0 < b.t0; });
    if (qualifying.empty()) return {};
    const std::vector<TranscriptSegment>& reference = segments.empty() ? uncovered : segments;
    const GapChecks checks(reference);
    std::vector<GapTopic> out;
    std::vector<TranscriptSegment> run;
    for (auto& segment : qualifying) {
        // Written so that a time that is not a number breaks the run.
        if (!run.empty() && !(segment.t0 - run.back().t1 <= kGapMaxPause)) {
            out.push_back(topicOf(run, reference, checks));
            run.clear();
        }
        run.push_back(std::move(segment));
    }
    if (!run.empty()) out.push_back(topicOf(run, reference, checks));
    return out;
}

GapTopic HybridSynthesizer::gapTopic(const std::vector<TranscriptSegment>& run,
                                     const std::vector<TranscriptSegment>& segments,
                                     const std::vector<TranscriptSegment>& uncovered) {
    const std::vector<TranscriptSegment>& reference = segments.empty() ? uncovered : segments;
    return topicOf(run, reference, GapChecks(reference));
}

}  // namespace varn
