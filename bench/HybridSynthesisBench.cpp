// Synthesis of a two-hour meeting (2000 segments on two tracks, some heard on both, and 40 typed
// notes) with the rule-based enricher, beside one words() + sentences() pass over the same
// transcript: the ratio is what merging, anchoring, enriching, vetting, to-dos and gap topics
// cost on top of reading the words. Run at 1000 and 2000 segments to show the growth is linear.
// A second meeting says a different promise in every other sentence (2000 and 4000 segments):
// each of those becomes a to-do that is condensed and checked for copying against the whole
// transcript, the load that grows with the square of the length when the checks scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MeetingTalk.h"
#include "RatioReporter.h"
#include "Syllables.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/HybridSynthesizer.h"
#include "varn/testing/MeetingFixtures.h"

namespace {

using namespace varn;

constexpr double kMeetingSeconds = 7200;
constexpr int kNotes = 40;

// The other party on the call, not yet confirmed.
SpeakerAttribution guest() {
    return SpeakerAttribution("them", "Gast", SpeakerAttribution::Status::candidate, "call");
}

Meeting meetingOf(int segmentCount) {
    const auto& texts = bench::kMeetingTalk;
    const std::string notes[] = {"Budget Halle 800 €", "todo Angebot Technik schicken",
                                 "Catering 12 € pro Person", "Beleuchtung Teppich Montag",
                                 "Flyer Workshop"};
    Meeting meeting = varn::testing::bareMeeting("bench", varn::testing::kMarchFirst,
                                                 MeetingPrivacyProfile::privat, "Messeplanung");
    meeting.endedAt = varn::testing::kMarchFirst + kMeetingSeconds;
    const double step = kMeetingSeconds / segmentCount;
    for (int i = 0; i < segmentCount; ++i) {
        const double t0 = i * step;
        const bool system = i % 2 == 1;
        // Every tenth system segment repeats the microphone segment before it (an echo).
        const std::string& text = texts[(system && i % 10 == 1 ? i - 1 : i) % 5];
        meeting.segments.push_back(varn::testing::spoken(
            "s" + std::to_string(i),
            system ? AudioSource::system("call") : AudioSource::microphone(),
            system ? guest() : varn::testing::ownerSpeaker(), t0, t0 + step * 0.9, text));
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

// Two sentences per segment, the first a first-person promise about a made-up object, the second
// a fact with a number; the words vary from segment to segment, as in a real talk.
Meeting commitmentMeetingOf(int segmentCount) {
    // The first five promises and three facts of the shared templates.
    const auto& promises = varn::testing::kPromiseTemplates;
    const auto& facts = varn::testing::kFactTemplates;
    bench::Syllables words(42);
    const auto noun = [&] { return bench::capitalised(words.word(2 + words.next() % 2)); };
    Meeting meeting = varn::testing::bareMeeting("bench-commitments", varn::testing::kMarchFirst,
                                                 MeetingPrivacyProfile::privat, "Messeplanung");
    meeting.endedAt = varn::testing::kMarchFirst + kMeetingSeconds;
    const double step = kMeetingSeconds / segmentCount;
    std::vector<std::string> nouns;
    for (int i = 0; i < segmentCount; ++i) {
        const double t0 = i * step;
        const bool system = i % 2 == 1;
        const std::string first = noun();
        const std::string second = noun();
        nouns.push_back(first);
        const std::string number = std::to_string(10 + words.next() % 990);
        const std::string object = noun();
        const std::string text = varn::testing::filled(promises[i % 5], {first, second}) + " " +
                                 varn::testing::filled(facts[i % 3], {object, number});
        meeting.segments.push_back(varn::testing::spoken(
            "s" + std::to_string(i),
            system ? AudioSource::system("call") : AudioSource::microphone(),
            system ? guest() : varn::testing::ownerSpeaker(), t0, t0 + step * 0.9, text));
    }
    for (int n = 0; n < kNotes; ++n) {
        // Each note names the object of a segment near its typing time.
        const double typed = (n + 0.5) * kMeetingSeconds / kNotes;
        const auto near = static_cast<std::size_t>(typed / step);
        meeting.notes.emplace_back("n" + std::to_string(n),
                                   "todo Angebot " + nouns[std::min(near, nouns.size() - 1)],
                                   typed);
    }
    return meeting;
}

const Meeting& commitmentMeeting(int segmentCount) {
    static const Meeting medium = commitmentMeetingOf(2000);
    static const Meeting large = commitmentMeetingOf(4000);
    return segmentCount == 2000 ? medium : large;
}

void BM_SynthesisCommitments(benchmark::State& state) {
    const Meeting& input = commitmentMeeting(static_cast<int>(state.range(0)));
    const HybridSynthesizer synthesizer(std::make_shared<ExtractiveEnricher>(), std::nullopt);
    for (auto _ : state) {
        benchmark::DoNotOptimize(synthesizer.synthesize(input));
    }
}
BENCHMARK(BM_SynthesisCommitments)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

std::size_t wordsAndSentences(const Meeting& input) {
    std::size_t count = 0;
    for (const auto& segment : input.segments) {
        count += words(segment.text).size();
        count += sentences(segment.text).size();
    }
    return count;
}

void BM_WordsAndSentences(benchmark::State& state) {
    const Meeting& input = meeting(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(wordsAndSentences(input));
}
BENCHMARK(BM_WordsAndSentences)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_CommitmentWordsAndSentences(benchmark::State& state) {
    const Meeting& input = commitmentMeeting(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(wordsAndSentences(input));
}
BENCHMARK(BM_CommitmentWordsAndSentences)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_Synthesis/2000", "BM_WordsAndSentences/2000");
    varn::bench::compare("BM_Synthesis/2000", "BM_Synthesis/1000");
    varn::bench::compare("BM_SynthesisCommitments/2000", "BM_CommitmentWordsAndSentences/2000");
    varn::bench::compare("BM_SynthesisCommitments/4000", "BM_CommitmentWordsAndSentences/4000");
    varn::bench::compare("BM_SynthesisCommitments/4000", "BM_SynthesisCommitments/2000");
    return varn::bench::runWithRatios(argc, argv);
}
