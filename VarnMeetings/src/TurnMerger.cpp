#include "varn/meetings/TurnMerger.h"

#include "EchoMarker.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Text.h"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

constexpr double kMinDuration = 0.001;  // seconds; also for segments that end before they start

std::unordered_set<std::string> wordSet(const std::vector<std::string>& list) {
    std::unordered_set<std::string> set;
    set.reserve(list.size());
    // Words are compared as text: canonically equivalent spellings are the same word.
    for (const std::string& word : list)
        set.insert(text::nfc(word));
    return set;
}

bool isSimilar(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b,
               double minSimilarity) {
    if (a.empty() && b.empty()) return minSimilarity <= 0;
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    std::size_t shared = 0;
    for (const std::string& word : small)
        if (large.contains(word)) ++shared;
    const std::size_t combined = a.size() + b.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(combined) >= minSimilarity;
}

bool isMicrophoneTrack(const AudioSource& source) {
    return source.kind() == AudioSource::Kind::microphone ||
           source.kind() == AudioSource::Kind::room;
}

}  // namespace

bool EchoMarker::startsBefore(const TranscriptSegment& a, const TranscriptSegment& b) {
    const bool aUnordered = std::isnan(a.t0);
    const bool bUnordered = std::isnan(b.t0);
    if (aUnordered != bUnordered) return bUnordered;
    if (!aUnordered && a.t0 != b.t0) return a.t0 < b.t0;
    return text::compareNFC(a.id, b.id) < 0;
}

std::vector<std::size_t> EchoMarker::sortedOrder(const std::vector<TranscriptSegment>& segments,
                                                 std::vector<std::size_t> indices) {
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return startsBefore(segments[a], segments[b]);
    });
    return indices;
}

EchoMarker::EchoMarker(const std::vector<TranscriptSegment>& segments,
                       const TurnMerger::Config& config)
    : segments_(segments), config_(config) {
    std::vector<std::size_t> system;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].source.kind() == AudioSource::Kind::system) system.push_back(i);
    }
    system_ = sortedOrder(segments, std::move(system));
    // A system segment that ends before a microphone segment starts cannot cover any of it;
    // the running maximum lets echoOf skip every such segment at the front of the list.
    latestEnd_.reserve(system_.size());
    double latest = -INFINITY;
    for (std::size_t index : system_) {
        const double end = segments[index].t1;
        if (!std::isnan(end)) latest = std::max(latest, end);
        latestEnd_.push_back(latest);
    }
    systemWords_.resize(system_.size());
}

std::size_t EchoMarker::echoOf(std::size_t index) {
    const TranscriptSegment& s = segments_[index];
    if (!isMicrophoneTrack(s.source) || !s.flags.empty() || system_.empty()) return npos;
    const std::vector<std::string> spoken = words(s.text);
    if (static_cast<std::int64_t>(spoken.size()) < config_.minWords) return npos;
    const double duration = std::max(s.t1 - s.t0, kMinDuration);
    std::optional<WordSet> mine;

    std::size_t k = 0;
    if (config_.minTimeOverlap > 0) {
        // Every system segment before k ends at or before s.t0: no positive overlap.
        k = static_cast<std::size_t>(std::upper_bound(latestEnd_.begin(), latestEnd_.end(), s.t0) -
                                     latestEnd_.begin());
    }
    for (; k < system_.size(); ++k) {
        const TranscriptSegment& y = segments_[system_[k]];
        // The list is sorted by start: once one starts too late, so do all after it.
        if (y.t0 - config_.maxLead > s.t0) break;
        const double overlap = std::min(y.t1, s.t1) - std::max(s.t0, y.t0);
        if (!(overlap / duration >= config_.minTimeOverlap)) continue;
        if (!(y.t0 - config_.maxLead <= s.t0)) continue;
        if (!mine) mine = wordSet(spoken);
        if (!systemWords_[k]) systemWords_[k] = wordSet(words(y.text));
        if (isSimilar(*mine, *systemWords_[k], config_.minSimilarity)) return system_[k];
    }
    return npos;
}

std::vector<TranscriptSegment> TurnMerger::merge(std::vector<TranscriptSegment> segments,
                                                 const Config& config) {
    std::vector<std::size_t> all(segments.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    const std::vector<std::size_t> order = EchoMarker::sortedOrder(segments, std::move(all));
    // Decide every segment before changing any: flags only go on microphone and room
    // segments, and the decisions read system segments alone, so the order does not matter.
    std::vector<std::size_t> echoes(segments.size(), EchoMarker::npos);
    {
        EchoMarker marker(segments, config);
        for (std::size_t i = 0; i < segments.size(); ++i)
            echoes[i] = marker.echoOf(i);
    }
    std::vector<TranscriptSegment> sorted;
    sorted.reserve(segments.size());
    for (std::size_t index : order) {
        if (echoes[index] != EchoMarker::npos) {
            segments[index].flags.push_back(
                TranscriptSegment::Flag::suspectedEcho(segments[echoes[index]].id));
        }
    }
    for (std::size_t index : order)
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
