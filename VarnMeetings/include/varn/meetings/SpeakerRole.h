// Whose a transcript segment is, as seen from the user: the user's own microphone, the other
// side of a call (system audio) or the room. Raw values are the texts "me", "them", "room";
// the role has no JSON form of its own.
#pragma once

#include <array>
#include <string_view>

#include "varn/platform/Enum.h"

namespace varn {

// Declaration order is the order of allCases().
enum class SpeakerRole { me, them, room };

template <>
struct EnumTraits<SpeakerRole> {
    static constexpr std::string_view name = "SpeakerRole";
    static constexpr std::array cases{
        EnumCase{SpeakerRole::me, "me"},
        EnumCase{SpeakerRole::them, "them"},
        EnumCase{SpeakerRole::room, "room"},
    };
};

}  // namespace varn
