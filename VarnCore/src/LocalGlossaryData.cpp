#include "varn/core/LocalGlossaryData.h"

#include <algorithm>

namespace varn {

bool LocalGlossaryData::Alias::operator==(const Alias& other) const {
    return text::nfcEqual(heard, other.heard) && text::nfcEqual(fixed, other.fixed);
}

std::vector<LocalGlossaryData::Alias> LocalGlossaryData::aliasList() const {
    // The map is already ordered by the composed form's scalars, and its keys are unique.
    std::vector<Alias> list;
    list.reserve(aliases.size());
    for (const auto& [heard, fixed] : aliases)
        list.emplace_back(heard, fixed);
    return list;
}

bool LocalGlossaryData::termsEqual(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const std::string& x, const std::string& y) { return text::nfcEqual(x, y); });
}

bool LocalGlossaryData::aliasesEqual(const AliasMap& a, const AliasMap& b) {
    // Both maps share one order, so equal maps pair up entry by entry.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return text::nfcEqual(x.first, y.first) && text::nfcEqual(x.second, y.second);
    });
}

bool LocalGlossaryData::operator==(const LocalGlossaryData& other) const {
    return termsEqual(terms, other.terms) && aliasesEqual(aliases, other.aliases);
}

}  // namespace varn

std::size_t std::hash<varn::LocalGlossaryData::Alias>::operator()(
    const varn::LocalGlossaryData::Alias& alias) const {
    // Hash the composed forms so that equal aliases hash alike.
    const std::size_t heard = std::hash<std::string>{}(varn::text::nfc(alias.heard));
    const std::size_t fixed = std::hash<std::string>{}(varn::text::nfc(alias.fixed));
    return heard ^ (fixed + 0x9e3779b97f4a7c15ULL + (heard << 6) + (heard >> 2));
}
