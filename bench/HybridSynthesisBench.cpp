// Synthesis of a two-hour meeting (2000 segments on two tracks, some heard on both, and 40 typed
// notes) with the rule-based enricher, beside one words() + sentences() pass over the same
// transcript: the ratio is what merging, anchoring, enriching, vetting, to-dos and gap topics
// cost on top of reading the words. Run at 1000 and 2000 segments to show the growth is linear.
#include <benchmark/benchmark.h>

#include "MeetingTalk.h"
#include "RatioReporter.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/HybridSynthesizer.h"

namespace {

using namespace varn;

constexpr double kMeetingSeconds = 7200;
constexpr int kNotes = 40;

Meeting meetingOf(int segmentCount) {
    const auto& texts = bench::kMeetingTalk;
    const std::string notes[] = {"Budget Halle 800 €", "todo Angebot Technik schicken",
                                 "Catering 12 € pro Person", "Beleuchtung Teppich Montag",
                                 "Flyer Workshop"};
    Meeting meeting{.id = "bench",
                    .title = "Messeplanung",
                    .startedAt = 1740821400,
                    .endedAt = 1740821400 + kMeetingSeconds,
                    .profile = MeetingPrivacyProfile::privat,
                    .consent = ConsentRecord::memoryOnly(),
                    .owner = Attendee("Ich")};
    const double step = kMeetingSeconds / segmentCount;
    for (int i = 0; i < segmentCount; ++i) {
        const double t0 = i * step;
        const bool system = i % 2 == 1;
        // Every tenth system segment repeats the microphone segment before it (an echo).
        const std::string& text = texts[(system && i % 10 == 1 ? i - 1 : i) % 5];
        meeting.segments.emplace_back(
            "s" + std::to_string(i),
            system ? AudioSource::system("call") : AudioSource::microphone(),
            system
                ? SpeakerAttribution("them", "Gast", SpeakerAttribution::Status::candidate, "call")
                : SpeakerAttribution("me", "Ich", SpeakerAttribution::Status::ownerAssumed, "mic"),
            t0, t0 + step * 0.9, text, 0.9f, std::vector<TranscriptSegment::Flag>{});
    }
    for (int n = 0; n < kNotes; ++n) {
        meeting.notes.emplace_back("n" + std::to_string(n), notes[n % 5],
                                   (n + 0.5) * kMeetingSeconds / kNotes);
    }
    return meeting;
}

const Meeting& meeting(int segmentCount) {
    static const Meeting small = meetingOf(1000);
    static const Meeting large = meetingOf(2000);
    return segmentCount == 1000 ? small : large;
}

void BM_Synthesis(benchmark::State& state) {
    const Meeting& input = meeting(static_cast<int>(state.range(0)));
    const HybridSynthesizer synthesizer(std::make_shared<ExtractiveEnricher>(), std::nullopt);
    for (auto _ : state) {
        benchmark::DoNotOptimize(synthesizer.synthesize(input));
    }
}
BENCHMARK(BM_Synthesis)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_WordsAndSentences(benchmark::State& state) {
    const Meeting& input = meeting(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t count = 0;
        for (const auto& segment : input.segments) {
            count += words(segment.text).size();
            count += sentences(segment.text).size();
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_WordsAndSentences)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_Synthesis/2000", "BM_WordsAndSentences/2000");
    varn::bench::compare("BM_Synthesis/2000", "BM_Synthesis/1000");
    return varn::bench::runWithRatios(argc, argv);
}
