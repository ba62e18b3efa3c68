// The word match of the clip and dictation searches, kept in one place so both keep matching
// alike: every folded query word occurs in the folded text. Stateless.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace varn::foldedwords {

// Every word occurs in `folded` (an empty list matches); `Word` is a string or a view.
template <class Word>
bool containsAll(std::string_view folded, const std::vector<Word>& words) {
    return std::all_of(words.begin(), words.end(), [folded](std::string_view word) {
        return folded.find(word) != std::string_view::npos;
    });
}

}  // namespace varn::foldedwords
