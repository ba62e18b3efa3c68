// Synthesis of the cue sounds: each cue is rendered from struck-bar partials, a body resonance
// and a noise click, high-passed, faded out and normalised to its peak level, deterministically
// (the same cue, theme and flag always give the same samples). With the timecode flag a quiet
// noise mark, the same for a cue under every theme, identifies the cue in recordings.
// Pure computation; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "varn/dictation/VarnSound.h"
#include "varn/dictation/VarnTheme.h"

namespace varn {

struct VarnDSP {
    static constexpr std::int64_t sampleRate = 44100;
    // Samples per cue, by the sound's raw value.
    static constexpr std::array<std::int64_t, 5> lengths{5292, 6174, 10584, 12348, 3528};
    // Peak level (dBFS) per cue, by the sound's raw value.
    static constexpr std::array<double, 5> levels{-6, -7, -8, -8, -10};

    // Whether a cue carries the identifying noise mark in its first 1024 samples.
    enum class Timecode { none, mark };

    // The cue as mono 32-bit float samples at 44100 Hz, lengths[sound] long.
    static std::vector<float> render(VarnSound sound, VarnTheme theme, Timecode timecode);
};

}  // namespace varn
