#include <algorithm>

#include "GraphemeText.h"
#include "NoteCondenserSteps.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

// Cutting a claim into clauses and tokens, and compressing and reducing one clause.

namespace varn::condenser {

namespace {

// Characters two words must share at the start to match as the same word.
constexpr std::size_t kMatchPrefixLength = 5;
// How far after a verb a word of its drop set is looked for.
constexpr std::size_t kVerbDropReach = 2;
// How far after a function word the noun it introduces is looked for.
constexpr std::size_t kNounReach = 3;

// A lower-case or upper-case letter first.
bool startsWithLetter(std::string_view word) {
    return startsLowercase(word) || startsWithUppercaseLetter(word);
}

// Token i when it exists, else the empty text.
const std::string& tokenAt(const std::vector<std::string>& tokens, std::size_t i) {
    static const std::string empty;
    return i < tokens.size() ? tokens[i] : empty;
}

std::vector<std::string> levelOne(std::vector<std::string> tokens) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string lowered = lower(tokens[i]);
        if ((lowered == "von" || lowered == "bei") && i + 1 < tokens.size() &&
            startsWithNumber(tokens[i + 1])) {
            continue;
        }
        out.push_back(std::move(tokens[i]));
    }
    if (out.empty() || !leadingPrepositions().contains(lower(out.front())) ||
        !anyStartsWithNumber(out)) {
        return out;
    }
    std::optional<std::size_t> noun;
    for (std::size_t n = 1; n < out.size(); ++n) {
        if (isNounLike(out[n])) {
            noun = n;
            break;
        }
    }
    if (!noun || *noun + 1 >= out.size()) return out;
    for (std::size_t i = 0; i <= *noun; ++i) {
        if (startsWithNumber(out[i])) return out;
    }
    if (startsWithNumber(out[*noun + 1])) return out;
    std::vector<std::string> moved(out.begin() + static_cast<std::ptrdiff_t>(*noun) + 1, out.end());
    moved.push_back(lower(out.front()));
    moved.insert(moved.end(), out.begin() + 1,
                 out.begin() + static_cast<std::ptrdiff_t>(*noun) + 1);
    return moved;
}

std::vector<std::string> levelThree(const std::vector<std::string>& tokens,
                                    const std::vector<std::string>& kw) {
    const WordSet& function = functionWords();
    std::vector<std::string> out;
    std::size_t c = 0;
    while (c < tokens.size()) {
        if (function.contains(lower(tokens[c]))) {
            std::optional<std::size_t> noun;
            for (std::size_t i = c + 1; i <= c + kNounReach && i < tokens.size(); ++i) {
                if (startsWithUppercaseLetter(tokens[i])) {
                    noun = i;
                    break;
                }
            }
            if (noun && matchesWord(tokens[*noun], kw)) {
                bool number = false;
                for (std::size_t i = c; i <= *noun; ++i)
                    number = number || startsWithNumber(tokens[i]);
                if (!number && !startsWithNumber(tokenAt(tokens, *noun + 1))) {
                    c = *noun + 1;
                    continue;
                }
            }
            out.push_back(tokens[c]);
        } else if (!(c == 0 && isNounLike(tokens[c]) && matchesWord(tokens[c], kw))) {
            out.push_back(tokens[c]);
        }
        ++c;
    }
    if (std::any_of(out.begin(), out.end(),
                    [](const std::string& t) { return startsWithLetter(t); }))
        return out;
    return tokens;
}

