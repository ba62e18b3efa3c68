/*
 * Decides which history rows are held back, by source app or by words in their texts. Building the
 * filter folds apps and labels once; the row check folds its input with the same functions, so
 * both sides must change together. An app match settles the row before any text is split into
 * words.
 */
#include "varn/core/DictationProtection.h"

#include <algorithm>

#include "varn/core/MCPAccessSettings.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {

namespace {

// Some `label.size()` consecutive words equal the label's words one for one.
bool containsLabelRun(const std::vector<std::string>& words,
                      const std::vector<std::string>& label) {
    if (label.empty() || label.size() > words.size()) return false;
    // With 5 words and a 2-word label, start runs from 0 to 3, so the last comparison ends exactly
    // at the final word.
    for (std::size_t start = 0; start + label.size() <= words.size(); ++start) {
        if (std::equal(label.begin(), label.end(),
                       words.begin() + static_cast<std::ptrdiff_t>(start))) {
            return true;
        }
    }
    return false;
}

}  // namespace

DictationProtection DictationProtection::of(const std::vector<std::string>& apps,
                                            const std::vector<std::string>& labels) {
    DictationProtection filter;
    for (const std::string& app : apps)
        filter.apps.insert(text::lowercased(app));
    const auto addLabel = [&](const std::string& label) {
        std::vector<std::string> words = text::foldedWords(label);
        // A label that yields no words is dropped, as it could match nothing.
        if (!words.empty()) filter.labels.push_back(std::move(words));
    };
    for (const std::string& label : MCPAccessSettings::builtinLabels())
        addLabel(label);
    for (const std::string& label : labels)
        addLabel(label);
    return filter;
}

bool DictationProtection::withholds(const DictationHistory::Row& row) const {
    if (apps.contains(text::lowercased(row.app.value_or("")))) return true;
    if (labels.empty()) return false;
    // Each text is searched on its own, so a label cannot match across two of them.
    for (const auto* text : {&row.raw, &row.text, &row.corrected}) {
        if (!*text) continue;
        const std::vector<std::string> words = text::foldedWords(**text);
        for (const std::vector<std::string>& label : labels) {
            if (containsLabelRun(words, label)) return true;
        }
    }
    return false;
}

}  // namespace varn
