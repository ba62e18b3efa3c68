#include <algorithm>
#include <set>

#include "GraphemeText.h"
#include "NoteCondenserSteps.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/NoteStyle.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

// The decision line ("Beschluss: … statt …") and the to-do line of a claim.

namespace varn::condenser {

using text::joined;

std::optional<std::string> decisionLine(std::string_view text) {
    const auto parts = clauses(text);
    std::optional<std::size_t> decision;
    for (std::size_t i = 0; i < parts.size() && !decision; ++i) {
        const std::string lowered = lower(parts[i]);
        for (const auto& keyword : NoteCondenser::decisionKeywords()) {
            if (lowered.find(keyword) != std::string::npos) {
                decision = i;
                break;
            }
        }
    }
    if (!decision) return std::nullopt;
    const auto decided = NumberGuard::quantities(parts[*decision]);
    if (decided.empty()) return std::nullopt;
    const NumberGuard::Quantity& chosen = decided.back();

    std::optional<std::string> earlier;
    for (std::size_t i = 0; i < parts.size() && !earlier; ++i) {
        if (i == *decision) continue;
        const std::string lowered = lower(parts[i]);
        const bool mentionsEarlier = std::any_of(
            earlierKeywords().begin(), earlierKeywords().end(),
            [&](const auto& keyword) { return lowered.find(keyword) != std::string::npos; });
        if (!mentionsEarlier) continue;
        for (const auto& quantity : NumberGuard::quantities(parts[i])) {
            if (quantity.value != chosen.value && quantity.unit == chosen.unit) {
                earlier = quantityText(quantity, parts[i]);
                break;
            }
        }
    }
    if (!earlier) return std::nullopt;
    const std::string core = joined(compress(parts[*decision], DecisionWords::drop).tokens);
    if (core.empty()) return std::nullopt;
    return "Beschluss: " + core + " statt " + *earlier;
}

std::string quantityText(const NumberGuard::Quantity& quantity, std::string_view text) {
    const GraphemeText raw(quantity.raw);
    std::size_t from = 0;
    while (from < raw.size() && !raw.isNumber(from))
        ++from;
    std::size_t to = from;
    while (to < raw.size() && (raw.isNumber(to) || raw.at(to) == "." || raw.at(to) == ","))
        ++to;
    std::string digits(raw.slice(from, to));
    while (!digits.empty() && (digits.back() == '.' || digits.back() == ','))
        digits.pop_back();

    if (quantity.unit == "EUR") return digits + " €";
    if (quantity.unit == "%") return digits + " %";
    const UTF16Text units(text);
    const std::size_t start =
        std::min(units.length(), quantity.location + text::utf16Length(digits));
    const std::string rest = lower(units.utf8({start, units.length() - start}));
    if (text::startsWith(rest, ". ")) {
        for (const auto& month : NumberGuard::monthNames()) {
            if (text::startsWith(std::string_view(rest).substr(2), month))
                return digits + ". " + capitalizedFirst(month);
        }
    }
    return quantity.unit ? quantity.raw : digits;
}

namespace {

// A word that carries a "bis" phrase on: lower case, or an ordinal number ("3."), but no
// weekday and not "morgen", which end it.
bool runsOnDue(const std::string& word, const std::string& lowered) {
    const bool runsOn =
        startsLowercase(word) || (startsWithNumber(word) && text::endsWith(word, "."));
    return runsOn && !contains(NumberGuard::weekdayNames(), lowered) && lowered != "morgen";
}

// The due phrase of a to-do: "bis" with the words it runs on to ("bis nächsten Freitag"),
// else "morgen" or "übermorgen", else "nächste" with the word after it. Adds the positions it
// takes to `removed`; absent when the clause names no due time.
std::optional<std::string> duePhrase(const std::vector<std::string>& words,
                                     const std::vector<std::string>& lowered,
                                     std::set<std::size_t>& removed) {
    const std::size_t n = words.size();
    const auto bis = std::find(lowered.begin(), lowered.end(), "bis");
    if (bis != lowered.end()) {
        const auto b = static_cast<std::size_t>(bis - lowered.begin());
        if (b + 1 < n) {
            std::size_t h = b + 1;
            while (h + 1 < n && runsOnDue(words[h], lowered[h]))
                ++h;
            std::vector<std::string> due(words.begin() + static_cast<std::ptrdiff_t>(b),
                                         words.begin() + static_cast<std::ptrdiff_t>(h) + 1);
            for (std::size_t i = b; i <= h; ++i)
                removed.insert(i);
            return joined(due);
        }
    }
    const auto tomorrow = std::find_if(lowered.begin(), lowered.end(), [](const auto& w) {
        return w == "morgen" || w == "übermorgen";
    });
    if (tomorrow != lowered.end()) {
        const auto t = static_cast<std::size_t>(tomorrow - lowered.begin());
        removed.insert(t);
        return words[t];
    }
    const auto next = std::find(lowered.begin(), lowered.end(), "nächste");
    if (next != lowered.end()) {
        const auto t = static_cast<std::size_t>(next - lowered.begin());
        if (t + 1 < n) {
            removed.insert(t);
            removed.insert(t + 1);
            return "nächste " + words[t + 1];
        }
    }
    return std::nullopt;
}

// The to-do line of a clause whose word at `self` is "ich": the object words, the infinitive
// of the to-do verb beside "ich" (with a separable prefix from the clause's end) and the due
// phrase. Absent without such a verb, with nothing to say, or with a personal word left.
std::optional<std::string> todoOfClause(const std::vector<std::string>& words,
                                        const std::vector<std::string>& lowered, std::size_t self) {
    const std::size_t n = words.size();
    std::optional<std::size_t> verb;
    if (self + 1 < n && todoVerbs().contains(lowered[self + 1])) {
        verb = self + 1;
    } else if (self > 0 && todoVerbs().contains(lowered[self - 1])) {
        verb = self - 1;
    }
    if (!verb) return std::nullopt;
    std::string infinitive = todoVerbs().at(lowered[*verb]);
    std::set<std::size_t> removed{self, *verb};
    const std::optional<std::string> phrase = duePhrase(words, lowered, removed);

    for (std::size_t i = 0; i < n; ++i) {
        if (inAny(lowered[i], {&articles(), &possessives(), &fillerWords()}) ||
            contains(todoObjectPronouns(), lowered[i])) {
            removed.insert(i);
        }
    }
    const std::size_t last = n - 1;
    if (separablePrefixes().contains(lowered[last]) && *verb != last && !removed.contains(last)) {
        removed.insert(last);
        if (!text::startsWith(infinitive, lowered[last])) infinitive = lowered[last] + infinitive;
    }

    std::vector<std::string> rest;
    for (std::size_t i = 0; i < n; ++i)
        if (!removed.contains(i)) rest.push_back(words[i]);
    if (rest.empty() && !phrase) return std::nullopt;
    for (const auto& word : rest) {
        if (NoteStyle::personal().contains(lower(word))) return std::nullopt;
    }
    rest.push_back(infinitive);
    std::string line = capitalizedFirst(joined(rest));
    if (phrase) line += ", " + *phrase;
    return line;
}

}  // namespace

std::optional<std::string> todoLine(std::string_view text) {
    for (const auto& clause : clauses(text)) {
        const auto words = tokens(clause);
        std::vector<std::string> lowered;
        for (const auto& word : words)
            lowered.push_back(lower(word));
        const auto ich = std::find(lowered.begin(), lowered.end(), "ich");
        if (ich == lowered.end()) continue;
        // Only the first clause that says "ich" can hold the commitment.
        return todoOfClause(words, lowered, static_cast<std::size_t>(ich - lowered.begin()));
    }
    return std::nullopt;
}

}  // namespace varn::condenser