std::vector<std::string> levelFour(const std::vector<std::string>& tokens,
                                   const std::vector<std::string>& kw) {
    if (!anyStartsWithNumber(tokens)) return {};
    const WordSet& function = functionWords();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const std::string lowered = lower(token);
        const std::string& before = i > 0 ? tokens[i - 1] : tokenAt(tokens, tokens.size());
        const std::string& after = tokenAt(tokens, i + 1);
        const bool keep = startsWithNumber(token) || contains(skeletonWords(), lowered) ||
                          (startsWithUppercaseLetter(token) &&
                           (startsWithNumber(before) || lower(before) == "je")) ||
                          (qualifiers().contains(lowered) && startsWithNumber(after)) ||
                          (function.contains(lowered) && startsWithUppercaseLetter(after) &&
                           !matchesWord(after, kw)) ||
                          (startsWithUppercaseLetter(token) && !matchesWord(token, kw) &&
                           function.contains(lower(before)));
        if (keep) out.push_back(token);
    }
    const bool stands = std::any_of(out.begin(), out.end(), [](const std::string& t) {
        return startsWithUppercaseLetter(t) || t == "€" || t == "%";
    });
    return stands ? out : std::vector<std::string>{};
}

}  // namespace

std::string lower(std::string_view word) {
    return text::nfc(text::lowercased(word));
}

// The starts below read the first scalar's general category: Ll, Lu/Lt, a numeric type.
bool startsLowercase(std::string_view word) {
    return text::isLowercaseLetter(text::firstScalar(word));
}

bool startsWithUppercaseLetter(std::string_view word) {
    return text::isUppercaseLetter(text::firstScalar(word));
}

bool startsWithNumber(std::string_view word) {
    return text::hasNumericType(text::firstScalar(word));
}

