// The user's glossary as a value: terms that dictated text must spell exactly, in the user's
// order, and aliases from the way a word is heard to the way it is written. A plain value;
// text is compared as Unicode text (equal when the composed forms are equal), so the alias map
// treats canonically equivalent keys as one key and is ordered by the scalars of the composed
// form. Thread-compatible like any value.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "varn/platform/Text.h"

namespace varn {

struct LocalGlossaryData {
    // Heard form -> fixed form.
    using AliasMap = std::map<std::string, std::string, text::NFCLess>;

    struct Alias {
        std::string heard;
        std::string fixed;

        Alias() = default;
        Alias(std::string heardForm, std::string fixedForm)
            : heard(std::move(heardForm)), fixed(std::move(fixedForm)) {}
        const std::string& id() const { return heard; }
        bool operator==(const Alias& other) const;
    };

    std::vector<std::string> terms;
    AliasMap aliases;

    LocalGlossaryData() = default;
    LocalGlossaryData(std::vector<std::string> termList, AliasMap aliasMap)
        : terms(std::move(termList)), aliases(std::move(aliasMap)) {}

    bool isEmpty() const { return terms.empty() && aliases.empty(); }
    // One entry per alias, ascending by heard form (scalar order of the composed form).
    std::vector<Alias> aliasList() const;

    // Terms element by element in order, aliases as maps.
    bool operator==(const LocalGlossaryData& other) const;

    static bool termsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);
    static bool aliasesEqual(const AliasMap& a, const AliasMap& b);
};

}  // namespace varn

template <>
struct std::hash<varn::LocalGlossaryData::Alias> {
    std::size_t operator()(const varn::LocalGlossaryData::Alias& alias) const;
};
