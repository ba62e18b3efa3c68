// A text read as user-perceived characters (extended grapheme clusters). The cluster boundaries
// are found once, so every conversion between character positions and byte offsets of the
// meeting library happens here. The object views the text it was made from: the caller keeps
// that text alive and unchanged. Immutable after construction; safe to share between threads.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace varn {

class GraphemeText {
public:
    explicit GraphemeText(std::string_view text = {});

    std::string_view text() const { return text_; }
    // Number of characters.
    std::size_t size() const { return bounds_.size() - 1; }
    bool empty() const { return size() == 0; }

    // The character at `index` (< size()).
    std::string_view at(std::size_t index) const {
        return text_.substr(bounds_[index], bounds_[index + 1] - bounds_[index]);
    }
    // Characters [from, to), both clamped to the text.
    std::string_view slice(std::size_t from, std::size_t to) const;
    // Byte offset where character `index` starts; size() gives the text's byte length.
    std::size_t byteOffset(std::size_t index) const { return bounds_[index]; }
    // Position of the character that contains `byteOffset` (size() for the end of the text).
    std::size_t characterAt(std::size_t byteOffset) const;
    // True when a character starts at `byteOffset`, or it is the end of the text.
    bool isBoundary(std::size_t byteOffset) const;

    // A character belongs to a class by its first Unicode scalar.
    char32_t firstScalarAt(std::size_t index) const;
    bool isWhitespace(std::size_t index) const;  // White_Space, line breaks included
    bool isLetter(std::size_t index) const;      // Alphabetic
    bool isNumber(std::size_t index) const;      // any Unicode numeric type

private:
    std::string_view text_;
    std::vector<std::size_t> bounds_;
};

}  // namespace varn
