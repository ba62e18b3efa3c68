// Meeting search over 50 meetings of 2000 transcript segments each, for a query of two terms,
// beside the lower bound of a plain memmem over texts folded ahead of time.
#include "varn/meetings/MeetingSearch.h"
#include "varn/testing/MeetingFixtures.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Together 100,000 segments, the figure reported in the segments counter.
constexpr int kMeetings = 50;
constexpr int kSegments = 2000;
// The lower bound spells the same two words out again as `first` and `second`; change them
// together, or the ratio sets two different searches against each other.
constexpr const char* kQuery = "budget quartal";

// Filler only: neither query term is in the list, so sentence() alone decides how often they
// occur.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = {
        "wir",     "sollten", "das",    "Angebot", "noch",    "einmal", "prüfen",    "und",
        "dann",    "mit",     "dem",    "Team",    "klären",  "wann",   "Lieferung", "kommt",
        "Größe",   "für",     "Kunden", "Termin",  "nächste", "Woche",  "Zahlen",    "Bericht",
        "Projekt", "Planung", "Straße", "Müller",  "genau",   "okay",   "Vertrag",   "Preis"};
    return words;
}

// Gives six to nineteen words. Remainders of the raw generator output, unlike the standard
// distributions, give the same text with every standard library.
std::string sentence(std::mt19937& random) {
    std::string text;
    const int length = 6 + static_cast<int>(random() % 14);
    for (int w = 0; w < length; ++w) {
        if (!text.empty()) text += ' ';
        // 0 to 2 picks one term and 3 to 5 the other, 0.3 % each per word; at 12.5 words on
        // average about one sentence in 27 holds a given term.
        const auto pick = static_cast<unsigned>(random() % 1000);
        // The two query terms are rare, and both in one segment rarer still.
        if (pick < 3) {
            text += "Budget";
        } else if (pick < 6) {
            text += "Quartal";
        } else {
            text += vocabulary()[random() % vocabulary().size()];
        }
    }
    text += '.';
    return text;
}

// One generator with a fixed seed runs through all meetings, so their texts differ but every run
// searches the same ones.
std::vector<varn::Meeting> makeMeetings() {
    std::mt19937 random(7);
    std::vector<varn::Meeting> meetings;
    for (int m = 0; m < kMeetings; ++m) {
        varn::Meeting meeting = varn::testing::bareMeeting(
            "m" + std::to_string(m), varn::testing::kMarchFirst + varn::testing::kDay * m,
            varn::MeetingPrivacyProfile::privat, "Runde " + std::to_string(m));
        double t = 0;
        for (int s = 0; s < kSegments; ++s) {
            const bool system = s % 2 == 1;
            // Drawn even where the repeat below replaces it, so the echo rule does not shift the
            // random sequence for later segments.
            std::string text = sentence(random);
            // Every tenth microphone segment repeats the system segment before it.
            if (!system && s % 20 == 2) text = meeting.segments.back().text;
            meeting.segments.push_back(varn::testing::spoken(
                "s" + std::to_string(s),
                system ? varn::AudioSource::system() : varn::AudioSource::microphone(),
                varn::SpeakerAttribution("x", "X", varn::SpeakerAttribution::Status::unknown, ""),
                t, t + 3.0, std::move(text)));
            // A pair takes 3.1 seconds: microphone at 0, system at 0.1, and the next microphone
            // segment at 3.1, just as the system segment it may repeat ends.
            t += system ? 3.0 : 0.1;
        }
        meetings.push_back(std::move(meeting));
    }
    return meetings;
}

// Built on the first call, which both benchmarks make before their timed loops.
const std::vector<varn::Meeting>& meetings() {
    static const std::vector<varn::Meeting> all = makeMeetings();
    return all;
}

void BM_MeetingSearch(benchmark::State& state) {
    const auto& all = meetings();
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto result = varn::MeetingSearch::search(
            kQuery, all, varn::ProtectedContent::withheld, varn::MeetingSearch::Filter::none, 1000);
        hits = result.hits.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["segments"] = kMeetings * kSegments;
}
BENCHMARK(BM_MeetingSearch)->Unit(benchmark::kMillisecond);

// The lower bound: both terms looked up with memmem in every text, folded before timing.
void BM_MemmemLowerBound(benchmark::State& state) {
    // One entry per title and per segment: 50 * 2001 = 100,050 texts.
    std::vector<std::string> folded;
    for (const auto& meeting : meetings()) {
        folded.push_back(varn::MeetingSearch::fold(meeting.title));
        for (const auto& segment : meeting.segments) {
            folded.push_back(varn::MeetingSearch::fold(segment.text));
        }
    }
    // memmem compares bytes, so both terms must be written in the form fold() gives the texts.
    const std::string first = "budget";
    const std::string second = "quartal";
    std::size_t hits = 0;
    for (auto _ : state) {
        // Reset per pass, so the counter shows the hits of one pass and not a sum over iterations.
        hits = 0;
        for (const std::string& text : folded) {
            // The second lookup runs only where the first term was found, so most texts cost a
            // single scan.
            if (memmem(text.data(), text.size(), first.data(), first.size()) != nullptr &&
                memmem(text.data(), text.size(), second.data(), second.size()) != nullptr) {
                ++hits;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_MemmemLowerBound)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered benchmark functions; rename them together.
    varn::bench::compare("BM_MeetingSearch", "BM_MemmemLowerBound");
    return varn::bench::runWithRatios(argc, argv);
}