bool contains(const WordList& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool inAny(const std::string& word, std::initializer_list<const WordSet*> sets) {
    return std::any_of(sets.begin(), sets.end(),
                       [&](const WordSet* set) { return set->contains(word); });
}

std::vector<std::string> clauses(std::string_view text) {
    const UTF16Text units(text);
    std::vector<std::string> out;
    const auto add = [&](std::size_t from, std::size_t to) {
        std::string piece(text::trimBlanks(units.utf8({from, to - from})));
        if (!piece.empty()) out.push_back(std::move(piece));
    };
    std::size_t current = 0;
    for (const auto& match : clausePattern().matches(units)) {
        add(current, std::max(current, match.range.location));
        current = std::max(current, match.range.end());
    }
    add(current, std::max(current, units.length()));
    return out;
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    // Ill-formed input reads as U+FFFD in the tokens.
    const std::string repaired = text::repairUTF8(text);
    for (const auto piece : text::whitespaceWords(repaired)) {
        if (auto token = cleanToken(piece)) out.push_back(std::move(*token));
    }
    return out;
}

std::optional<std::string> cleanToken(std::string_view piece) {
    static constexpr std::u32string_view kLeading = U"\u201E\u201C\"'(";
    static constexpr std::u32string_view kTrailing = U"\u201C\"')!?,;:";
    const GraphemeText characters(piece);
    std::size_t first = 0;
    std::size_t last = characters.size();
    const auto isSingle = [&](std::size_t index, std::u32string_view set) {
        const std::string_view character = characters.at(index);
        const std::u32string scalars = text::toScalars(character);
        return scalars.size() == 1 && set.find(scalars.front()) != std::u32string_view::npos;
    };
    while (first < last && isSingle(first, kLeading))
        ++first;
    while (last > first && isSingle(last - 1, kTrailing))
        --last;
    if (last > first && characters.at(last - 1) == ".") {
        bool ordinal = last - first > 1;
        for (std::size_t i = first; ordinal && i + 1 < last; ++i)
            ordinal = characters.isNumber(i);
        if (!ordinal) --last;
    }
    if (last <= first) return std::nullopt;
    return std::string(characters.slice(first, last));
}

namespace {

// What compress works on: the clause's words (rewritten in place), their lower-case forms,
// which of them stay, and the words that stand for a verb at the front or the end.
struct ClauseWork {
    std::vector<std::string> words;
    std::vector<std::string> lowered;
    std::vector<bool> keep;
    std::vector<std::string> front;
    std::vector<std::string> end;
    bool verbFound = false;

    explicit ClauseWork(std::vector<std::string> clauseWords)
        : words(std::move(clauseWords)), keep(words.size(), true) {
        lowered.reserve(words.size());
        for (const auto& word : words)
            lowered.push_back(lower(word));
    }
    std::size_t size() const { return words.size(); }
};

// The stock phrases ("es geht um", "wie gesagt") go wherever they stand.
void dropStockPhrases(ClauseWork& w) {
    const std::size_t n = w.size();
    for (const auto& phrase : dropPhrases()) {
        for (std::size_t start = 0; start + phrase.size() <= n; ++start) {
            if (std::equal(phrase.begin(), phrase.end(),
                           w.lowered.begin() + static_cast<std::ptrdiff_t>(start))) {
                for (std::size_t i = start; i < start + phrase.size(); ++i)
                    w.keep[i] = false;
            }
        }
    }
}

// An article before an inflected adjective and its noun ("die neue Halle") stays.
bool articleBeforeAdjective(const ClauseWork& w, std::size_t j) {
    if (!articles().contains(w.lowered[j]) || j + 2 >= w.size()) return false;
    const std::string& next = w.words[j + 1];
    return startsLowercase(next) && (text::endsWith(next, "en") || text::endsWith(next, "e")) &&
           startsWithUppercaseLetter(w.words[j + 2]) && !functionWords().contains(w.lowered[j + 1]);
}

// "pro" -> "je", a currency or percent word after a number -> "€" / "%", "vielleicht" ->
// "evtl.".
void rewriteWord(ClauseWork& w, std::size_t j) {
    const std::string& word = w.lowered[j];
    const bool afterNumber = j > 0 && startsWithNumber(w.lowered[j - 1]);
    if (word == "pro") {
        w.words[j] = "je";
    } else if ((word == "euro" || word == "eur") && afterNumber) {
        w.words[j] = "€";
    } else if (word == "prozent" && afterNumber) {
        w.words[j] = "%";
    } else if (word == "vielleicht" || word == "eventuell") {
        w.words[j] = "evtl.";
    }
}

// Fillers, articles, possessives, pronouns and auxiliaries go (an auxiliary of wanting or
// needing sets the intent), and the decision participles when asked; some words are rewritten.
void markWords(ClauseWork& w, DecisionWords decisionWords, Compressed& out) {
    for (std::size_t j = 0; j < w.size(); ++j) {
        const std::string& word = w.lowered[j];
        if (inAny(word, {&fillerWords(), &articles(), &possessives(), &pronouns()}))
            w.keep[j] = false;
        if (articleBeforeAdjective(w, j)) w.keep[j] = true;
        if (auxiliaries().contains(word)) {
            w.keep[j] = false;
            if (wantVerbs().contains(word)) {
                out.intent = Intent::plan;
            } else if (mustVerbs().contains(word)) {
                out.intent = Intent::need;
            }
        }
        if (decisionWords == DecisionWords::drop && decisionParticiples().contains(word))
            w.keep[j] = false;
        rewriteWord(w, j);
    }
}

// The word at `i` beside the self pronoun at `k`: true when it settles the pronoun (an
// auxiliary; an opinion verb after "ich", which goes; a verb of the table, which goes with the
// word of its drop set and leaves its note word).
bool settlesPronoun(ClauseWork& w, std::size_t k, std::size_t i) {
    if (auxiliaries().contains(w.lowered[i])) return true;
    if (w.lowered[k] == "ich" && i == k + 1 && opinionVerbs().contains(w.lowered[i])) {
        w.keep[i] = false;
        return true;
    }
    const auto verb = verbs().find(w.lowered[i]);
    if (verb == verbs().end()) return false;
    w.keep[i] = false;
    for (std::size_t d = i + 1; d <= i + kVerbDropReach && d < w.size(); ++d) {
        if (verb->second.drop.contains(w.lowered[d])) {
            w.keep[d] = false;
            break;
        }
    }
    if (verb->second.word) (verb->second.atEnd ? w.end : w.front).push_back(*verb->second.word);
    w.verbFound = true;
    return true;
}

// Each "ich" or "wir" is settled by the word after it, else the one before; an unsettled one
// next to a kept content word makes the clause unsafe.
void resolveSelfPronouns(ClauseWork& w, Compressed& out) {
    const std::size_t n = w.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (!selfPronouns().contains(w.lowered[k])) continue;
        bool done = false;
        for (const std::size_t i : {k + 1, k - 1}) {
            if (i >= n) continue;  // k - 1 wraps around for k == 0
            done = settlesPronoun(w, k, i);
            if (done) break;
        }
        if (done) continue;
        if (k + 1 < n && w.keep[k + 1] && isContentWord(w.words[k + 1])) {
            out.unsafe = true;
        } else if (k > 0 && w.keep[k - 1] && isContentWord(w.words[k - 1])) {
            out.unsafe = true;
        }
    }
}

// After a rewritten verb, its separable prefix ("an", "zurück") at the end of the clause goes.
void dropSeparablePrefix(ClauseWork& w) {
    for (std::size_t i = w.size(); i-- > 0;) {
        if (!w.keep[i]) continue;
        if (separablePrefixes().contains(w.lowered[i])) w.keep[i] = false;
        break;
    }
}

// The front words, the kept words and the end words; a plan ends in "geplant", without a
// trailing infinitive.
void assemble(ClauseWork& w, Compressed& out) {
    out.tokens = std::move(w.front);
    for (std::size_t i = 0; i < w.size(); ++i)
        if (w.keep[i]) out.tokens.push_back(std::move(w.words[i]));
    if (out.intent == Intent::plan) {
        if (!out.tokens.empty()) {
            const std::string& last = out.tokens.back();
            if (startsLowercase(last) && text::endsWith(last, "en") && isContentWord(last))
                out.tokens.pop_back();
        }
        if (!contains(w.end, "geplant")) w.end.push_back("geplant");
    }
    out.tokens.insert(out.tokens.end(), w.end.begin(), w.end.end());
}

}  // namespace

