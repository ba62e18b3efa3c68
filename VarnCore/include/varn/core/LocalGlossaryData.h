// The glossary value: terms that dictated text must spell exactly, in the user's order, and a
// map from the way a word is heard to the way it must be written. A plain value.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace varn {

struct LocalGlossaryData {
    std::vector<std::string> terms;
    std::map<std::string, std::string> aliases;  // heard form -> fixed form

    bool isEmpty() const { return terms.empty() && aliases.empty(); }
    bool operator==(const LocalGlossaryData&) const = default;
};

}  // namespace varn
