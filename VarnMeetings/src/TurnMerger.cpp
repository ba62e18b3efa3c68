#include "varn/meetings/TurnMerger.h"

#include "EchoMarks.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Text.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

namespace varn {

namespace {

constexpr double kMinDuration = 0.001;  // seconds; also for segments that end before they start

using WordSet = std::unordered_set<std::string>;

WordSet wordSet(const std::vector<std::string>& list) {
    WordSet set;
    set.reserve(list.size());
    // Words are compared as text: canonically equivalent spellings are the same word.
    for (const std::string& word : list)
        set.insert(text::nfc(word));
    return set;
}

bool isSimilar(const WordSet& a, const WordSet& b, double minSimilarity) {
    if (a.empty() && b.empty()) return minSimilarity <= 0;
    const WordSet& small = a.size() <= b.size() ? a : b;
    const WordSet& large = a.size() <= b.size() ? b : a;
    std::size_t shared = 0;
    for (const std::string& word : small)
        shared += large.contains(word) ? 1 : 0;
    const std::size_t combined = a.size() + b.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(combined) >= minSimilarity;
}

bool isMicrophoneTrack(const AudioSource& source) {
    return source.kind() == AudioSource::Kind::microphone ||
           source.kind() == AudioSource::Kind::room;
}

// Start time ascending, then id in text order. A start that is not a number sorts last, so the
// order stays a strict weak order whatever the times hold.
bool startsBefore(const TranscriptSegment& a, const TranscriptSegment& b) {
    const bool aUnordered = std::isnan(a.t0);
    const bool bUnordered = std::isnan(b.t0);
    if (aUnordered != bUnordered) return bUnordered;
    if (!aUnordered && a.t0 != b.t0) return a.t0 < b.t0;
    return text::compareNFC(a.id, b.id) < 0;
}

}  // namespace

EchoMarks EchoMarks::of(const std::vector<TranscriptSegment>& segments,
                        const TurnMerger::Config& config) {
    EchoMarks marks;
    marks.order.resize(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
        marks.order[i] = i;
    std::stable_sort(marks.order.begin(), marks.order.end(), [&](std::size_t a, std::size_t b) {
        return startsBefore(segments[a], segments[b]);
    });
    marks.echoOf.assign(segments.size(), npos);

    // The system track in sorted order, with the running maximum of its end times: a system
    // segment that ends before the microphone segment starts cannot cover any of it.
    std::vector<std::size_t> system;
    std::vector<double> latestEnd;
    for (std::size_t index : marks.order) {
        const TranscriptSegment& y = segments[index];
        if (y.source.kind() != AudioSource::Kind::system) continue;
        const double previous = latestEnd.empty() ? -INFINITY : latestEnd.back();
        system.push_back(index);
        latestEnd.push_back(std::isnan(y.t1) ? previous : std::max(previous, y.t1));
    }
    if (system.empty()) return marks;
    std::vector<std::optional<WordSet>> systemWords(system.size());

    for (std::size_t position = 0; position < marks.order.size(); ++position) {
        const TranscriptSegment& s = segments[marks.order[position]];
        if (!isMicrophoneTrack(s.source) || !s.flags.empty()) continue;
        const std::vector<std::string> spoken = words(s.text);
        if (static_cast<std::int64_t>(spoken.size()) < config.minWords) continue;
        const double duration = std::max(s.t1 - s.t0, kMinDuration);
        std::optional<WordSet> mine;

        std::size_t first = 0;
        if (config.minTimeOverlap > 0) {
            // Every system segment before `first` ends at or before s.t0: no positive overlap.
            first = static_cast<std::size_t>(
                std::upper_bound(latestEnd.begin(), latestEnd.end(), s.t0) - latestEnd.begin());
        }
        for (std::size_t k = first; k < system.size(); ++k) {
            const TranscriptSegment& y = segments[system[k]];
            // The system list is sorted by start: once one starts too late, all later ones do.
            if (y.t0 - config.maxLead > s.t0) break;
            const double overlap = std::min(y.t1, s.t1) - std::max(s.t0, y.t0);
            if (!(overlap / duration >= config.minTimeOverlap)) continue;
            if (!(y.t0 - config.maxLead <= s.t0)) continue;
            if (!mine) mine = wordSet(spoken);
            if (!systemWords[k]) systemWords[k] = wordSet(words(y.text));
            if (isSimilar(*mine, *systemWords[k], config.minSimilarity)) {
                marks.echoOf[position] = system[k];
                break;
            }
        }
    }
    return marks;
}

std::vector<TranscriptSegment> TurnMerger::merge(std::vector<TranscriptSegment> segments,
                                                 const Config& config) {
    const EchoMarks marks = EchoMarks::of(segments, config);
    std::vector<TranscriptSegment> sorted;
    sorted.reserve(segments.size());
    // Read the echoed ids before any segment is moved out of the input.
    for (std::size_t position = 0; position < marks.order.size(); ++position) {
        if (marks.echoOf[position] == EchoMarks::npos) continue;
        segments[marks.order[position]].flags.push_back(
            TranscriptSegment::Flag::suspectedEcho(segments[marks.echoOf[position]].id));
    }
    for (std::size_t index : marks.order)
        sorted.push_back(std::move(segments[index]));
    return sorted;
}

std::vector<TranscriptSegment> TurnMerger::merge(std::vector<TranscriptSegment> segments) {
    return merge(std::move(segments), Config());
}

std::vector<TranscriptSegment> TurnMerger::effective(std::vector<TranscriptSegment> segments) {
    std::erase_if(segments, [](const TranscriptSegment& s) { return !s.flags.empty(); });
    return segments;
}

}  // namespace varn
