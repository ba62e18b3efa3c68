/*
 * Converts between the glossary's JSON object and its terms, aliases and pending counts. Reading
 * treats a missing or wrongly typed section as empty and skips unusable entries singly, so one bad
 * entry does not cost the others. Storing replaces one section under its own key and leaves the
 * object's other members as they were.
 */
#include "LocalGlossaryFileRules.h"

#include <algorithm>
#include <limits>

#include "varn/core/LocalGlossaryStore.h"
#include "varn/platform/Numeric.h"

namespace varn::glossaryfile {

namespace {

// Brings a JSON number into the signed 64-bit range, or gives nothing. The unsigned case must come
// first, because is_number_integer is also true for unsigned values: 9223372036854775808 is
// rejected here but would turn negative in the signed branch.
std::optional<std::int64_t> countValue(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto count = value.get<std::uint64_t>();
        if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(count);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double count = value.get<double>();
        // Casting a double that the target type cannot hold is undefined behaviour, so the check
        // has to precede the cast.
        if (!numeric::fits<std::int64_t>(count)) return std::nullopt;
        return static_cast<std::int64_t>(count);
    }
    return std::nullopt;
}

}  // namespace

bool containsTerm(const std::vector<std::string>& terms, std::string_view term) {
    return std::any_of(terms.begin(), terms.end(),
                       [&](const std::string& t) { return text::nfcEqual(t, term); });
}

std::vector<std::string> readTerms(const Json& object) {
    std::vector<std::string> terms;
    const auto it = object.find(kTermsKey);
    if (it == object.end() || !it->is_array()) return terms;
    // The set only detects repeats; the vector keeps file order, with the first of several equal
    // terms winning.
    TermSet seen;
    for (const Json& element : *it) {
        if (!element.is_string()) continue;
        const auto& term = element.get_ref<const std::string&>();
        if (!LocalGlossaryStore::validTerm(term) || !seen.insert(term).second) continue;
        terms.push_back(term);
    }
    return terms;
}

AliasMap readAliases(const Json& object) {
    AliasMap aliases;
    const auto it = object.find(kAliasesKey);
    if (it == object.end() || !it->is_object()) return aliases;
    for (const auto& [heard, fixed] : it->items()) {
        if (!fixed.is_string()) continue;
        const auto& fixedText = fixed.get_ref<const std::string&>();
        if (!LocalGlossaryStore::validTerm(heard) || !LocalGlossaryStore::validTerm(fixedText)) {
            continue;
        }
        // emplace does not overwrite, so of two keys the map treats as equal, the first one
        // visited stays.
        aliases.emplace(heard, fixedText);
    }
    return aliases;
}

PendingCounts readPending(const Json& object) {
    PendingCounts pending;
    const auto it = object.find(kPendingKey);
    if (it == object.end() || !it->is_object()) return pending;
    for (const auto& [key, value] : it->items()) {
        // Zero and negative counts are kept; only values that are no number or do not fit are
        // dropped.
        if (const auto count = countValue(value)) pending.emplace(key, *count);
    }
    return pending;
}

LocalGlossaryData dataOf(const Json& object) {
    return LocalGlossaryData(readTerms(object), readAliases(object));
}

void storeTerms(Json& object, const std::vector<std::string>& terms) {
    object[std::string(kTermsKey)] = terms;
}

void storeAliases(Json& object, const AliasMap& aliases) {
    // Starting from an empty object makes aliases removed from the map disappear from the JSON
    // too.
    Json value = Json::object();
    for (const auto& [heard, fixed] : aliases)
        value[heard] = fixed;
    object[std::string(kAliasesKey)] = std::move(value);
}

void storePending(Json& object, const PendingCounts& pending) {
    Json value = Json::object();
    for (const auto& [key, count] : pending)
        value[key] = count;
    object[std::string(kPendingKey)] = std::move(value);
}

void putAlias(AliasMap& aliases, const std::string& key, const std::string& value) {
    // Erasing first lets the new spelling of the key take effect, since assigning to an equal
    // entry would keep the old one. Neither argument may refer into the map, as the erase could
    // destroy it before it is inserted.
    aliases.erase(key);
    aliases.emplace(key, value);
}

}  // namespace varn::glossaryfile
