// The number guard's check of one claim (one quantity, three evidence entries whose quotes have
// full 200-character contexts) beside a bare loop over the number pattern's matches on the same
// texts: the ratio is what the clause cuts, bindings and correction checks cost on top of
// reading the numbers.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Regex.h"
#include "varn/testing/MeetingFixtures.h"

namespace {

using namespace varn;

// Every segment gets the same times, 10 to 20; only id and text differ. The qualified call reaches
// the testing helper instead of this function itself.
TranscriptSegment segment(std::string id, std::string text) {
    return varn::testing::segment(std::move(id), 10, 20, std::move(text));
}

struct Fixture {
    std::vector<TranscriptSegment> segments;
    EvidencedClaim claim{"Die Miete beträgt 800 Euro im Monat",
                         EvidencedClaim::Kind::fact,
                         EvidencedClaim::Origin::transcript(),
                         {}};
    // Converted ahead of time, so the pattern loop does not pay for the conversion to UTF-16.
    std::vector<UTF16Text> texts;

    Fixture() {
        const std::string tail =
            ", danach haben wir über die Halle gesprochen, die 1.250 Euro kostet, aber nicht vor "
            "dem 3. März frei ist; am Freitag, nein, am Donnerstag entscheiden wir, ob 12 "
            "Teilnehmer reichen oder ob wir 15 Leute einladen, sondern auch die Technik für 2,5 "
            "Stunden buchen.";
        // Against the claim's 800 Euro, the first quote changes the currency, the second negates
        // the statement and the third agrees with it.
        const std::string quotes[] = {"Die Miete beträgt 800 Dollar im Monat",
                                      "die Miete ist nicht 800 Euro im Monat",
                                      "Also die Miete beträgt 800 Euro im Monat"};
        for (int i = 0; i < 3; ++i) {
            segments.push_back(segment("s" + std::to_string(i), quotes[i] + tail));
            // The quote is just the start of its segment's text; the tail follows it as context.
            claim.evidence.emplace_back(segments.back(), quotes[i]);
        }
        texts.emplace_back(claim.text);
        for (const auto& s : segments)
            texts.emplace_back(s.text);
    }
};

// Built once, on a call made before either timed loop starts.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_Verify(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(NumberGuard::verify(f.claim, f.segments, {}));
    }
}
BENCHMARK(BM_Verify);

void BM_NumberPatternMatches(benchmark::State& state) {
    // Static, so the pattern is compiled once and outside the timing. The thousands form comes
    // first: "1.250 Euro" is read as 1.250 with its unit, where a plain digit run would take 1 and
    // leave 250 as decimals.
    static const Regex pattern(
        "(€\\s*)?(?<![\\p{L}\\p{N}])(\\d{1,3}(?:\\.\\d{3})+|\\d+)(?:[,.](\\d+))?(?![\\p{N}])"
        "(?:\\s*(%|€|[\\p{L}]+))?");
    const Fixture& f = fixture();
    for (auto _ : state) {
        // Each pass finds 19 matches: one in the claim and six in each of the three segments, 800
        // plus the tail's 1.250, 3, 12, 15 and 2,5.
        std::size_t found = 0;
        for (const auto& text : f.texts)
            found += pattern.matches(text).size();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_NumberPatternMatches);

}  // namespace

int main(int argc, char** argv) {
    // The first name is the measured side, the second its floor; both must equal the registered
    // function names.
    varn::bench::compare("BM_Verify", "BM_NumberPatternMatches");
    return varn::bench::runWithRatios(argc, argv);
}
