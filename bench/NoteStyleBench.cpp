// The style check of one note line against a long meeting (the overlap with every segment and
// each of its sentences), beside one pass of the word splitter over the same segments, the
// least any overlap test has to do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "RatioReporter.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/NoteStyle.h"
#include "varn/testing/MeetingFixtures.h"

namespace {

constexpr std::size_t kSegments = 2000;

const std::vector<varn::TranscriptSegment>& meeting() {
    static const std::vector<varn::TranscriptSegment> segments = [] {
        const char* sentences[] = {
            "Wir müssen das Angebot für Müller bis Freitag fertig haben.",
            "Die Lieferung kommt wahrscheinlich erst am Montag, sagt der Spediteur.",
            "Okay, dann schieben wir die Prüfung um eine Woche.",
            "Kannst du die Zahlen aus dem dritten Quartal noch einmal schicken?",
            "Das Budget liegt bei 12,5 Prozent über dem Plan… das ist zu viel!",
            "Ich rede morgen mit dem Team über die Preise und melde mich dann.",
        };
        std::vector<varn::TranscriptSegment> out;
        out.reserve(kSegments);
        for (std::size_t i = 0; i < kSegments; ++i) {
            const double t0 = static_cast<double>(i) * 4;
            std::string text = std::string(sentences[i % 6]) + " " + sentences[(i + 1) % 6];
            out.push_back(
                varn::testing::segment("s" + std::to_string(i), t0, t0 + 4, std::move(text)));
        }
        return out;
    }();
    return segments;
}

// Fourteen words that copy no segment, so every segment is compared.
constexpr const char* kLine =
    "Beschluss: Angebot Müller geht Freitag raus, Prüfung verschoben, Zahlen kommen nächste Woche";

void BM_WordsPass(benchmark::State& state) {
    const auto& segments = meeting();
    for (auto _ : state) {
        std::size_t count = 0;
        for (const auto& segment : segments)
            count += varn::words(segment.text).size();
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_WordsPass)->Unit(benchmark::kMillisecond);

void BM_NoteStyleIssues(benchmark::State& state) {
    const auto& segments = meeting();
    for (auto _ : state) {
        auto issues =
            varn::NoteStyle::issues(kLine, varn::EvidencedClaim::Kind::decision, segments);
        benchmark::DoNotOptimize(issues.data());
    }
}
BENCHMARK(BM_NoteStyleIssues)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_NoteStyleIssues", "BM_WordsPass");
    return varn::bench::runWithRatios(argc, argv);
}
