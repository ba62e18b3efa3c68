// The state of a clip's transcript. JSON form: the raw value as a string.
#pragma once

#include "varn/platform/Enum.h"

namespace varn {

// Also the order of allCases().
enum class ClipTranscriptState { none, pending, ready, unavailable };

template <>
struct EnumTraits<ClipTranscriptState> {
    static constexpr std::string_view name = "ClipTranscriptState";
    static constexpr std::array cases{
        EnumCase{ClipTranscriptState::none, "none"},
        EnumCase{ClipTranscriptState::pending, "pending"},
        EnumCase{ClipTranscriptState::ready, "ready"},
        EnumCase{ClipTranscriptState::unavailable, "unavailable"},
    };
};

}  // namespace varn
