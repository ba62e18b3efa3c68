// U+FFFD, what every text reader of the platform puts in place of an ill-formed sequence: one
// constant, so the UTF-8 and UTF-16 readers cannot come to disagree.
#pragma once

namespace varn {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace varn
