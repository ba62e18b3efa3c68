// Anchoring of typed notes in the transcript. For now the scope that a summary's bullets carry:
// where a note's evidence was looked for. Pure values; any thread.
#pragma once

#include "varn/platform/Enum.h"

namespace varn {

struct NoteAnchoring {
    enum class Scope {
        window,  // segments spoken around the note's typing time
        global,  // the whole meeting, because no segment of the window matched
        none,    // no evidence
    };
};

// JSON form: the raw value; any other text fails to decode.
template <>
struct EnumTraits<NoteAnchoring::Scope> {
    static constexpr std::string_view name = "Scope";
    static constexpr std::array cases{
        EnumCase{NoteAnchoring::Scope::window, "window"},
        EnumCase{NoteAnchoring::Scope::global, "global"},
        EnumCase{NoteAnchoring::Scope::none, "none"},
    };
};

}  // namespace varn
