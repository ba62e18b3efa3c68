// The cue sounds that mark the steps of a dictation, and their timbres. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace varn {

// Compared and hashed by raw value.
enum class VarnSound : std::int32_t {
    recordStart = 0,
    recordStop = 1,
    polishDone = 2,
    rewriteDone = 3,
    pasteTick = 4,
};

// In raw-value order.
inline constexpr std::array<VarnSound, 5> allVarnSounds{
    VarnSound::recordStart, VarnSound::recordStop, VarnSound::polishDone, VarnSound::rewriteDone,
    VarnSound::pasteTick};

// No value for a raw value without a case.
constexpr std::optional<VarnSound> varnSound(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<std::int64_t>(allVarnSounds.size())) {
        return std::nullopt;
    }
    return static_cast<VarnSound>(rawValue);
}

}  // namespace varn
