// Local clean-up and the content guard on dictation-sized texts: `run` over 200 words with 500
// glossary terms, 200 aliases and 12 screen terms, warm (every cache filled) and cold (a term
// list and alias map the caches have not seen), beside one find loop of the compiled alias
// pattern over the same text; `validatePolish` over 5 KB beside one `[\w']+` tokenisation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "Syllables.h"
#include "varn/dictation/ContentGuard.h"
#include "varn/dictation/LocalPostprocess.h"
#include "varn/platform/Regex.h"
#include "varn/platform/UTF16Text.h"

namespace {

using varn::ContentGuard;
using varn::LocalPostprocess;
using varn::Regex;
using varn::UTF16Text;
using varn::bench::capitalised;
using varn::bench::Syllables;

struct Glossary {
    std::vector<std::string> terms;
    LocalPostprocess::AliasMap aliases;
    std::vector<std::string> screen;
};

// 500 terms (some two-word, some dotted), 200 aliases of one or two heard words, 12 screen terms.
// `variant` adds one term and one alias of its own, so each variant is a set no cache has seen.
Glossary makeGlossary(std::uint32_t variant) {
    Syllables s(1);
    Glossary g;
    for (std::size_t i = 0; i < 500; ++i) {
        std::string term = capitalised(s.word(3));
        if (i % 5 == 1) term += " " + capitalised(s.word(2));
        if (i % 25 == 2) term += ".io";
        g.terms.push_back(std::move(term));
    }
    for (std::size_t i = 0; i < 200; ++i) {
        std::string heard = s.word(2);
        if (i % 3 == 0) heard += " " + s.word(1);
        g.aliases.insert_or_assign(heard, capitalised(s.word(3)));
    }
    for (std::size_t i = 0; i < 12; ++i)
        g.screen.push_back(capitalised(s.word(2)) + capitalised(s.word(2)));
    g.terms.push_back("Variante" + std::to_string(variant));
    g.aliases.insert_or_assign("variante " + std::to_string(variant),
                               "V" + std::to_string(variant));
    return g;
}

// 200 words of dictation: function words, hesitations, a loop, heard forms, terms in lower case.
std::string makeText(const Glossary& g) {
    static const char* const kWords[] = {"wir",  "nutzen",   "heute", "das", "neue", "und",
                                         "dann", "schicken", "ich",   "es",  "an",   "den"};
    Syllables s(3);
    std::string text;
    std::vector<std::string> heard;
    for (const auto& [h, fixed] : g.aliases)
        heard.push_back(h);
    for (std::size_t i = 0; i < 200; ++i) {
        if (!text.empty()) text += i % 17 == 0 ? ". " : " ";
        const std::uint32_t pick = s.next() % 20;
        if (pick == 0) {
            text += "ähm,";
        } else if (pick == 1) {
            text += heard[s.next() % heard.size()];
        } else if (pick == 2) {
            text += g.terms[s.next() % g.terms.size()];
        } else if (pick == 3) {
            text += "Cloud Code";
        } else {
            text += kWords[s.next() % 12];
        }
    }
    return text + " ja ja ja ja.";
}

constexpr std::uint32_t kColdVariants = 48;  // more than every cache holds

void BM_RunWarm(benchmark::State& state) {
    const Glossary g = makeGlossary(0);
    const std::string text = makeText(g);
    benchmark::DoNotOptimize(LocalPostprocess::run(text, g.terms, g.aliases, g.screen));
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalPostprocess::run(text, g.terms, g.aliases, g.screen));
}
BENCHMARK(BM_RunWarm)->Unit(benchmark::kMicrosecond);

void BM_RunCold(benchmark::State& state) {
    std::vector<Glossary> variants;
    for (std::uint32_t v = 1; v <= kColdVariants; ++v)
        variants.push_back(makeGlossary(v));
    const std::string text = makeText(variants.front());
    std::size_t next = 0;
    for (auto _ : state) {
        const Glossary& g = variants[next++ % variants.size()];
        benchmark::DoNotOptimize(LocalPostprocess::run(text, g.terms, g.aliases, g.screen));
    }
}
BENCHMARK(BM_RunCold)->Unit(benchmark::kMicrosecond);

// The floor of `run`: one pass of the compiled alias pattern over the text.
void BM_AliasFind(benchmark::State& state) {
    const Glossary g = makeGlossary(0);
    const std::string text = makeText(g);
    const auto pattern = LocalPostprocess::cachedPattern({}, g.aliases);
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->regex.matches(UTF16Text(text)));
}
BENCHMARK(BM_AliasFind)->Unit(benchmark::kMicrosecond);

// About 5 KB of dictated text and its polished form: capitals, full stops, one filler less.
std::pair<std::string, std::string> makePolishPair() {
    static const char* const kWords[] = {"wir",    "treffen", "uns", "am",   "montag", "um",
                                         "zehn",   "nicht",   "ja",  "dann", "gehen",  "die",
                                         "zahlen", "sind",    "gut", "ähm",  "1.000",  "3,5"};
    Syllables s(5);
    std::string raw;
    std::string polished;
    while (raw.size() < 5000) {
        const char* word = kWords[s.next() % 18];
        if (!raw.empty()) raw += ' ';
        raw += word;
        if (std::string_view(word) == "ähm") continue;
        if (!polished.empty()) polished += ' ';
        polished += word;
    }
    return {raw, polished + "."};
}

void BM_ValidatePolish(benchmark::State& state) {
    const auto [raw, polished] = makePolishPair();
    for (auto _ : state)
        benchmark::DoNotOptimize(ContentGuard::validatePolish(raw, polished));
}
BENCHMARK(BM_ValidatePolish)->Unit(benchmark::kMicrosecond);

// The floor of the guard: one `[\w']+` tokenisation of the input.
void BM_WordTokens(benchmark::State& state) {
    static const Regex tokens(R"([\w']+)");
    const std::string raw = makePolishPair().first;
    for (auto _ : state)
        benchmark::DoNotOptimize(tokens.matches(UTF16Text(raw)));
}
BENCHMARK(BM_WordTokens)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_RunWarm", "BM_AliasFind");
    varn::bench::compare("BM_RunCold", "BM_AliasFind");
    varn::bench::compare("BM_ValidatePolish", "BM_WordTokens");
    return varn::bench::runWithRatios(argc, argv);
}
