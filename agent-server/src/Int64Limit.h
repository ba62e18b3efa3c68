// The edge of the signed 64-bit range as a double, for the checks that turn request numbers,
// JSON numbers and clock readings into int64 without undefined behaviour: a whole double d fits
// exactly when -kTwoTo63 <= d < kTwoTo63.
#pragma once

namespace varn::int64limit {

// 2^63, exact as a double: the first double past the maximum.
inline constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace varn::int64limit
