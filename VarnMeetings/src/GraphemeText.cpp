/*
 * Finds the character boundaries of a text once and answers position questions from that sorted
 * list. Byte offsets are looked up by binary search, and the class tests pass the character's
 * bytes on to the text library.
 */
#include "GraphemeText.h"

#include "varn/platform/Text.h"

#include <algorithm>

namespace varn {

GraphemeText::GraphemeText(std::string_view text)
    : text_(text), bounds_(text::graphemeBoundaries(text)) {}

std::string_view GraphemeText::slice(std::size_t from, std::size_t to) const {
    // `to` is clamped first and `from` then to it, so the subtraction below cannot wrap. With 5
    // characters, slice(7, 9) becomes (5, 5) and gives an empty view.
    to = std::min(to, size());
    from = std::min(from, to);
    return text_.substr(bounds_[from], bounds_[to] - bounds_[from]);
}

std::size_t GraphemeText::characterAt(std::size_t byteOffset) const {
    if (byteOffset >= text_.size()) return size();
    // The last boundary at or before the offset starts the character that holds it.
    const auto it = std::upper_bound(bounds_.begin(), bounds_.end(), byteOffset);
    // With bounds 0, 1, 4, 5 and offset 2, the search stops at the 4 (index 2), and one less gives
    // character 1.
    return static_cast<std::size_t>(it - bounds_.begin()) - 1;
}

bool GraphemeText::isBoundary(std::size_t byteOffset) const {
    return std::binary_search(bounds_.begin(), bounds_.end(), byteOffset);
}

char32_t GraphemeText::firstScalarAt(std::size_t index) const {
    return text::firstScalar(at(index));
}

bool GraphemeText::isWhitespace(std::size_t index) const {
    return text::isWhitespaceCharacter(at(index));
}

bool GraphemeText::isLetter(std::size_t index) const {
    return text::isAlphabeticCharacter(at(index));
}

bool GraphemeText::isNumber(std::size_t index) const {
    return text::isNumberCharacter(at(index));
}

}  // namespace varn
