/*
 * Holds text as UTF-16 code units and converts it from and to UTF-8. Offsets and ranges count
 * units, not scalars, and those beyond the end are clamped or give an empty result. Cutting may
 * leave half of a surrogate pair in the units; it becomes the replacement character when read as a
 * scalar or as UTF-8. Search folds both texts without changing the width of a scalar, so a hit can
 * be used as an offset into the text.
 */
#include "varn/platform/UTF16Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>

#include "ReplacementCharacter.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// ICU takes lengths as int32_t; longer texts are converted in pieces of at most this size.
constexpr std::size_t kMaxPiece = std::numeric_limits<int32_t>::max() / 4;

// The top six bits mark a surrogate as lead (D800 to DBFF) or trail (DC00 to DFFF); the lower ten
// carry data.
bool isLead(char16_t unit) {
    return (unit & 0xFC00) == 0xD800;
}
bool isTrail(char16_t unit) {
    return (unit & 0xFC00) == 0xDC00;
}

// The scalar at `i` (a lone surrogate as itself) and the units it takes.
char32_t next(const std::u16string& units, std::size_t i, std::size_t end, std::size_t& width) {
    // `i` must be below `end`. A pair is joined only when both halves lie before `end`, so a range
    // never takes in a unit past its limit.
    const char16_t unit = units[i];
    if (isLead(unit) && i + 1 < end && isTrail(units[i + 1])) {
        width = 2;
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
               (static_cast<char32_t>(units[i + 1]) - 0xDC00);
    }
    width = 1;
    return unit;
}

// Reverses next(): a lone surrogate is below 0x10000 and is written back unchanged.
void append(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

// The folded form of `units` from `from` on, one folded scalar per scalar and of the same
// width, so that positions in it are positions in the text.
std::u16string folded(const std::u16string& units, std::size_t from) {
    std::u16string out;
    out.reserve(units.size() - from);
    for (std::size_t i = from; i < units.size();) {
        std::size_t width = 0;
        char32_t c = next(units, i, units.size(), width);
        const auto f =
            static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
        // A folded scalar that needs a different number of units is dropped and the original kept,
        // or later positions would shift.
        if ((f >= 0x10000) == (width == 2)) c = f;
        append(out, c);
        i += width;
    }
    return out;
}

}  // namespace

UTF16Text::UTF16Text(std::string_view utf8) {
    // A UTF-16 text never has more units than its UTF-8 form has bytes.
    units_.resize(utf8.size());
    std::size_t written = 0;
    while (!utf8.empty()) {
        std::size_t take = std::min(utf8.size(), kMaxPiece);
        // Never cut a scalar in two: step back to the start of its sequence (at most 3 bytes).
        for (int back = 0; back < 3 && take < utf8.size() &&
                           (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80;
             ++back) {
            --take;
        }
        int32_t length = 0;
        // Reset for each piece, because ICU functions do nothing when given a status that already
        // holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units_.data() + written),
                             static_cast<int32_t>(units_.size() - written), &length, utf8.data(),
                             static_cast<int32_t>(take), kReplacementCharacter, nullptr, &status);
        // Warnings are not failures, so a piece that fills the buffer with no room for a
        // terminator still counts. A failed piece adds nothing and the loop goes on.
        if (U_FAILURE(status)) length = 0;
        written += static_cast<std::size_t>(length);
        utf8.remove_prefix(take);
    }
    // Drops the unused units: "é" is two bytes but one unit.
    units_.resize(written);
}

std::string UTF16Text::utf8() const {
    return utf8(Range{0, units_.size()});
}

std::string UTF16Text::utf8(Range range) const {
    const std::size_t begin = std::min(range.location, units_.size());
    // The length is limited to what is left after `begin`; adding location and length first could
    // wrap for huge values.
    const std::size_t end = begin + std::min(range.length, units_.size() - begin);
    std::string out;
    // Three bytes per unit is the worst case, since a surrogate pair takes four bytes for two
    // units.
    out.reserve((end - begin) * 3);
    for (std::size_t i = begin; i < end;) {
        std::size_t width = 0;
        const char32_t c = next(units_, i, end, width);
        text::appendUTF8(out, text::isSurrogate(c) ? kReplacementCharacter : c);
        i += width;
    }
    return out;
}

UTF16Text UTF16Text::substring(Range range) const {
    // substr limits the length itself but throws when the start is past the end, so only the start
    // is clamped.
    const std::size_t begin = std::min(range.location, units_.size());
    return UTF16Text(units_.substr(begin, range.length));
}

UTF16Text UTF16Text::substring(std::size_t from) const {
    return UTF16Text(units_.substr(std::min(from, units_.size())));
}

// An offset on the second half of a pair reads that half alone and gives the replacement
// character.
std::optional<char32_t> UTF16Text::scalarAt(std::size_t offset) const {
    if (offset >= units_.size()) return std::nullopt;
    std::size_t width = 0;
    const char32_t c = next(units_, offset, units_.size(), width);
    return text::isSurrogate(c) ? kReplacementCharacter : c;
}

std::optional<char32_t> UTF16Text::scalarBefore(std::size_t offset) const {
    // An offset equal to the size is valid and gives the last scalar; 0 has nothing before it.
    if (offset == 0 || offset > units_.size()) return std::nullopt;
    const std::size_t start =
        offset >= 2 && isTrail(units_[offset - 1]) && isLead(units_[offset - 2]) ? offset - 2
                                                                                 : offset - 1;
    std::size_t width = 0;
    const char32_t c = next(units_, start, offset, width);
    return text::isSurrogate(c) ? kReplacementCharacter : c;
}

// Gives 2 for a full pair, 1 for any other unit and 0 at or past the end, so a loop that steps by
// it must check for the end.
std::size_t UTF16Text::scalarWidth(std::size_t offset) const {
    if (offset >= units_.size()) return 0;
    std::size_t width = 0;
    (void)next(units_, offset, units_.size(), width);
    return width;
}

std::optional<std::size_t> UTF16Text::findIgnoringCase(const UTF16Text& needle,
                                                       std::size_t from) const {
    // An empty needle is never found, not even at `from`.
    if (needle.empty() || from >= units_.size()) return std::nullopt;
    const std::u16string haystack = folded(units_, from);
    const std::size_t found = haystack.find(folded(needle.units_, 0));
    if (found == std::u16string::npos) return std::nullopt;
    // The haystack was folded from `from` on, so the hit is relative to it: from 3 and found 2
    // give 5.
    return from + found;
}

}  // namespace varn
