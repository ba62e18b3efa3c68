// The fast path of the word and folding routines. In the Latin blocks (U+0000..U+024F)
// case mapping and search folding act on each scalar alone, without context, so a text made only
// of such scalars can be mapped scalar by scalar from tables computed once with ICU, giving the
// same result as the general path without calling ICU per text.
#pragma once

#include <optional>
#include <string_view>

namespace varn {

struct LatinScalars {
    static constexpr char32_t kEnd = 0x250;

    // Calls visit(scalar) for each scalar of `text` in order, as long as every one is
    // well-formed and below kEnd; returns false at the first that is not, and the caller then
    // takes the general path for the whole text.
    // The scalar of a two-byte sequence at `p` when it is well-formed and below kEnd.
    static std::optional<char32_t> twoByteScalar(const unsigned char* p, const unsigned char* end) {
        // C2 80 .. C9 8F encode U+0080..U+024F.
        if (p[0] < 0xC2 || p[0] > 0xC9 || end - p < 2 || (p[1] & 0xC0) != 0x80) return {};
        const auto scalar = static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
        if (scalar >= kEnd) return {};
        return scalar;
    }

    // Calls visit(scalar) for each scalar of `text` in order, as long as every one is
    // well-formed and below kEnd; returns false at the first that is not, and the caller then
    // takes the general path for the whole text.
    template <typename Visit>
    static bool forEach(std::string_view text, Visit&& visit) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        while (p < end) {
            if (*p < 0x80) {
                visit(static_cast<char32_t>(*p));
                ++p;
                continue;
            }
            const auto scalar = twoByteScalar(p, end);
            if (!scalar) return false;
            visit(*scalar);
            p += 2;
        }
        return true;
    }
};

}  // namespace varn
