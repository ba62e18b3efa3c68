// Term snapping: an exact pass where only capitals, spacing and hyphens change, then a fuzzy
// pass over misheard words that come close to a term in letters and in sound.
#include "varn/dictation/TermSnapper.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <unordered_map>

#include "varn/core/SequenceMatcher.h"
#include "varn/platform/Text.h"
#include "varn/platform/TextKit.h"

namespace varn {

namespace {

using Scalars = TermSnapper::Scalars;
using Atom = TermSnapper::Atom;
using Term = TermSnapper::Term;
using TermRef = TermSnapper::TermRef;
using Index = TermSnapper::Index;

// Fuzzy terms have keys of five scalars or more, and fuzzyScore's length test turns a three-scalar
// group away even from those (4 × 3 = 12 is below 3 × 5 = 15), so skipping shorter groups loses
// nothing.
constexpr std::size_t kShortestFuzzyKey = 4;
constexpr std::size_t kBucketPrefix = 4;
// Least sound ratio for a group that starts with a capital: one wrong scalar in eight gives 14/16
// = 0.875 and passes, one in seven gives 12/14 = 0.857 and fails.
constexpr double kCapitalThreshold = 0.86;
// A group that starts in lower case has to sound closer: one wrong scalar in fifteen passes (28/30
// = 0.933), one in fourteen does not (26/28 = 0.929).
constexpr double kLowerCaseThreshold = 0.93;
constexpr double kLetterRatio = 0.72;
constexpr double kPartRatio = 0.8;
// Atoms or parts of up to this many scalars must have an equal sound key; kPartRatio is asked only
// when both are longer.
constexpr std::size_t kLongPart = 4;

double scalarRatio(std::u32string_view a, std::u32string_view b) {
    return SequenceMatcher<char32_t>::scalarRatio(a, b);
}

// Scalars counted in a few buckets: the bucket-wise smaller counts of two keys add up to at
// least the scalars they share, and the matcher pairs no more than those. So a ratio bound
// from these counts can turn a term away before the full matcher runs, and it never turns away
// one the matcher would let through.
class ScalarCounts {
public:
    explicit ScalarCounts(std::u32string_view key)
        : size_(key.size()), counted_(key.size() <= kMaxCounted) {
        // Counting 256 equal scalars would wrap their eight-bit bucket to 0 and make the bound too
        // low, so such keys keep counted_ false.
        if (!counted_) return;
        for (char32_t c : key)
            ++counts_[static_cast<std::size_t>(c) % kBuckets];
    }

