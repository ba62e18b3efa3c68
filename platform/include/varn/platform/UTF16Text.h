// A text held as UTF-16 code units, for the code that counts positions in UTF-16 units and for
// regular-expression matching (varn/platform/Regex.h): a text is converted once and then matched
// by any number of patterns. Made from UTF-8, ill-formed sequences read as U+FFFD (one per
// maximal ill-formed subsequence, as text::repairUTF8 and text::utf16Offset count them), so a
// UTF-16 position found here converts to a byte offset of the original UTF-8 text with
// text::byteOffsetOfUtf16 and back with text::utf16Offset.
// A value type; const operations may run on many threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

class UTF16Text {
public:
    // A stretch of the text in UTF-16 code units.
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;

        std::size_t end() const { return location + length; }
        bool operator==(const Range&) const = default;
    };

    UTF16Text() = default;
    explicit UTF16Text(std::string_view utf8);
    explicit UTF16Text(std::u16string units) : units_(std::move(units)) {}

    const std::u16string& units() const { return units_; }
    std::size_t length() const { return units_.size(); }
    bool empty() const { return units_.empty(); }

    // The text as UTF-8; a lone surrogate (possible only in text made from units) as U+FFFD.
    std::string utf8() const;
    // The units of `range` as UTF-8, the range clamped to the text.
    std::string utf8(Range range) const;
    // The units of `range` (clamped) as a text of their own.
    UTF16Text substring(Range range) const;
    // The units from `from` (clamped) to the end.
    UTF16Text substring(std::size_t from) const;

    // The scalar that starts at `offset`; none at or past the end. A unit that starts no scalar
    // (a lone surrogate, or the second half of a pair) reads as U+FFFD.
    std::optional<char32_t> scalarAt(std::size_t offset) const;
    // The scalar that ends at `offset` (a whole pair when the two units before it form one).
    // None at the start of the text or past its end.
    std::optional<char32_t> scalarBefore(std::size_t offset) const;
    // Units taken by the scalar that starts at `offset`: 2 for a surrogate pair, else 1 (0 at or
    // past the end).
    std::size_t scalarWidth(std::size_t offset) const;

    // The first occurrence of `needle` at or after `from`, compared under simple Unicode case
    // folding scalar by scalar (so "MONTAG" finds "montag", "STRASSE" does not find "straße").
    // An empty needle is never found.
    std::optional<std::size_t> findIgnoringCase(const UTF16Text& needle,
                                                std::size_t from = 0) const;

    UTF16Text& operator+=(const UTF16Text& other) {
        units_ += other.units_;
        return *this;
    }
    bool operator==(const UTF16Text&) const = default;

private:
    std::u16string units_;
};

}  // namespace varn
