// The rules that walk UTF-16 units one at a time must step around surrogates: half a scalar
// belongs to no character class, and ICU would read it as a lone surrogate.
#pragma once

namespace varn::utf16units {

inline bool isSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

}  // namespace varn::utf16units
