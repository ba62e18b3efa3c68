// The withholding filter over the dictation history that agents and webhooks apply alike: the
// protected apps of the access settings (lower-cased) and their labels as folded word lists,
// the built-in labels first. Built from MCPAccessSettings by each use.
// A plain value; callable from any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "varn/core/DictationHistory.h"

namespace varn {

struct DictationProtection {
    std::set<std::string> apps;
    std::vector<std::vector<std::string>> labels;  // each non-empty

    // The filter of the access settings' protected apps and labels.
    static DictationProtection of(const std::vector<std::string>& apps,
                                  const std::vector<std::string>& labels);

    // True when the row's app is protected (no app counts as the empty name), or when one of its
    // texts (raw, text, correction) holds a label's words as a consecutive run of its own words.
    bool withholds(const DictationHistory::Row& row) const;

    bool operator==(const DictationProtection&) const = default;
};

}  // namespace varn