Compressed compress(std::string_view clause, DecisionWords decisionWords) {
    ClauseWork work(tokens(clause));
    Compressed out;
    if (work.size() == 0) return out;
    dropStockPhrases(work);
    markWords(work, decisionWords, out);
    resolveSelfPronouns(work, out);
    if (work.verbFound) dropSeparablePrefix(work);
    assemble(work, out);
    return out;
}

Compressed reduce(const Compressed& part, int level, std::string_view evidence) {
    Compressed out = part;
    if (level < 1) return out;
    out.tokens = levelOne(std::move(out.tokens));
    if (level < 2) return out;
    std::erase_if(out.tokens, [](const std::string& token) {
        return planParticiples().contains(lower(token));
    });
    if (level < 3) return out;
    const auto kw = keywords(evidence);
    if (!kw.empty()) out.tokens = levelThree(out.tokens, kw);
    if (level < 4) return out;
    out.tokens = levelFour(out.tokens, kw);
    return out;
}

bool isContentWord(std::string_view word) {
    if (word.empty() || !startsLowercase(word)) return false;
    const GraphemeText characters(word);
    for (std::size_t i = 0; i < characters.size(); ++i)
        if (!characters.isLetter(i)) return false;
    const std::string asWritten(word);
    return !inAny(asWritten,
                  {&functionWords(), &auxiliaries(), &articles(), &pronouns(), &fillerWords()});
}

bool isNounLike(std::string_view word) {
    if (word.empty() || !startsWithUppercaseLetter(word)) return false;
    const GraphemeText characters(word);
    return !characters.isNumber(characters.size() - 1);
}

bool matchesWord(std::string_view word, const std::vector<std::string>& list) {
    const std::string lowered = lower(word);
    const std::size_t length = text::graphemeCount(lowered);
    for (const auto& entry : list) {
        if (entry == lowered) return true;
        if (length >= kMatchPrefixLength && text::graphemeCount(entry) >= kMatchPrefixLength &&
            commonPrefixLength(lowered, entry) >= kMatchPrefixLength) {
            return true;
        }
    }
    return false;
}

bool anyStartsWithNumber(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return startsWithNumber(word); });
}

std::vector<std::string> unique(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (!contains(out, line)) out.push_back(line);
    return out;
}

}  // namespace varn::condenser