    // At least the matcher's ratio of the two keys.
    double ratioBound(const ScalarCounts& other) const {
        if (!counted_ || !other.counted_) return 1.0;
        std::size_t shared = 0;
        // Different scalars may share a bucket, as "1" (49) and "q" (113) do in bucket 17. That
        // can lift the bound above the true ratio but not push it below.
        for (std::size_t b = 0; b < kBuckets; ++b)
            shared += std::min(counts_[b], other.counts_[b]);
        const std::size_t total = size_ + other.size_;
        // Two empty keys count as equal, which also avoids dividing 0 by 0.
        return total == 0 ? 1.0 : 2.0 * static_cast<double>(shared) / static_cast<double>(total);
    }

private:
    static constexpr std::size_t kBuckets = 32;
    // A bucket counts up to 255; longer keys are not counted and never turned away.
    static constexpr std::size_t kMaxCounted = 255;
    std::size_t size_;
    bool counted_;
    std::array<std::uint8_t, kBuckets> counts_{};
};

struct TokenRange {
    std::size_t lower;
    std::size_t upper;
};

// Maximal alphanumeric runs, except that letters and digits followed by groups of "." and
// digits are one token with their dots ("R2.1.0", "3.14", "iOS17.2").
std::vector<TokenRange> tokenRanges(std::u32string_view s) {
    std::vector<TokenRange> tokens;
    const std::size_t n = s.size();
    std::size_t p = 0;
    while (p < n) {
        std::size_t q = p;
        // Looks ahead from p for letters, then digits. In "R2.1.0" q passes "R" and "2", then ".1"
        // and ".0", which gives one token [0, 6).
        while (q < n && TextKit::isLetterish(s[q]))
            ++q;
        const std::size_t digitStart = q;
        while (q < n && TextKit::isDecimal(s[q]))
            ++q;
        if (q > digitStart) {
            bool extended = false;
            // A dot is taken only with a digit behind it, so the full stop after "3.14" at the end
            // of a sentence stays outside the token.
            while (q + 1 < n && s[q] == U'.' && TextKit::isDecimal(s[q + 1])) {
                ++q;
                while (q < n && TextKit::isDecimal(s[q]))
                    ++q;
                extended = true;
            }
            if (extended) {
                tokens.push_back({p, q});
                // Scanning resumes right behind the last digit, so "2.1rc" yields "2.1" and "rc"
                // with an empty gap, which markGaps does not join.
                p = q;
                continue;
            }
        }
        if (!TextKit::isAlnum(s[p])) {
            ++p;
            continue;
        }
        std::size_t end = p;
        while (end < n && TextKit::isAlnum(s[end]))
            ++end;
        tokens.push_back({p, end});
        p = end;
    }
    return tokens;
}

// Words inside file names, paths, identifiers and command-line options stay as they are.
bool isEmbedded(std::u32string_view s, std::size_t lower, std::size_t upper) {
    if (lower > 0) {
        const char32_t before = s[lower - 1];
        if (std::u32string_view(U"./\\@_~#$=").find(before) != std::u32string_view::npos) {
            return true;
        }
        // An option ("-kubernetes"), not a hyphen between two words.
        if (before == U'-' && (lower == 1 || !TextKit::isAlnum(s[lower - 2]))) return true;
    }
    if (upper >= s.size()) return false;
    const char32_t after = s[upper];
    const bool more = upper + 1 < s.size();
    // In "config.yaml" the word "config" counts as embedded; before the full stop of a sentence it
    // does not, because no alphanumeric follows the dot.
    if (after == U'.' && more && TextKit::isAlnum(s[upper + 1])) return true;
    if (std::u32string_view(U"/\\@_").find(after) != std::u32string_view::npos && more &&
        !TextKit::isSpace(s[upper + 1])) {
        return true;
    }
    return false;
}

// The atoms of one text with what both passes ask of them again and again.
class Words {
public:
    explicit Words(std::string_view input) : scalars_(text::toScalars(input)) {
        for (const TokenRange& r : tokenRanges(scalars_)) {
            const std::u32string_view token =
                std::u32string_view(scalars_).substr(r.lower, r.upper - r.lower);
            Atom atom;
            atom.lower = r.lower;
            atom.upper = r.upper;
            atom.low = TextKit::casefold(text::fromScalars(token));
            atom.lowScalars = text::toScalars(atom.low);
            for (char32_t c : atom.lowScalars) {
                // Dropping the dots turns "R2.1.0" into "r210". Term builds its key by the same
                // steps, folding first and filtering after, and the two must stay alike or lookups
                // miss.
                if (TextKit::isAlnum(c)) atom.key.push_back(c);
            }
            // Kept beside the key because the key alone cannot tell "R2.10" from "R21.0": both are
            // "r210".
            atom.digits = TextKit::digitRuns(token);
            atom.upperStart = TextKit::startsUpper(token);
            // The stop-word sets and ownWords are searched by exact string, so the word is
            // composed first; a decomposed "für" would otherwise miss its entry.
            composedLow_.push_back(text::nfc(atom.low));
            stop_.push_back(TermSnapper::stopWords().count(composedLow_.back()) != 0);
            extendedStop_.push_back(TermSnapper::extendedStopWords().count(composedLow_.back()) !=
                                    0);
            atoms_.push_back(std::move(atom));
        }
        // The order matters: markDone writes into done_, so it is sized first, and
        // blockSpelledLetters reads the joins that markGaps sets.
        done_.assign(atoms_.size(), false);
        markGaps();
        blockSpelledLetters();
    }

    const std::u32string& scalars() const { return scalars_; }
    const std::vector<Atom>& atoms() const { return atoms_; }
    std::size_t size() const { return atoms_.size(); }
    bool isStop(std::size_t i) const { return stop_[i]; }
    bool isExtendedStop(std::size_t i) const { return extendedStop_[i]; }
    bool inOwnWords(std::size_t i, const Term& t) const {
        return t.ownWords.count(composedLow_[i]) != 0;
    }
    bool hyphenAfter(std::size_t i) const { return hyphen_[i]; }

