// Term snapping: building the index for 500 and 5000 terms, a warm snap of 100 words against
// 500 terms, and the worst case where every term and every word share one phonetic bucket
// (100 and 200 words; target: 200 words within 10 ms). Each runs beside a floor that only
// case-folds and tokenises the same text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "Syllables.h"
#include "varn/dictation/TermSnapper.h"
#include "varn/platform/Text.h"
#include "varn/platform/TextKit.h"

namespace {

using varn::TermSnapper;
using varn::bench::capitalised;
using varn::bench::Syllables;

// Terms in the shapes glossaries hold: names, compounds, mixed case, versions.
std::vector<std::string> makeTerms(std::size_t count, std::uint32_t seed) {
    Syllables s(seed);
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < count; ++i) {
        // The four shapes take turns, so 500 terms hold 125 of each. In the default case i leaves
        // 3 when divided by 4, so the digit after the hyphen is odd: 3, 7, 1, 5, 9 for i = 3, 7,
        // 11, 15, 19.
        switch (i % 4) {
            case 0:
                terms.push_back(capitalised(s.word(3)));
                break;
            case 1:
                terms.push_back(capitalised(s.word(2)) + capitalised(s.word(2)));
                break;
            case 2:
                terms.push_back(capitalised(s.word(2)) + " " + capitalised(s.word(2)));
                break;
            default:
                terms.push_back(capitalised(s.word(2)) + "-" + std::to_string(i % 10));
                break;
        }
    }
    return terms;
}

// 100 words of dictation: German function words, some terms in lower case, some misheard.
std::string makeText(const std::vector<std::string>& terms, std::uint32_t seed) {
    static const char* const kWords[] = {"wir",  "nutzen",   "heute", "das", "neue", "und",
                                         "dann", "schicken", "ich",   "es",  "an",   "den"};
    Syllables s(seed);
    std::string text;
    for (std::size_t i = 0; i < 100; ++i) {
        if (!text.empty()) text += ' ';
        // This draw picks only the kind of word: 0 a term, 1 a made-up word, the other eight
        // values a function word. Later draws pick the word itself. A term of the two-word shape
        // brings its own space, so the text can come out longer than 100 words.
        const std::uint32_t pick = s.next() % 10;
        if (pick == 0) {
            // terms must not be empty: the modulo divides by its size.
            text += varn::TextKit::casefold(terms[s.next() % terms.size()]);
        } else if (pick == 1) {
            text += capitalised(s.word(3));
        } else {
            text += kWords[s.next() % 12];
        }
    }
    return text;
}

// Every term and every word starts with "k": one phonetic bucket, every group compared with
// every term.
std::vector<std::string> oneBucketTerms() {
    Syllables s(7);
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < 500; ++i)
        terms.push_back("Ka" + s.word(3));
    return terms;
}

// Words start with "Ko" and terms with "Ka", so no word equals a term, whatever syllables follow.
std::string oneBucketText(std::size_t words) {
    Syllables s(11);
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        if (!text.empty()) text += ' ';
        text += "Ko" + s.word(3);
    }
    return text;
}

// The floor: one case fold and one pass that cuts alphanumeric runs.
std::size_t foldAndTokenise(const std::string& text) {
    // Decoded to code points after folding, so that isAlnum judges whole characters and not single
    // UTF-8 bytes.
    const std::u32string scalars = varn::text::toScalars(varn::TextKit::casefold(text));
    std::size_t tokens = 0;
    bool inToken = false;
    for (char32_t c : scalars) {
        const bool alnum = varn::TextKit::isAlnum(c);
        // Counts only the step from outside a run to inside it: "ab-3" gives 2, one at "a" and one
        // at "3", because the hyphen resets inToken.
        if (alnum && !inToken) ++tokens;
        inToken = alnum;
    }
    return tokens;
}

// The newline after each term keeps its last run from merging with the first run of the next term,
// which would lower the token count.
std::string joined(const std::vector<std::string>& terms) {
    std::string all;
    for (const std::string& t : terms)
        all += t + "\n";
    return all;
}

void BM_IndexBuild(benchmark::State& state) {
    const auto terms = makeTerms(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        // Built and destroyed in each iteration, so the time covers both; the terms are made once,
        // before the loop.
        TermSnapper::Index index(terms, {});
        benchmark::DoNotOptimize(index.window);
    }
}
BENCHMARK(BM_IndexBuild)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_IndexBuildFloor(benchmark::State& state) {
    // Same count and seed as BM_IndexBuild, hence the same terms.
    const std::string all = joined(makeTerms(static_cast<std::size_t>(state.range(0)), 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(foldAndTokenise(all));
}
BENCHMARK(BM_IndexBuildFloor)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_SnapWarm(benchmark::State& state) {
    const auto terms = makeTerms(500, 1);
    const std::string text = makeText(terms, 3);
    // One untimed call with the same arguments, so that work needed only by a first call stays out
    // of the loop.
    benchmark::DoNotOptimize(TermSnapper::snap(text, terms, {}));
    for (auto _ : state)
        benchmark::DoNotOptimize(TermSnapper::snap(text, terms, {}));
}
BENCHMARK(BM_SnapWarm)->Unit(benchmark::kMicrosecond);

void BM_SnapWarmFloor(benchmark::State& state) {
    // Seeds 1 and 3 must match those in BM_SnapWarm, or the floor would run over a different text.
    const std::string text = makeText(makeTerms(500, 1), 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(foldAndTokenise(text));
}
BENCHMARK(BM_SnapWarmFloor)->Unit(benchmark::kMicrosecond);

void BM_SnapOneBucket(benchmark::State& state) {
    const auto terms = oneBucketTerms();
    const std::string text = oneBucketText(static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(TermSnapper::snap(text, terms, {}));
    for (auto _ : state)
        benchmark::DoNotOptimize(TermSnapper::snap(text, terms, {}));
}
BENCHMARK(BM_SnapOneBucket)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_SnapOneBucketFloor(benchmark::State& state) {
    const std::string text = oneBucketText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(foldAndTokenise(text));
}
BENCHMARK(BM_SnapOneBucketFloor)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

// The names must match the registered ones, where each Arg adds its value after a slash. The last
// pair has no floor in it: it sets the one-bucket worst case against the ordinary warm snap.
int main(int argc, char** argv) {
    varn::bench::compare("BM_IndexBuild/500", "BM_IndexBuildFloor/500");
    varn::bench::compare("BM_IndexBuild/5000", "BM_IndexBuildFloor/5000");
    varn::bench::compare("BM_SnapWarm", "BM_SnapWarmFloor");
    varn::bench::compare("BM_SnapOneBucket/100", "BM_SnapOneBucketFloor/100");
    varn::bench::compare("BM_SnapOneBucket/200", "BM_SnapOneBucketFloor/200");
    varn::bench::compare("BM_SnapOneBucket/200", "BM_SnapWarm");
    return varn::bench::runWithRatios(argc, argv);
}
