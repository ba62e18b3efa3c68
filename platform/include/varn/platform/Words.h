// How texts are cut into words, for every component that compares words: at white space (two
// readings: white-space scalars, or whole characters whose first scalar is white space), or
// around runs of letters and numbers (letters in the Alphabetic reading), optionally after
// lower-casing or search folding. Pieces keep their order and repeats; empty pieces are dropped.
// Pure functions; callable from any thread. Ill-formed UTF-8 reads as U+FFFD.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::text {

// The pieces between the scalars for which `separates` holds (the separators dropped).
std::vector<std::string_view> splitAtScalars(std::string_view text,
                                             const std::function<bool(char32_t)>& separates);

// Cut at White_Space scalars (line breaks included).
std::vector<std::string_view> whitespaceWords(std::string_view text);

// Cut at characters (grapheme clusters) whose first scalar is White_Space: a combining mark
// after a blank goes with the blank.
std::vector<std::string> whitespaceCharacterWords(std::string_view text);

// The runs of characters that are letters (Alphabetic) or numbers; everything else separates.
// "Q3-Budget: 12,5 %!" -> Q3, Budget, 12, 5.
std::vector<std::string> letterAndNumberWords(std::string_view text);

// The same after lower-casing (default full mapping): "Q3-Budget" -> q3, budget.
std::vector<std::string> lowercasedWords(std::string_view text);

// The same after search folding (SearchFolder): "Straße-MÜLLER" -> strasse, muller.
std::vector<std::string> foldedWords(std::string_view text);

// The pieces with `separator` between them: the inverse of a cut, for the words of a phrase.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator = " ");
std::string joined(const std::vector<std::string_view>& pieces, std::string_view separator = " ");

}  // namespace varn::text
