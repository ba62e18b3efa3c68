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

std::optional<std::string> todoLine(std::string_view text) {
    for (const auto& clause : clauses(text)) {
        const auto words = tokens(clause);
        std::vector<std::string> lowered;
        for (const auto& word : words)
            lowered.push_back(lower(word));
        const auto ich = std::find(lowered.begin(), lowered.end(), "ich");
        if (ich == lowered.end()) continue;
        const auto j = static_cast<std::size_t>(ich - lowered.begin());
        const std::size_t n = words.size();

        std::optional<std::size_t> verb;
        if (j + 1 < n && todoVerbs().contains(lowered[j + 1])) {
            verb = j + 1;
        } else if (j > 0 && todoVerbs().contains(lowered[j - 1])) {
            verb = j - 1;
        }
        if (!verb) return std::nullopt;
        std::string infinitive = todoVerbs().at(lowered[*verb]);
        std::set<std::size_t> removed{j, *verb};

        std::optional<std::string> phrase;
        const auto bis = std::find(lowered.begin(), lowered.end(), "bis");
        const auto tomorrow = std::find_if(lowered.begin(), lowered.end(), [](const auto& w) {
            return w == "morgen" || w == "übermorgen";
        });
        const auto next = std::find(lowered.begin(), lowered.end(), "nächste");
        if (bis != lowered.end()) {
            const auto b = static_cast<std::size_t>(bis - lowered.begin());
            if (b + 1 < n) {
                std::size_t h = b + 1;
                while (h + 1 < n) {
                    const std::string& token = words[h];
                    const bool runsOn = startsLowercase(token) ||
                                        (startsWithNumber(token) && text::endsWith(token, "."));
                    if (runsOn && !contains(NumberGuard::weekdayNames(), lowered[h]) &&
                        lowered[h] != "morgen") {
                        ++h;
                    } else {
                        break;
                    }
                }
                std::vector<std::string> due(words.begin() + static_cast<std::ptrdiff_t>(b),
                                             words.begin() + static_cast<std::ptrdiff_t>(h) + 1);
                phrase = joined(due);
                for (std::size_t i = b; i <= h; ++i)
                    removed.insert(i);
            }
        }
        if (!phrase && tomorrow != lowered.end()) {
            const auto t = static_cast<std::size_t>(tomorrow - lowered.begin());
            phrase = words[t];
            removed.insert(t);
        } else if (!phrase && next != lowered.end()) {
            const auto t = static_cast<std::size_t>(next - lowered.begin());
            if (t + 1 < n) {
                phrase = "nächste " + words[t + 1];
                removed.insert(t);
                removed.insert(t + 1);
            }
        }

        for (std::size_t i = 0; i < n; ++i) {
            if (inAny(lowered[i], {&articles(), &possessives(), &fillerWords()}) ||
                contains(todoObjectPronouns(), lowered[i])) {
                removed.insert(i);
            }
        }
        const std::size_t last = n - 1;
        if (separablePrefixes().contains(lowered[last]) && *verb != last &&
            !removed.contains(last)) {
            removed.insert(last);
            if (!text::startsWith(infinitive, lowered[last]))
                infinitive = lowered[last] + infinitive;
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
    return std::nullopt;
}

}  // namespace varn::condenser
