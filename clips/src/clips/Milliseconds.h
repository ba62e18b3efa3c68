// The Env's clocks count milliseconds while the recorder and the uploads reckon in seconds; one
// constant turns the one into the other for both.
#pragma once

namespace varn::detail {

inline constexpr double kMillisecondsPerSecond = 1000;

}  // namespace varn::detail
