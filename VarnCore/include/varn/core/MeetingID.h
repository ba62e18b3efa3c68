// The test that decides whether a meeting identifier may name a file or folder.
#pragma once

#include <string_view>

namespace varn {

struct MeetingID {
    static constexpr std::size_t kMaxLength = 128;
    // 1 to 128 characters, each an ASCII letter, digit, "-" or "_".
    static bool isSafe(std::string_view id);
};

}  // namespace varn