    bool isDone(std::size_t i) const { return done_[i]; }
    // Settles the atoms [first, end). Both passes share these marks: a settled atom ends any group
    // that reaches it.
    void markDone(std::size_t first, std::size_t end) {
        std::fill(done_.begin() + static_cast<std::ptrdiff_t>(first),
                  done_.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
    bool anyDone(std::size_t first, std::size_t end) const {
        return std::any_of(done_.begin() + static_cast<std::ptrdiff_t>(first),
                           done_.begin() + static_cast<std::ptrdiff_t>(end),
                           [](bool d) { return d; });
    }

    // The end atoms of the groups that start at `first`: up to `window` atoms, none done, each
    // joined to the one before it.
    std::vector<std::size_t> groupEnds(std::size_t first, std::size_t window) const {
        std::vector<std::size_t> ends;
        // Ends come out shortest group first. For "open ai, tool" from atom 0 with a window of 3
        // they are 1 and 2, as the comma breaks the join to "tool".
        for (std::size_t last = first; last < atoms_.size() && last - first < window; ++last) {
            if (done_[last] || (last > first && !joinable_[last - 1])) break;
            ends.push_back(last + 1);
        }
        return ends;
    }

    std::size_t sliceLower(std::size_t first) const { return atoms_[first].lower; }
    std::size_t sliceUpper(std::size_t end) const { return atoms_[end - 1].upper; }
    std::u32string_view slice(std::size_t first, std::size_t end) const {
        return std::u32string_view(scalars_).substr(sliceLower(first),
                                                    sliceUpper(end) - sliceLower(first));
    }
    bool embedded(std::size_t first, std::size_t end) const {
        return isEmbedded(scalars_, sliceLower(first), sliceUpper(end));
    }

    // A term with a space would otherwise snap half of a hyphenated compound ("Open-AI-Tool").
    bool compoundGuard(std::size_t first, std::size_t end, const Term& t) const {
        if (end - first < 2 || t.termScalars.find(U' ') == Scalars::npos) return false;
        bool innerHyphen = false;
        for (std::size_t j = first; j + 1 < end; ++j)
            innerHyphen = innerHyphen || hyphen_[j];
        if (!innerHyphen) return false;
        const std::size_t lower = sliceLower(first);
        const std::size_t upper = sliceUpper(end);
        // For the term "Open AI" in "Open-AI-Tool" the group "Open-AI" has an inner hyphen and
        // another at its right edge, so it is guarded. In "Open AI-Tool" the gap inside is a
        // blank, and the function has already returned false.
        return (lower > 0 && scalars_[lower - 1] == U'-') ||
               (upper < scalars_.size() && scalars_[upper] == U'-');
    }

    // Keys are joined without their gaps, so "open ai", "Open-AI" and "openai" all look up
    // "openai".
    Scalars groupKey(std::size_t first, std::size_t end) const {
        Scalars key;
        for (std::size_t i = first; i < end; ++i)
            key += atoms_[i].key;
        return key;
    }
    std::vector<std::string> groupDigits(std::size_t first, std::size_t end) const {
        std::vector<std::string> digits;
        for (std::size_t i = first; i < end; ++i) {
            digits.insert(digits.end(), atoms_[i].digits.begin(), atoms_[i].digits.end());
        }
        return digits;
    }

private:
    // Neighbours join across blanks (space, tab, no-break space) or exactly one hyphen; never
    // across nothing, a line break or other punctuation.
    void markGaps() {
        joinable_.assign(atoms_.size(), false);
        hyphen_.assign(atoms_.size(), false);
        for (std::size_t j = 0; j + 1 < atoms_.size(); ++j) {
            const std::u32string_view gap = std::u32string_view(scalars_).substr(
                atoms_[j].upper, atoms_[j + 1].lower - atoms_[j].upper);
            hyphen_[j] = gap == U"-";
            // all_of is true for an empty gap, hence the separate test. A hyphen with blanks
            // around it (" - ") fits neither form and keeps the words apart.
            joinable_[j] =
                hyphen_[j] || (!gap.empty() && std::all_of(gap.begin(), gap.end(), [](char32_t c) {
                    return c == U' ' || c == U'\t' || c == U'\u00A0';
                }));
        }
    }

    // Three or more joined single letters ("A B C", "x-y-z") are spelled out: never snapped.
    void blockSpelledLetters() {
        constexpr std::size_t kSpelledRun = 3;
        std::size_t runStart = 0;
        std::size_t runLength = 0;
        auto endRun = [&] {
            if (runLength >= kSpelledRun) markDone(runStart, runStart + runLength);
            runLength = 0;
        };
        for (std::size_t j = 0; j < atoms_.size(); ++j) {
            const Atom& atom = atoms_[j];
            if (atom.upper - atom.lower != 1 || !TextKit::isAlpha(scalars_[atom.lower])) {
                endRun();
                continue;
            }
            if (runLength == 0) runStart = j;
            ++runLength;
            // The letter is counted before its gap is looked at: "A B, C D" makes two runs of two,
            // and neither is long enough to be blocked.
            if (!joinable_[j]) endRun();
        }
        endRun();
    }

    std::u32string scalars_;
    std::vector<Atom> atoms_;
    std::vector<std::string> composedLow_;
    std::vector<bool> stop_;
    std::vector<bool> extendedStop_;
    std::vector<bool> joinable_;  // per atom: joined to the next one
    std::vector<bool> hyphen_;    // per atom: the gap to the next one is exactly "-"
    std::vector<bool> done_;
};

// Decides whether a group whose key equals the term's may take its spelling. A single word needs a
// term with casing set that is no label, and must not be an extended stop word. A longer group
// needs a distinctive term and at least one atom that is no stop word.
bool acceptsExact(const Words& words, std::size_t first, std::size_t end, const Term& t) {
    if (end - first == 1) return t.casing && !t.label && !words.isExtendedStop(first);
    if (!t.distinctive) return false;
    bool content = false;
    for (std::size_t i = first; i < end; ++i) {
        if (!words.isStop(i)) {
            content = true;
            continue;
        }
        // A stop word passes when it is one of the term's own words or a hyphen ties it to the
        // group. With the term "WebUp", "web-up" is accepted and "web up" is not: "up" is a stop
        // word, and a one-word term has no ownWords.
        const bool hyphenated =
            (i > first && words.hyphenAfter(i - 1)) || (i + 1 < end && words.hyphenAfter(i));
        if (!words.inOwnWords(i, t) && !hyphenated) return false;
    }
    return content;
}

struct Replacement {
    std::size_t lower;
    std::size_t upper;
    TermRef term;
};

// Marks what it consumes; returns a replacement when the slice is not the term already.
void exactPass(Words& words, const Index& index, std::vector<Replacement>& out) {
    for (std::size_t first = 0; first < words.size(); ++first) {
        if (words.isDone(first)) continue;
        const std::vector<std::size_t> ends = words.groupEnds(first, index.window);
        // Longest group first, so that "Open AI Tool" is tried before "Open AI" can claim its
        // first two words.
        for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
            const std::size_t end = *e;
            const Scalars key = words.groupKey(first, end);
            if (index.keyLengths.count(key.size()) == 0) continue;
            const auto hit = index.exact.find(key);
            if (hit == index.exact.end()) continue;
            const Term& t = *hit->second;
            // Already spelled like the term: the words are settled without a replacement, which
            // also keeps the fuzzy pass from turning them into another term.
            if (words.slice(first, end) == t.termScalars) {
                words.markDone(first, end);
                break;
            }
            // Failing here does not end the search; the next shorter group from the same word is
            // tried.
            if (words.groupDigits(first, end) != t.digits || words.embedded(first, end)) continue;
            if (!acceptsExact(words, first, end, t)) {
                if (end - first == 1) {
                    // The word is the term's key but must keep its own spelling.
                    words.markDone(first, end);
                    break;
                }
                continue;
            }
            if (words.compoundGuard(first, end, t)) continue;
            words.markDone(first, end);
            out.push_back({words.sliceLower(first), words.sliceUpper(end), hit->second});
            break;
        }
    }
}

struct Candidate {
    double score;
    std::size_t count;
    std::size_t first;
    std::size_t end;
    TermRef term;
};

bool partMatches(const Scalars& atomLow, const Scalars& part) {
    auto& cache = TermSnapper::PhonCache::shared();
    // These pointers must outlive the references bound to their keys below, because another thread
    // may clear the cache in the meantime.
    const auto atomKeys = cache.keys(atomLow);
    const auto partKeys = cache.keys(part);
    const auto& [a1, a2] = *atomKeys;
    const auto& [b1, b2] = *partKeys;
    if (a1 == b1 || a2 == b2) return true;
    if (atomLow.size() <= kLongPart || part.size() <= kLongPart) return false;
    // Equal keys have returned above, so what passes here is two non-empty keys with the same
    // first sound.
    if (a1.empty() != b1.empty() || (!a1.empty() && a1.front() != b1.front())) return false;
    return std::max(scalarRatio(a1, b1), scalarRatio(a2, b2)) >= kPartRatio;
}

// A near miss in letters and in sound, or nothing.
std::optional<double> fuzzyScore(const Words& words, std::size_t first, std::size_t end,
                                 const Scalars& key, const std::vector<std::string>& digits,
                                 const TermSnapper::PhonCache::Keys& phon,
                                 const ScalarCounts& keyCounts, const Term& t,
                                 const ScalarCounts& termCounts) {
    // |key| / |t.key| within [0.75, 1.35], in whole numbers.
    if (4 * key.size() < 3 * t.key.size() || 20 * key.size() > 27 * t.key.size()) {
        // For a term key of 8 scalars the group may have 6 (24 against 24) to 10 (200 against
        // 216); 11 gives 220 and is too long.
        return std::nullopt;
    }
    // Numbers get no tolerance: the digit lists must be equal however close the letters are.
    if (digits != t.digits) return std::nullopt;
    double threshold = kCapitalThreshold;
    const std::vector<Atom>& atoms = words.atoms();
    if (end - first == 1) {
        if (!atoms[first].upperStart || words.isExtendedStop(first)) return std::nullopt;
    } else {
        for (std::size_t i = first; i < end; ++i) {
            // Stricter than the exact pass: a hyphen does not excuse a stop word here, only the
            // term's own words do.
            if (words.isStop(i) && !words.inOwnWords(i, t)) return std::nullopt;
        }
        if (!atoms[first].upperStart) {
            if (!t.distinctive) return std::nullopt;
            threshold = kLowerCaseThreshold;
        }
    }
    const auto& [p1, p2] = phon;
    const Scalars& t1 = t.phonKey.first;
    if (p1.empty() != t1.empty() || (!p1.empty() && p1.front() != t1.front())) {
        return std::nullopt;
    }
    // The bound is never below the true ratio, so this saves the full matcher without changing a
    // result.
    if (keyCounts.ratioBound(termCounts) < kLetterRatio) return std::nullopt;
    // Sounding alike is not enough. "Open eye" and "Open AI" both sound as "openei", but "openeye"
    // and "openai" share four letters, 8/13 = 0.62, and the bound above already turns that away.
    const double e = scalarRatio(key, t.key);
    if (e < kLetterRatio) return std::nullopt;
    // The better of the plain keys and those with the "er" ending turned into "a" counts.
    const double f = std::max(scalarRatio(p1, t1), scalarRatio(p2, t.phonKey.second));
    if (f < threshold) return std::nullopt;
    if (p1 != t1) {
        // Sounding different, a word that merely extends or shortens the term is another word.
        if (key.find(t.key) != Scalars::npos || t.key.find(key) != Scalars::npos) {
            // "Parsers" against the term "Parser" reaches 12/13 in letters and in sound, yet it
            // contains the term's key and so keeps its spelling.
            return std::nullopt;
        }
        const std::size_t m = std::min(key.size(), t.key.size());
        std::size_t same = 0;
        while (same < m && key[same] == t.key[same])
            ++same;
        // Turned away when at most two scalars of the shorter key lie behind the common start:
        // with m = 9, a common start of 7 or more means the words differ just in their ending.
        if (same + 2 >= m) return std::nullopt;
    }
    const std::size_t count = end - first;
    // Words and parts are compared one by one only when there are equally many; otherwise the
    // ratios of the whole keys decide.
    if (count > 1 && count == t.parts.size()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!partMatches(atoms[first + i].lowScalars, t.parts[i])) return std::nullopt;
        }
    }
    // "Open EI" for the term "Open AI" gives e = 10/12 and f = 1, a score of about 1.83 out of at
    // most 2.
    return e + f;
}

void fuzzyPass(Words& words, const Index& index, std::vector<Replacement>& out) {
    auto& phonCache = TermSnapper::PhonCache::shared();
    // The scalar counts of the terms of each bucket a word group reaches, made once per call.
    std::unordered_map<const std::vector<TermRef>*, std::vector<ScalarCounts>> counted;
    const auto countsOf =
        [&](const std::vector<TermRef>& terms) -> const std::vector<ScalarCounts>& {
        // Keyed by the bucket's address, which stays put because the index is constant during the
        // call. References to the map's values survive later insertions, so the returned one
        // remains valid.
        const auto [at, added] = counted.try_emplace(&terms);
        if (added) {
            at->second.reserve(terms.size());
            for (const TermRef& t : terms)
                at->second.emplace_back(t->key);
        }
        return at->second;
    };
    std::vector<Candidate> candidates;
    for (std::size_t first = 0; first < words.size(); ++first) {
        if (words.isDone(first)) continue;
        for (std::size_t end : words.groupEnds(first, index.window)) {
            const Scalars key = words.groupKey(first, end);
            if (key.size() < kShortestFuzzyKey) continue;
            if (end - first == 1) {
                if (!words.atoms()[first].upperStart || words.isExtendedStop(first)) continue;
            } else if (words.isStop(first) || words.isStop(end - 1)) {
                // A group that starts or ends with a stop word is skipped even if the term has
                // that word of its own; stop words inside the group are left to fuzzyScore.
                continue;
            }
            const auto prefixKeys =
                phonCache.keys(std::u32string_view(key).substr(0, kBucketPrefix));
            // prefixKeys owns the key referenced here and must stay in scope. The bucket is chosen
            // by first sound, just as Index files its terms, with an empty key under nullopt.
            const Scalars& bucketKey = prefixKeys->first;
            const auto bucket = index.fuzzy.find(
                bucketKey.empty() ? std::nullopt : std::optional<char32_t>(bucketKey.front()));
            if (bucket == index.fuzzy.end()) continue;
            if (words.embedded(first, end)) continue;
            const std::vector<std::string> digits = words.groupDigits(first, end);
            const TermSnapper::PhonCache::KeysRef phon = phonCache.keys(key);
            const ScalarCounts keyCounts(key);
            const std::vector<ScalarCounts>& termCounts = countsOf(bucket->second);
            for (std::size_t i = 0; i < bucket->second.size(); ++i) {
                const TermRef& t = bucket->second[i];
                const auto score =
                    fuzzyScore(words, first, end, key, digits, *phon, keyCounts, *t, termCounts[i]);
                if (!score || words.compoundGuard(first, end, *t)) continue;
                candidates.push_back({*score, end - first, first, end, t});
            }
        }
    }
    // Best score first; on equal scores the group with fewer words wins, then the earlier one,
    // then the term whose text sorts first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         if (a.score != b.score) return a.score > b.score;
                         return std::tie(a.count, a.first, a.end, a.term->termScalars) <
                                std::tie(b.count, b.first, b.end, b.term->termScalars);
                     });
    // Greedy choice: once a candidate is taken, those sharing an atom with it drop out. Because
    // choosing starts after all groups are scored, an early weak match cannot block a later,
    // better one.
    for (const Candidate& c : candidates) {
        if (words.anyDone(c.first, c.end)) continue;
        words.markDone(c.first, c.end);
        if (words.slice(c.first, c.end) != c.term->termScalars) {
            out.push_back({words.sliceLower(c.first), words.sliceUpper(c.end), c.term});
        }
    }
}

}  // namespace

