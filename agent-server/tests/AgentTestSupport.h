// Dates and clip IDs that several server tests use alike.
#pragma once

#include "varn/platform/Time.h"

namespace varn {

// 2026-12-09T00:00:00Z and the following midnight.
inline constexpr Timestamp kDec9 = 1796774400;
inline constexpr Timestamp kDec10 = 1796860800;

// Clip IDs in their canonical upper-case form.
inline constexpr char kA[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";
inline constexpr char kB[] = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
inline constexpr char kC[] = "8A1F0C3E-1B2C-4D5E-9F00-112233445566";
inline constexpr char kD[] = "11111111-2222-4333-8444-555555555555";

}  // namespace varn
