/*
 * Splits meeting text into words, sentences and keywords, and measures how far two word lists or
 * two strings agree. Keywords are the lower-cased words without short ones, stop words and bare
 * numbers, in text order and with repeats kept. Lengths are counted in graphemes, so an umlaut is
 * one character whatever its bytes, and comparisons use the composed (NFC) form. No state is
 * shared apart from the stop word set, which is built on first use.
 */
#include "varn/meetings/WordRoutines.h"

#include "GraphemeText.h"
#include "varn/meetings/MeetingTime.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

#include <array>

namespace varn {

namespace {

constexpr std::size_t kMinKeywordLength = 3;
constexpr std::size_t kOverlapPrefixLength = 6;

bool isSentenceTerminator(std::string_view character) {
    return character == "." || character == "!" || character == "?" || character == "\u2026";
}

// The buffer is cleared even when it held only blanks, so the next sentence starts fresh and no
// empty entry reaches the list. The trimmed view may point into `current`, so its text is copied
// out before the clear.
void closeSentence(std::string& current, std::vector<std::string>& out) {
    const std::string_view trimmed = text::trimBlanks(current);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    current.clear();
}

// An empty word passes too, because no character fails the test; keywords() has dropped short
// words before it asks.
bool isNumbersOnly(std::string_view word) {
    const GraphemeText characters(word);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (!characters.isNumber(i)) return false;
    }
    return true;
}

// A word in composed form with the composed form of its first six characters, when it has that
// many; both sides of an overlap test are compared this way.
struct OverlapKey {
    std::string word;
    std::string prefix;  // empty when the word is shorter than six characters
};

// The prefix is cut from the composed word, so both sides count the same characters: "projekte"
// gets "projek", while "plan" gets no prefix and can match as a whole word only.
OverlapKey overlapKey(std::string_view word) {
    OverlapKey key{text::nfc(word), {}};
    const GraphemeText characters(key.word);
    if (characters.size() >= kOverlapPrefixLength) {
        key.prefix = std::string(characters.slice(0, kOverlapPrefixLength));
    }
    return key;
}

}  // namespace

// Entries are lower-case, so a look-up must pass a lower-cased word in composed form, as
// keywords() does.
const std::unordered_set<std::string>& stopWords() {
    static const std::unordered_set<std::string> words = {
        // German
        "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "und",
        "oder", "aber", "wir", "ich", "du", "er", "sie", "es", "ihr", "uns", "euch", "mir", "mich",
        "dir", "dich", "ist", "sind", "war", "waren", "hat", "haben", "habe", "hast", "wird",
        "werden", "wurde", "auf", "aus", "bei", "mit", "nach", "von", "vor", "zu", "zum", "zur",
        "für", "fuer", "im", "in", "an", "am", "als", "auch", "noch", "so", "dann", "dass", "da",
        "ja", "nein", "mal", "halt", "also", "jetzt", "schon", "nur", "sehr", "ganz", "wie", "was",
        "wer", "wo",
        // English
        "the", "a", "an", "and", "or", "to", "of", "is", "are", "we", "i", "you", "it", "that",
        "this",
        // Fillers, units and their spellings
        "okay", "ok", "genau", "eben", "denn", "doch", "über", "ueber", "um", "bis", "pro", "je",
        "euro", "eur", "prozent", "uhr"};
    return words;
}

std::vector<std::string> words(std::string_view text) {
    return text::lowercasedWords(text);
}

// A terminator closes a sentence only before white space or at the end, and stays with it.
// "Wirklich?! Ja" gives "Wirklich?!" and "Ja", because the question mark is followed by another
// character.
std::vector<std::string> sentences(std::string_view text) {
    std::vector<std::string> out;
    const GraphemeText characters(text);
    std::string current;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view character = characters.at(i);
        current += character;
        if (!isSentenceTerminator(character)) continue;
        // "3. Quartal" and "Version 2.0": a point after a number is part of the number.
        if (character == "." && i > 0 && characters.isNumber(i - 1)) continue;
        const bool last = i + 1 == characters.size();
        if (last || characters.isWhitespace(i + 1)) closeSentence(current, out);
    }
    // Keeps text that ends without a terminator, or with a number and a point. After a closed
    // sentence the buffer is empty and nothing is added.
    closeSentence(current, out);
    return out;
}

std::vector<std::string> keywords(std::string_view text) {
    std::vector<std::string> out;
    const auto& stops = stopWords();
    for (std::string& word : words(text)) {
        // Graphemes, not bytes: "öl" takes three bytes in UTF-8 but has two characters, so it is
        // dropped.
        if (text::graphemeCount(word) < kMinKeywordLength) continue;
        if (stops.contains(text::nfc(word))) continue;
        if (isNumbersOnly(word)) continue;
        // The word keeps the spelling words() gave it; the composed form serves the look-up alone.
        out.push_back(std::move(word));
    }
    return out;
}

// Counts entries of `first` that match in `second`, so the arguments are not interchangeable.
// {"budgetplan", "budgetplanung"} against {"budgetierung"} gives 2 through the shared prefix
// "budget"; swapped, it gives 1.
std::size_t overlapCount(const std::vector<std::string>& first,
                         const std::vector<std::string>& second) {
    if (first.empty() || second.empty()) return 0;
    std::unordered_set<std::string> secondWords;
    std::unordered_set<std::string> secondPrefixes;
    for (const std::string& word : second) {
        OverlapKey key = overlapKey(word);
        if (!key.prefix.empty()) secondPrefixes.insert(std::move(key.prefix));
        secondWords.insert(std::move(key.word));
    }
    std::size_t count = 0;
    for (const std::string& word : first) {
        const OverlapKey key = overlapKey(word);
        if (secondWords.contains(key.word) ||
            (!key.prefix.empty() && secondPrefixes.contains(key.prefix))) {
            ++count;
        }
    }
    return count;
}

// The result counts characters and is no byte index: "übung" and "über" share 2 characters, which
// take three bytes.
std::size_t commonPrefixLength(std::string_view a, std::string_view b) {
    const GraphemeText left(a);
    const GraphemeText right(b);
    std::size_t n = 0;
    while (n < left.size() && n < right.size() && text::nfcEqual(left.at(n), right.at(n)))
        ++n;
    return n;
}

// One clock form for meeting offsets wherever they are shown.
std::string clockText(double seconds) {
    return MeetingTime::label(seconds);
}

std::string capitalizedFirst(std::string_view text) {
    // Character 0 is read below, so empty text must leave here.
    if (text.empty()) return {};
    const GraphemeText characters(text);
    return text::uppercased(characters.at(0)) + std::string(text.substr(characters.byteOffset(1)));
}

}  // namespace varn
