// The word routines that every comparison of notes, transcript segments, claims and titles in
// the meeting library goes through, so that all callers cut texts into words, sentences and
// keywords by the same rules. Lengths and positions count user-perceived characters (extended
// grapheme clusters). A character is a letter when its first scalar is Alphabetic, a number when
// its first scalar has a Unicode numeric type, whitespace when its first scalar is White_Space.
// Free functions without state: pure and callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace varn {

// The fixed German and English stop words (lower case), built once on first use. Membership is
// an exact test of a word's composed form.
const std::unordered_set<std::string>& stopWords();

// The text lower-cased (default Unicode mapping) and split at every character that is neither a
// letter nor a number; empty pieces dropped, order and repeats kept.
// "Q3-Budget: 12,5 %!" -> q3, budget, 12, 5.
std::vector<std::string> words(std::string_view text);

// The text cut after ".", "!", "?" or "…" when whitespace or the end of the text follows; a "."
// right after a number never ends a sentence. Pieces are trimmed of blanks (spaces and tabs, not
// line breaks) and kept when not empty.
std::vector<std::string> sentences(std::string_view text);

// The words of at least three characters that are no stop words and not numbers only.
std::vector<std::string> keywords(std::string_view text);

// How many words of `first` (repeats counted) have a partner in `second`: an equal word, or, when
// both have at least six characters, one with the same first six characters.
std::size_t overlapCount(const std::vector<std::string>& first,
                         const std::vector<std::string>& second);

// Number of leading characters the two texts share.
std::size_t commonPrefixLength(std::string_view a, std::string_view b);

// Whole seconds (rounded down, negatives as 0) as "MM:SS" below an hour, else "H:MM:SS".
// A value that is not a number counts as 0; values beyond the 64-bit range are clamped to it.
std::string clockText(double seconds);

// The first character upper-cased (full mapping, so "ß" gives "SS"); the rest unchanged.
std::string capitalizedFirst(std::string_view text);

}  // namespace varn
