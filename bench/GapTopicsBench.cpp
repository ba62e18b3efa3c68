// The gap topics of 2000 uncovered segments, each long enough to qualify, so that every sentence
// is condensed and every line checked by the number guard and the style rules (a meeting
// without notes is the worst case), beside one sentences() + keywords() pass over the same
// segments: the ratio is what condensing and checking cost on top of reading the words.
#include <benchmark/benchmark.h>

#include "MeetingTalk.h"
#include "RatioReporter.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/HybridSynthesizer.h"
#include "varn/testing/MeetingFixtures.h"

namespace {

using namespace varn;

constexpr int kSegments = 2000;

const std::vector<TranscriptSegment>& segments() {
    static const std::vector<TranscriptSegment> list = [] {
        // The first three lines: talk without an outright decision or a bare "Ja".
        const auto& texts = bench::kMeetingTalk;
        std::vector<TranscriptSegment> out;
        for (int i = 0; i < kSegments; ++i) {
            // A pause every tenth segment starts a new run.
            const double t0 = i * 12.0 + (i % 10 == 0 ? 200.0 * i : 0);
            out.push_back(
                varn::testing::segment("s" + std::to_string(i), t0, t0 + 10, texts[i % 3]));
        }
        return out;
    }();
    return list;
}

void BM_GapTopics(benchmark::State& state) {
    const auto& list = segments();
    for (auto _ : state) {
        benchmark::DoNotOptimize(HybridSynthesizer::gapTopics(list, list, 6));
    }
}
BENCHMARK(BM_GapTopics)->Unit(benchmark::kMillisecond);

void BM_SentencesAndKeywords(benchmark::State& state) {
    const auto& list = segments();
    for (auto _ : state) {
        std::size_t count = 0;
        for (const auto& segment : list) {
            count += sentences(segment.text).size();
            count += keywords(segment.text).size();
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_SentencesAndKeywords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_GapTopics", "BM_SentencesAndKeywords");
    return varn::bench::runWithRatios(argc, argv);
}
