// How LocalGlossaryStore reads and writes the glossary file's JSON object: the keys, which
// entries are valid (the store's term rules; invalid and repeated entries are skipped), how
// sighting counts read, and how values are put back. Private to the store's sources; pure
// functions, callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/LocalGlossaryData.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"

namespace varn::glossaryfile {

inline constexpr std::string_view kTermsKey = "terms";
inline constexpr std::string_view kAliasesKey = "aliases";
inline constexpr std::string_view kPendingKey = "pending";

using AliasMap = LocalGlossaryData::AliasMap;
using TermSet = std::set<std::string, text::NFCLess>;
// Pair key ("heard" TAB "canonical") -> number of sightings.
using PendingCounts = std::map<std::string, std::int64_t, text::NFCLess>;

// Compared by composed forms.
bool containsTerm(const std::vector<std::string>& terms, std::string_view term);
std::vector<std::string> readTerms(const Json& object);
AliasMap readAliases(const Json& object);
// A count that is not a number within the 64-bit range is skipped; a fraction is cut toward
// zero.
PendingCounts readPending(const Json& object);
LocalGlossaryData dataOf(const Json& object);

void storeTerms(Json& object, const std::vector<std::string>& terms);
void storeAliases(Json& object, const AliasMap& aliases);
void storePending(Json& object, const PendingCounts& pending);
// Sets key -> value and keeps the key's spelling as given (an equivalent key that was stored
// in another normalisation form gives way).
void putAlias(AliasMap& aliases, const std::string& key, const std::string& value);

}  // namespace varn::glossaryfile
