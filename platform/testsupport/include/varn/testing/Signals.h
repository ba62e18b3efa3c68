// Test support: test signals and their measurement for tests against a real sound server —
// tones, 16-bit mono WAV files for the players, the level of one frequency (Goertzel), and the
// best normalised correlation of a recording with a known signal. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace varn::testing {

// A sine of `frequency` Hz and `amplitude` (full scale 1).
std::vector<float> sine(double frequency, double seconds, double rate, float amplitude);
// 16-bit PCM, one channel.
void writeWav(const std::filesystem::path& path, std::span<const float> samples, int rate);

// The amplitude (full scale 1) of `frequency` in the samples: 0.5 for a sine of amplitude 0.5,
// about 0 without it.
double level(std::span<const float> samples, double frequency, double rate);
double level(std::span<const std::int16_t> samples, double frequency, double rate);
std::vector<float> toFloat(std::span<const std::int16_t> samples);

// The largest normalised correlation of `signal` with a stretch of `recording`, over every
// offset at which `signal` fits; and that offset.
struct Alignment {
    double correlation = 0;
    std::size_t offset = 0;
};
Alignment align(std::span<const float> recording, std::span<const float> signal);

}  // namespace varn::testing
