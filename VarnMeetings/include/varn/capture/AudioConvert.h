// Turns the platform's 32-bit float audio into the system's speech format (16000 Hz, mono,
// signed 16-bit): downmix of interleaved channels, sample-rate conversion, conversion to int16.
// Pure and stateless; made for the capture threads: each call allocates exactly one output of
// its final length and takes no lock and does no I/O.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace varn {

struct AudioConvert {
    AudioConvert() = delete;

    // The sample rate of the speech format, the rate every capture track hands on.
    static constexpr double kSpeechRate = 16000;

    // One sample per whole frame: the channels summed in order in single precision, divided by
    // the channel count (a trailing incomplete frame is dropped). One channel or fewer: the
    // input as it is.
    static std::vector<float> downmix(std::span<const float> interleaved, int channels);

    // Linear interpolation when from/to is below 2 (all upsampling), else the mean of
    // floor(from/to) samples from each source position. The input as it is when it is empty,
    // `from` is not above 0, or the rates are equal; empty when the ratio or the output length
    // is not finite, the length is below 1 or beyond 2^62.
    static std::vector<float> resample(std::span<const float> samples, double from, double to);

    // x < 1: max(x, -1) × 32767 truncated toward zero; x ≥ 1 and NaN: 32767. Never -32768.
    static std::vector<std::int16_t> int16(std::span<const float> samples);
};

}  // namespace varn