// The exact pass runs first, and the atoms it settles are closed to the fuzzy pass; the edits of
// both are collected and applied together at the end. When there is nothing to change, the input
// comes back byte for byte with an empty list of snapped terms.
TermSnapper::Result TermSnapper::snap(std::string_view text, const std::vector<std::string>& terms,
                                      const std::vector<std::string>& screen) {
    Result unchanged{std::string(text), {}};
    if (text.empty() || terms.empty()) return unchanged;
    // Holding the pointer keeps the index alive even if the cache drops it during the call.
    const std::shared_ptr<const Index> index = IndexCache::shared().index(terms, screen);
    if (index->exact.empty()) return unchanged;
    Words words(text);
    if (words.size() == 0) return unchanged;

    std::vector<Replacement> replacements;
    exactPass(words, *index, replacements);
    if (!index->fuzzy.empty()) fuzzyPass(words, *index, replacements);
    if (replacements.empty()) return unchanged;

    // The fuzzy pass adds its edits in score order. Sorting by position lists the snapped terms in
    // text order and lets the loop below work from the back.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) {
                  return std::tie(a.lower, a.upper, a.term->termScalars) <
                         std::tie(b.lower, b.upper, b.term->termScalars);
              });
    Result result;
    for (const Replacement& r : replacements) {
        const bool seen =
            std::any_of(result.snapped.begin(), result.snapped.end(),
                        [&](const std::string& s) { return text::nfcEqual(s, r.term->term); });
        if (!seen) result.snapped.push_back(r.term->term);
    }
    std::u32string scalars = words.scalars();
    // From the back, so that a replacement of another length does not shift the offsets of those
    // still to come.
    for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
        scalars.replace(r->lower, r->upper - r->lower, r->term->termScalars);
    }
    result.text = text::fromScalars(scalars);
    return result;
}

}  // namespace varn
