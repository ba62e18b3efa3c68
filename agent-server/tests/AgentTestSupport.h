// Dates and clip IDs that several server tests use alike.
#pragma once

#include "varn/platform/Time.h"
#include "varn/testing/ClipFixtures.h"

namespace varn {

// 2026-12-09T00:00:00Z and the following midnight.
inline constexpr Timestamp kDec9 = 1796774400;
inline constexpr Timestamp kDec10 = 1796860800;

// Clip IDs in their canonical upper-case form: the clip fixtures' two, and two more.
inline constexpr const auto& kA = testing::kClipID;
inline constexpr const auto& kB = testing::kOtherClipID;
inline constexpr char kC[] = "8A1F0C3E-1B2C-4D5E-9F00-112233445566";
inline constexpr char kD[] = "11111111-2222-4333-8444-555555555555";

}  // namespace varn
