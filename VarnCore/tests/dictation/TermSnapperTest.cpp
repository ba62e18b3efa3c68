/*
 * Checks how misheard or wrongly cased words in a dictated text are replaced by known terms. The
 * tests climb from the parts to the whole: sound keys first, then the analysis of a term, then the
 * index built from a term list, and finally snap, which applies that index to a text. A large
 * generated glossary is compared by digest to catch any change in results. The last group covers
 * the caches, which must hand out equal results whatever their fill level and however many threads
 * use them.
 */
#include "varn/dictation/TermSnapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "varn/platform/Bytes.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Text.h"
#include "varn/platform/TextKit.h"

namespace varn {
namespace {

using Origin = TermSnapper::Origin;
using Strings = std::vector<std::string>;

std::string utf8(std::u32string_view scalars) {
    return text::fromScalars(scalars);
}

// Turns scalar strings into UTF-8 so that expectations can be written as plain literals and
// failures print readably.
std::vector<std::string> utf8(const std::vector<TermSnapper::Scalars>& parts) {
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.push_back(utf8(part));
    return out;
}

TEST(TermSnapperPhoneticTest, PhonTable) {
    // The key merges spellings that sound alike: "ph" becomes "f", "z" becomes "s", "dt" becomes
    // "t", and doubled letters shrink to one. Line breaks are kept, blank lines included, so words
    // on different lines do not run together in the key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Schmidt", "smit"},
        {"Philipp", "filip"},
        {"Stadt", "stat"},
        {"Quarkus", "kfarkus"},
        {"Accent", "aksent"},
        {"Zoom", "som"},
        {"Xcode", "kskode"},
        {"Thomas", "tomas"},
        {"Wasser", "faser"},
        {"Straße", "strase"},
        {"", ""},
        {"a\nb\n\nc", "a\nb\n\nk"},
    };
    for (const auto& [word, key] : cases)
        EXPECT_EQ(TermSnapper::phon(word), key) << word;
}

TEST(TermSnapperPhoneticTest, SpellingVariantsShareBothKeys) {
    // Two keys are kept because "-er" is often heard as "a". The first stands for the spoken
    // consonant, the second for the vocalic ending, and the four spellings have to agree in both.
    for (const char* name : {"Meier", "Mayer", "Maier", "Meyer"}) {
        const TermSnapper::Term term(name, Origin::glossary);
        EXPECT_EQ(utf8(term.phonKey.first), "meir") << name;
        EXPECT_EQ(utf8(term.phonKey.second), "meia") << name;
    }
}

TEST(TermSnapperPhoneticTest, VocalicEnding) {
    // The cases fit one rule: "er" becomes "a" when at least three word characters precede it and
    // no vowel follows. "oder" has just two before it, and in "bauera" an "a" follows. An
    // underscore counts as a word character and a hyphen does not, which separates "a_bcer" from
    // "a-der". The change also happens inside a word, as in "kubernetes".
    const std::vector<std::pair<std::u32string, std::u32string>> cases = {
        {U"computer", U"computa"}, {U"kubernetes", U"kubanetes"},
        {U"meier", U"meia"},       {U"erste", U"erste"},
        {U"oder", U"oder"},        {U"bauera", U"bauera"},
        {U"a-der", U"a-der"},      {U"a_bcer", U"a_bca"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(TermSnapper::vocalicEnding(key), expected) << utf8(key);
}

TEST(TermSnapperPhoneticTest, FoldOnlyWhenNeeded) {
    EXPECT_EQ(TermSnapper::foldIfNeeded(U"abc"), U"abc");
    EXPECT_EQ(TermSnapper::foldIfNeeded(U"ABc"), U"abc");
    // Full case folding can lengthen a string: "ß" becomes "ss", so positions in the folded text
    // need not match the original.
    EXPECT_EQ(TermSnapper::foldIfNeeded(U"STRA\u00DFE"), U"strasse");
}

TEST(TermSnapperTermTest, Analysis) {
    const TermSnapper::Term ios("iOS", Origin::glossary);
    EXPECT_EQ(utf8(ios.key), "ios");
    // A part ends where the case changes, and in "HTMLParser" below the last capital of the run
    // already belongs to the next part. Digits form parts of their own.
    EXPECT_EQ(utf8(ios.parts), (Strings{"i", "os"}));
    EXPECT_TRUE(ios.distinctive);
    EXPECT_TRUE(ios.casing);
    // The key of three letters is too short for fuzzy matching, where nearly any short word would
    // be close.
    EXPECT_FALSE(ios.fuzzy);

    // Umlauts and "ß" belong to a part, while "é" does not, which is why "Café" leaves just "caf".
    const std::vector<std::pair<std::string, Strings>> parts = {
        {"HTMLParser", {"html", "parser"}},
        {"iOS17", {"i", "os", "17"}},
        {"Node.js", {"node", "js"}},
        {"Caf\u00E9", {"caf"}},
        {"GPT-4o", {"gpt", "4", "o"}},
        {"\u00DCbersicht Stra\u00DFe", {"\u00FCbersicht", "strasse"}},
    };
    for (const auto& [text, expected] : parts)
        EXPECT_EQ(utf8(TermSnapper::Term(text, Origin::glossary).parts), expected) << text;

    const TermSnapper::Term name("Fast Fourier Transform", Origin::glossary);
    EXPECT_TRUE(name.distinctive);  // a proper name
    // The term's own words are remembered so that a stop word among them does not block a match,
    // as the "Haus Am See" case further down needs.
    EXPECT_EQ(name.ownWords, (std::set<std::string>{"fast", "fourier", "transform"}));
    EXPECT_FALSE(TermSnapper::Term("Der Test", Origin::glossary).distinctive);  // stop word first
    EXPECT_TRUE(TermSnapper::Term("Phase 2", Origin::glossary).distinctive);
    // Digit groups are kept apart and in order, since terms must agree in their numbers to match:
    // "GPT 5 o" never becomes "GPT-4o".
    EXPECT_EQ(TermSnapper::Term("R2.1.0", Origin::glossary).digits, (Strings{"2", "1", "0"}));

    const TermSnapper::Term kubernetes("Kubernetes", Origin::glossary);
    // A single capital at the start is ordinary German spelling, so it does not make a term
    // distinctive.
    EXPECT_FALSE(kubernetes.distinctive);
    EXPECT_TRUE(kubernetes.casing);  // a capital and a long key
    EXPECT_TRUE(kubernetes.fuzzy);
    EXPECT_FALSE(TermSnapper::Term("kubectl", Origin::glossary).casing);

    // An all-capitals word seen on the screen is taken for a button label, not for a name, and
    // gets no fuzzy matching. The same text from the glossary was entered as a term and keeps it.
    const TermSnapper::Term label("SPEICHERN", Origin::screen);
    EXPECT_TRUE(label.label);
    EXPECT_FALSE(label.fuzzy);
    const TermSnapper::Term glossary("SPEICHERN", Origin::glossary);
    EXPECT_FALSE(glossary.label);
    EXPECT_TRUE(glossary.fuzzy);
    EXPECT_FALSE(TermSnapper::Term("HTTPS", Origin::screen).label);  // no vowel: an acronym
}

TEST(TermSnapperTermTest, MixedCaseAndIndexable) {
    // Mixed means more than a capital at the start: either a capital after a small letter, as in
    // "GitHub", or several capitals followed by small letters, as in "OAuth". All capitals or all
    // small is not mixed, and "Ä" counts as a capital.
    const std::vector<std::pair<std::u32string, bool>> mixed = {
        {U"iOS", true},         {U"GitHub", true}, {U"HTMLParser", true}, {U"OAuth", true},
        {U"Kubernetes", false}, {U"NASA", false},  {U"kubectl", false},   {U"\u00C4Bc", true},
    };
    for (const auto& [text, expected] : mixed)
        EXPECT_EQ(TermSnapper::isMixedCase(text), expected) << utf8(text);

    // Accepted terms are runs of letters or digits joined by single separators. A separator at
    // either end, two in a row as in "Dr. Who", or a sign such as "&" keeps a term out of the
    // index.
    const std::vector<std::pair<std::u32string, bool>> indexable = {
        {U"R&D", false},   {U"Dr. Who", false}, {U"Foo  Bar", false}, {U"", false},
        {U"-ab", false},   {U"ab.", false},     {U"Node.js", true},   {U"e-mail", true},
        {U"GPT-4o", true}, {U"Open AI", true},  {U"\u00DCber", true},
    };
    for (const auto& [text, expected] : indexable)
        EXPECT_EQ(TermSnapper::isIndexable(text), expected) << utf8(text);
}

TEST(TermSnapperTermTest, StopWords) {
    // The sizes pin the lists, so a word lost or added by accident shows up here even if no other
    // test uses it.
    EXPECT_EQ(TermSnapper::stopWords().size(), 193u);
    EXPECT_EQ(TermSnapper::extendedStopWords().size(), 878u);
    EXPECT_TRUE(TermSnapper::isStopWord("f\u00FCr"));
    EXPECT_TRUE(TermSnapper::isStopWord("fu\u0308r"));  // decomposed: the same word
    EXPECT_FALSE(TermSnapper::isStopWord("heute"));
    EXPECT_TRUE(TermSnapper::isExtendedStopWord("heute"));
    // Listed with "ß", which the case fold has turned into "ss": never a match.
    EXPECT_FALSE(TermSnapper::isExtendedStopWord(TextKit::casefold("au\u00DFerdem")));
    EXPECT_FALSE(TermSnapper::isExtendedStopWord(TextKit::casefold("wei\u00DF")));
}

TEST(TermSnapperIndexTest, WhatGetsIndexed) {
    const TermSnapper::Index index({"iOS", "UX", "3.14", "R&D", "Open AI", "OpenAI", "SPEICHERN"},
                                   {"SPEICHERN"});
    // Seven terms give three entries: "UX" has too short a key, "3.14" has no letters, "R&D" is
    // not indexable, and "Open AI" and "OpenAI" share one key.
    EXPECT_EQ(index.exact.size(), 3u);
    EXPECT_TRUE(index.exact.count(U"ios"));
    EXPECT_FALSE(index.exact.count(U"ux"));
    EXPECT_FALSE(index.exact.count(U"314"));
    // Asserted, because at() in the next line throws if the key is missing.
    ASSERT_TRUE(index.exact.count(U"openai"));
    EXPECT_EQ(index.exact.at(U"openai")->term, "Open AI");
    EXPECT_TRUE(index.exact.at(U"speichern")->label);
    // The lengths of the exact keys: "ios" 3, "openai" 6, "speichern" 9.
    EXPECT_EQ(index.keyLengths, (std::set<std::size_t>{3, 6, 9}));
    // Only "Open AI" is fuzzy: iOS has a short key, SPEICHERN is a label.
    ASSERT_EQ(index.fuzzy.size(), 1u);
    // Fuzzy terms are grouped by a first letter, so a word has to be compared with just one group
    // rather than the whole glossary.
    EXPECT_EQ(index.fuzzy.begin()->first, std::optional<char32_t>(U'o'));
}

TEST(TermSnapperIndexTest, Window) {
    // The window is one more than the largest number of parts: four words give 5, "GPT-4o" with
    // gpt, 4 and o gives 4, and "GitHub" gives 3. Without an indexed term it is 0, also when the
    // list holds nothing but "UX".
    EXPECT_EQ(TermSnapper::Index({"Fast Fourier Transform Library"}, {}).window, 5u);
    EXPECT_EQ(TermSnapper::Index({"GPT-4o"}, {}).window, 4u);
    EXPECT_EQ(TermSnapper::Index({"Kubernetes", "GitHub"}, {}).window, 3u);
    EXPECT_EQ(TermSnapper::Index({}, {}).window, 0u);
    EXPECT_EQ(TermSnapper::Index({"UX"}, {}).window, 0u);
}

struct SnapCase {
    const char* name;
    std::string text;
    Strings terms;
    Strings screen;
    std::string expected;
    // The terms that were put in, without duplicates and in the order of the text, not of the term
    // list. A word that is already right adds nothing.
    Strings snapped;
};

TEST(TermSnapperSnapTest, Cases) {
    // Near pairs show where a rule ends: two single letters may join a term but three count as
    // spelling aloud, and a dot ends a sentence but also marks a file name. With equal scores,
    // "Kobernetes" beats "Kubernetes" because "o" sorts before "u", although it is listed second.
    // Three misspelt "Sonnenblume" against a two-word term snap the left pair, and the third, now
    // alone, stays. Ill-formed bytes come back as U+FFFD.
    const std::vector<SnapCase> cases = {
        {"one word",
         "wir nutzen kubernetes heute",
         {"Kubernetes"},
         {},
         "wir nutzen Kubernetes heute",
         {"Kubernetes"}},
        {"lower-case term keeps the word",
         "Kubectl l\u00E4uft",
         {"kubectl"},
         {},
         "Kubectl l\u00E4uft",
         {}},
        {"mixed case", "push to github", {"GitHub"}, {}, "push to GitHub", {"GitHub"}},
        {"two words", "open ai hat", {"OpenAI"}, {}, "OpenAI hat", {"OpenAI"}},
        {"not across a line break", "open\nai hat", {"OpenAI"}, {}, "open\nai hat", {}},
        {"already right", "wir nutzen Kubernetes", {"Kubernetes"}, {}, "wir nutzen Kubernetes", {}},
        {"hyphen and digits", "mit GPT 4 o", {"GPT-4o"}, {}, "mit GPT-4o", {"GPT-4o"}},
        {"digits differ", "mit GPT 5 o", {"GPT-4o"}, {}, "mit GPT 5 o", {}},
        {"spelled letters", "A B S", {"ABS"}, {}, "A B S", {}},
        {"two letters are words", "x y 1", {"XY1"}, {}, "XY1", {"XY1"}},
        {"three letters are spelled", "x y z 1", {"XYZ1"}, {}, "x y z 1", {}},
        {"file name", "siehe kubernetes.yaml", {"Kubernetes"}, {}, "siehe kubernetes.yaml", {}},
        {"path", "in src/kubernetes", {"Kubernetes"}, {}, "in src/kubernetes", {}},
        {"identifier", "my_kubernetes", {"Kubernetes"}, {}, "my_kubernetes", {}},
        {"option", "-kubernetes", {"Kubernetes"}, {}, "-kubernetes", {}},
        {"hyphen between words",
         "Ein-kubernetes",
         {"Kubernetes"},
         {},
         "Ein-Kubernetes",
         {"Kubernetes"}},
        {"end of sentence",
         "Nimm kubernetes.",
         {"Kubernetes"},
         {},
         "Nimm Kubernetes.",
         {"Kubernetes"}},
        {"fuzzy",
         "Wir nutzen Cubernetis heute.",
         {"Kubernetes"},
         {},
         "Wir nutzen Kubernetes heute.",
         {"Kubernetes"}},
        {"fuzzy needs a capital",
         "Wir nutzen cubernetis heute.",
         {"Kubernetes"},
         {},
         "Wir nutzen cubernetis heute.",
         {}},
        {"screen label", "bitte speichern", {"SPEICHERN"}, {"SPEICHERN"}, "bitte speichern", {}},
        {"capitals from the glossary", "die nasa", {"NASA"}, {}, "die NASA", {"NASA"}},
        {"capitals from the screen", "die nasa", {"NASA"}, {"NASA"}, "die nasa", {}},
        {"two places, one entry",
         "kubernetes und kubernetes",
         {"Kubernetes"},
         {},
         "Kubernetes und Kubernetes",
         {"Kubernetes"}},
        {"snapped in text order",
         "github und kubernetes",
         {"Kubernetes", "GitHub"},
         {},
         "GitHub und Kubernetes",
         {"GitHub", "Kubernetes"}},
        {"version token", "auf ios17.2", {"iOS17.2"}, {}, "auf iOS17.2", {"iOS17.2"}},
        {"stop word alone", "in der cloud", {"Cloud"}, {}, "in der cloud", {}},
        {"proper name",
         "die fast fourier transform",
         {"Fast Fourier Transform"},
         {},
         "die Fast Fourier Transform",
         {"Fast Fourier Transform"}},
        {"stop word of the term's own",
         "das haus am see",
         {"Haus Am See"},
         {},
         "das Haus Am See",
         {"Haus Am See"}},
        {"compound guard", "Das Open-AI-Tool", {"Open AI"}, {}, "Das Open-AI-Tool", {}},
        {"same score: the term first in scalar order",
         "Kabernetes",
         {"Kubernetes", "Kobernetes"},
         {},
         "Kobernetes",
         {"Kobernetes"}},
        {"same score: fewer atoms",
         "Sonnenbl\u00FCme Sonnenbl\u00FCme",
         {"Sonnenblume Sonnenblume", "Sonnenblume"},
         {},
         "Sonnenblume Sonnenblume",
         {"Sonnenblume"}},
        {"same score: further left",
         "Sonnenbl\u00FCme Sonnenbl\u00FCme Sonnenbl\u00FCme",
         {"Sonnenblume Sonnenblume"},
         {},
         "Sonnenblume Sonnenblume Sonnenbl\u00FCme",
         {"Sonnenblume Sonnenblume"}},
        {"empty text", "", {"Kubernetes"}, {}, "", {}},
        {"no terms", "kubernetes", {}, {}, "kubernetes", {}},
        {"nothing indexable", "r&d", {"R&D"}, {}, "r&d", {}},
        {"ill-formed UTF-8",
         "kubernetes \xFF",
         {"Kubernetes"},
         {},
         "Kubernetes \uFFFD",
         {"Kubernetes"}},
    };
    for (const SnapCase& c : cases) {
        // Text and list are checked separately, since a correct text could still come with a wrong
        // or repeated entry in the list.
        const TermSnapper::Result result = TermSnapper::snap(c.text, c.terms, c.screen);
        EXPECT_EQ(result.text, c.expected) << c.name;
        EXPECT_EQ(result.snapped, c.snapped) << c.name;
    }
}

// Near misses in a glossary whose terms all sound alike at the start: every word is compared
// with hundreds of terms, and what snaps must not depend on how the comparisons are cut short.
class Crowd {
public:
    // The seed fixes the whole sequence. Adding, removing or reordering draws changes the texts
    // that follow and with them the digest in the test below.
    explicit Crowd(std::uint32_t seed) : state_(seed) {}
    // Gives 0 to n − 1. n must not be 0, as that would divide by zero.
    std::size_t below(std::size_t n) { return next() % n; }
    std::string syllables(std::size_t count) {
        static const char* const kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n",
                                              "p", "r", "s", "t", "v", "w", "z", "st"};
        static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ei", "au"};
        std::string out;
        // The bounds 16 and 7 are the sizes of the two tables and have to change along with them.
        for (std::size_t i = 0; i < count; ++i)
            out += std::string(kOnsets[below(16)]) + kVowels[below(7)];
        return out;
    }
    // A misheard form: one letter changed, dropped or doubled.
    std::string misheard(std::string word) {
        // Picks a position from 1 to size − 1, so the first letter stays as it is. The word needs
        // at least two characters, and it is edited byte by byte, which suits the ASCII words made
        // here.
        const std::size_t at = 1 + below(word.size() - 1);
        switch (below(3)) {
            case 0:
                // May draw the letter that is already there, in which case the word comes back
                // unchanged.
                word[at] = "aeioulnrst"[below(10)];
                break;
            case 1:
                word.erase(at, 1);
                break;
            default:
                word.insert(at, 1, word[at]);
                break;
        }
        return word;
    }

private:
    std::uint32_t next() {
        // A linear congruential step. The product wraps modulo 2^32, which is well defined for
        // unsigned numbers.
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, and below() takes a
        // remainder that depends on them, so the lowest eight are dropped.
        return state_ >> 8;
    }
    std::uint32_t state_;
};

TEST(TermSnapperSnapTest, CrowdedBucketResultsAreUnchanged) {
    Crowd crowd(5);
    // Names, two-word names, mixed case and versions, all starting with "Ka" (one bucket).
    Strings terms;
    // Gives 125 terms of each kind. The shared beginning is the point: with everything in one
    // bucket, the first letter rules nothing out and the comparisons themselves have to decide.
    for (std::size_t i = 0; i < 500; ++i) {
        switch (i % 4) {
            case 0:
                terms.push_back("Ka" + crowd.syllables(3));
                break;
            case 1:
                terms.push_back("Ka" + crowd.syllables(1) + " " + "Ro" + crowd.syllables(1));
                break;
            case 2:
                terms.push_back("Ka" + crowd.syllables(1) + "Tek" + crowd.syllables(1));
                break;
            default:
                terms.push_back("Ka" + crowd.syllables(2) + "-" + std::to_string(i % 10));
                break;
        }
    }
    std::string all;
    std::size_t snapped = 0;
    for (std::size_t round = 0; round < 4; ++round) {
        std::string text;
        for (std::size_t i = 0; i < 200; ++i) {
            if (!text.empty()) text += ' ';
            const std::string& term = terms[crowd.below(terms.size())];
            // One draw in six garbles a whole term, one gives it in small letters, one garbles
            // what follows "ka", and the remaining three add an invented name that may come close
            // to a term by chance.
            switch (crowd.below(6)) {
                case 0:
                    text += crowd.misheard(term);
                    break;
                case 1:
                    text += TextKit::casefold(term);
                    break;
                case 2:
                    text += "ka" + crowd.misheard(term.substr(2));
                    // Cutting off the first two letters protects the start of the word, so the
                    // error always falls in the part that tells the terms apart.
                    break;
                default:
                    text += (crowd.below(2) == 0 ? "Ko" : "Ka") + crowd.syllables(3);
                    break;
            }
        }
        const auto result = TermSnapper::snap(text, terms, {});
        snapped += result.snapped.size();
        // The separators go into the digest too, so that names split differently cannot add up to
        // the same string.
        all += result.text + "\n";
        for (const std::string& term : result.snapped)
            all += term + "|";
        all += "\n";
    }
    // A digest would be just as stable if nothing snapped at all; this makes sure that the rounds
    // really exercise the matching. The count adds up the distinct terms of each round.
    EXPECT_GT(snapped, 200u);
    // Covers the texts and the order of the snapped terms over all rounds. A mismatch says that
    // some result changed, not which one; comparing the string itself shows the place.
    EXPECT_EQ(hexLower(crypto::sha256(all)),
              "5ceb5ec488343dbd08168de6a8348070f6e8f7f88763b01a1cfa6c402e2eba04");
}

TEST(TermSnapperCacheTest, IndexCacheKeepsTheSixteenMostRecent) {
    TermSnapper::IndexCache cache;
    std::vector<Strings> lists;
    for (int i = 0; i < 17; ++i)
        lists.push_back({"Begriff" + std::to_string(i)});
    // Holding on to the indexes keeps their memory in use, so a newly built index cannot get the
    // address of an evicted one and pass for it in the pointer comparisons below.
    std::vector<std::shared_ptr<const TermSnapper::Index>> built;
    for (const Strings& list : lists)
        built.push_back(cache.index(list, {}));
    // Seventeen lists went in and the first is gone. The order runs from the least to the most
    // recently used.
    EXPECT_EQ(cache.termLists(), std::vector<Strings>(lists.begin() + 1, lists.end()));

    // A hit hands out the same index and makes it the most recent.
    EXPECT_EQ(cache.index(lists[1], {}), built[1]);
    std::vector<Strings> expected(lists.begin() + 2, lists.end());
    // The hit moved lists[1] from the front to the back without evicting anything.
    expected.push_back(lists[1]);
    EXPECT_EQ(cache.termLists(), expected);

    // The screen set is part of the key; canonically equivalent texts are the same entry.
    EXPECT_NE(cache.index(lists[1], {"Begriff1"}), built[1]);
    // "é" as one character and as "e" with a combining accent are different bytes but must lead to
    // the same index.
    const auto composed = cache.index({"Caf\u00E9"}, {});
    EXPECT_EQ(cache.index({"Cafe\u0301"}, {}), composed);
}

TEST(TermSnapperCacheTest, TermCacheEmptiesPastItsLimit) {
    TermSnapper::TermCache cache;
    const auto first = cache.term("Kubernetes", Origin::glossary);
    EXPECT_EQ(cache.term("Kubernetes", Origin::glossary), first);
    // The origin is part of the key, because the same text can be a label on the screen and a
    // normal term in the glossary.
    EXPECT_NE(cache.term("Kubernetes", Origin::screen), first);
    // Starts at the current size, 2, and runs through the limit itself, so it ends with limit + 1
    // entries. The generated names have to differ from each other and from the one above, or the
    // count would fall short.
    for (std::size_t i = cache.size(); i <= TermSnapper::TermCache::kLimit; ++i)
        (void)cache.term("t" + std::to_string(i), Origin::glossary);
    EXPECT_EQ(cache.size(), TermSnapper::TermCache::kLimit + 1);
    (void)cache.term("noch einer", Origin::glossary);
    // The cache is emptied as a whole when a new entry finds it past its limit, and then holds
    // just that entry. Pointers handed out before stay valid through their shared ownership.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(TermSnapperCacheTest, PhonCacheEmptiesPastItsLimit) {
    TermSnapper::PhonCache cache;
    const auto keys = cache.keys(U"meier");
    EXPECT_EQ(keys->first, U"meir");
    EXPECT_EQ(keys->second, U"meia");
    EXPECT_EQ(cache.keys(U"meier"), keys);  // a hit
    for (std::size_t i = cache.size(); i <= TermSnapper::PhonCache::kLimit; ++i) {
        // Writes i in base 26 with the letters a to z, lowest digit first: 26 gives "ab" and 27
        // gives "bb". Different numbers give different keys, and the check for an empty string
        // makes sure that 0 would still yield a letter.
        std::u32string k;
        for (std::size_t n = i; k.empty() || n > 0; n /= 26)
            k.push_back(static_cast<char32_t>(U'a' + n % 26));
        (void)cache.keys(k);
    }
    EXPECT_EQ(cache.size(), TermSnapper::PhonCache::kLimit + 1);
    (void)cache.keys(U"schmidt");
    EXPECT_EQ(cache.size(), 1u);
}

TEST(TermSnapperCacheTest, ConcurrentSnapsGiveTheSerialResults) {
    // More lists than the index cache holds, so the threads also build indexes at once.
    std::vector<Strings> lists;
    for (int i = 0; i < 20; ++i) {
        lists.push_back({"Kubernetes", "GitHub", "Fall" + std::to_string(i), "OpenAI"});
    }
    const std::string text = "Wir pushen nach github, nutzen Cubernetis und open ai fall3.";
    std::vector<TermSnapper::Result> serial;
    for (const Strings& list : lists)
        serial.push_back(TermSnapper::snap(text, list, {"GitHub"}));
    // In list 3 the term is "Fall3", so "fall3" is replaced too. The other lists carry other
    // numbers, which makes a result from the wrong index visible.
    EXPECT_EQ(serial[3].text, "Wir pushen nach GitHub, nutzen Kubernetes und OpenAI Fall3.");

    constexpr int kThreads = 8;
    // Holds the threads until the last one has arrived, so that their work overlaps instead of the
    // first finishing before the others start.
    std::latch start(kThreads);
    // Sized before the threads start. Each thread then appends to its own inner vector and nothing
    // else is written, so the test itself needs no lock.
    std::vector<std::vector<TermSnapper::Result>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t k = 0; k < lists.size(); ++k) {
                // 7 and 20 have no common factor, so k × 7 visits each of the 20 lists once; t × 3
                // shifts the start. Thread 0 begins with 0, 7, 14, 1 and thread 1 with 3, 10, 17,
                // 4, so that the threads want different indexes at the same moment.
                const std::size_t i = (k * 7 + static_cast<std::size_t>(t) * 3) % lists.size();
                results[static_cast<std::size_t>(t)].push_back(
                    TermSnapper::snap(text, lists[i], {"GitHub"}));
            }
        });
    }
    // The results may be read after this point only; joining also makes the writes of the threads
    // visible here.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t k = 0; k < lists.size(); ++k) {
            // Has to be the same formula as in the threads, since it maps the k-th result back to
            // the list it was made from.
            const std::size_t i = (k * 7 + static_cast<std::size_t>(t) * 3) % lists.size();
            const TermSnapper::Result& got = results[static_cast<std::size_t>(t)][k];
            EXPECT_EQ(got.text, serial[i].text);
            EXPECT_EQ(got.snapped, serial[i].snapped);
        }
    }
}

}  // namespace
}  // namespace varn
