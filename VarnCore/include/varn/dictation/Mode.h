// The writing mode of the place where a dictation is inserted; expressive punctuation and the
// app's text shaping read it. A plain value; any thread.
#pragma once

#include "varn/platform/Enum.h"

namespace varn {

enum class Mode {
    chat,
    email,
    code,
    notes,
    default_,  // raw value "default" (a keyword in C++)
};

// Made from text only for the five exact raw values (letter case counts).
template <>
struct EnumTraits<Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr std::array cases{
        EnumCase{Mode::chat, "chat"},        EnumCase{Mode::email, "email"},
        EnumCase{Mode::code, "code"},        EnumCase{Mode::notes, "notes"},
        EnumCase{Mode::default_, "default"},
    };
};

}  // namespace varn
