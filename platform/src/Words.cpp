/*
 * Cuts UTF-8 text into words and joins pieces again. Some splitters return views into the caller's
 * text, the others gather strings of their own in a WordCollector. Words of letters and numbers
 * have a quick path for ASCII text, and lowercasedWords has one for Latin text; other text is cut
 * at grapheme boundaries. The lowercasing and folding variants end in the same splitter, so they
 * share its idea of a word.
 */
#include "varn/platform/Words.h"

#include <array>

#include "LatinScalars.h"
#include "varn/platform/SearchFolder.h"
#include "varn/platform/Text.h"

namespace varn::text {

namespace {

bool isAsciiWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isWordCharacter(std::string_view character) {
    return isAlphabeticCharacter(character) || isNumberCharacter(character);
}

// Collects words piece by piece.
class WordCollector {
public:
    void append(std::string_view piece) { current_.append(piece); }
    void push(char c) { current_.push_back(c); }
    // An empty word is not stored, so separators in a row or at either end of the text yield no
    // empty entries.
    void close() {
        if (!current_.empty()) words_.push_back(std::move(current_));
        // A moved-from string has an unspecified value, so it is cleared before the next word
        // starts.
        current_.clear();
    }
    // Closes the last word first, as no separator may follow it. The list is moved out, so this is
    // the final call on a collector.
    std::vector<std::string> take() {
        close();
        return std::move(words_);
    }

private:
    std::vector<std::string> words_;
    std::string current_;
};

// How lowercasedWords treats one Latin scalar: its lower-case form and whether that is a letter
// or a number. In the Latin blocks every scalar is a character of its own and lower-cases
// without context.
struct LatinWordScalar {
    std::string lowered;
    bool inWord = false;
};

// Built once, on the first call, and indexed by the scalar value itself, so an index must stay
// below LatinScalars::kEnd.
const std::array<LatinWordScalar, LatinScalars::kEnd>& latinWordScalars() {
    static const std::array<LatinWordScalar, LatinScalars::kEnd> table = [] {
        std::array<LatinWordScalar, LatinScalars::kEnd> scalars;
        for (char32_t c = 0; c < LatinScalars::kEnd; ++c) {
            std::string scalar;
            appendUTF8(scalar, c);
            scalars[c].lowered = lowercased(scalar);
            // The lower-case form is tested, not the original, because the slow path of
            // lowercasedWords also lowercases before it looks for words.
            scalars[c].inWord = !scalars[c].lowered.empty() && isWordCharacter(scalars[c].lowered);
        }
        return scalars;
    }();
    return table;
}

}  // namespace

// Separators are dropped and empty pieces skipped: splitting "a  b" at blanks pushes "a", moves
// start to 2 and then 3, and ends with "b". The views point into text and are valid only as long
// as its storage.
std::vector<std::string_view> splitAtScalars(std::string_view text,
                                             const std::function<bool(char32_t)>& separates) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t begin = at;
        if (!separates(nextScalar(text, at))) continue;
        if (begin > start) pieces.push_back(text.substr(start, begin - start));
        start = at;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string_view> whitespaceWords(std::string_view text) {
    return splitAtScalars(text, isWhiteSpace);
}

std::vector<std::string> whitespaceCharacterWords(std::string_view text) {
    WordCollector words;
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    // Two neighbouring bounds enclose one character; with fewer than two bounds there is no word.
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const std::string_view character = text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]);
        if (isWhitespaceCharacter(character)) {
            words.close();
        } else {
            words.append(character);
        }
    }
    return words.take();
}

std::vector<std::string> letterAndNumberWords(std::string_view text) {
    WordCollector words;
    if (isAscii(text)) {
        // Every ASCII byte is a character of its own, but for "\r\n", which is no word
        // character either.
        for (char c : text) {
            if (isAsciiWordByte(c)) {
                words.push(c);
            } else {
                words.close();
            }
        }
        return words.take();
    }
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const std::string_view character = text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]);
        if (isWordCharacter(character)) {
            words.append(character);
        } else {
            words.close();
        }
    }
    return words.take();
}

std::vector<std::string> lowercasedWords(std::string_view text) {
    WordCollector words;
    const auto& table = latinWordScalars();
    const bool latin = LatinScalars::forEach(text, [&](char32_t c) {
        if (c < 0x80) {
            if (isAsciiWordByte(static_cast<char>(c))) {
                // For example 'Q' is 81, and 81 - 65 + 97 gives 113, which is 'q'.
                words.push(c <= 'Z' && c >= 'A' ? static_cast<char>(c - 'A' + 'a')
                                                : static_cast<char>(c));
            } else {
                words.close();
            }
        } else if (table[c].inWord) {
            words.append(table[c].lowered);
        } else {
            words.close();
        }
    });
    // When the pass reports text that is not Latin, the words gathered so far are dropped and the
    // whole text is done again below.
    if (latin) return words.take();
    return letterAndNumberWords(lowercased(text));
}

std::vector<std::string> foldedWords(std::string_view text) {
    return letterAndNumberWords(SearchFolder::folded(text));
}

namespace {

// Empty pieces keep their separators: "a", "" and "b" joined with "-" give "a--b". No pieces give
// an empty string.
template <class Piece>
std::string joinedPieces(const std::vector<Piece>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    return joinedPieces(pieces, separator);
}

std::string joined(const std::vector<std::string_view>& pieces, std::string_view separator) {
    return joinedPieces(pieces, separator);
}

}  // namespace varn::text
