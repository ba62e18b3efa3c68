/*
 * Converts float audio: interleaved channels to one, one sample rate to another, and floats to
 * 16-bit integers. Each function works on a whole signal and keeps nothing between calls.
 * ContinuousResampler repeats the arithmetic of resample() for audio that arrives in pieces, so
 * the two must change together.
 */
#include "varn/capture/AudioConvert.h"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// 2^62: longer outputs are refused before any conversion to an integer.
constexpr double kLongestOutput = 4611686018427387904.0;
constexpr float kInt16Scale = 32767.0f;

}  // namespace

// An incomplete last frame is dropped: five stereo samples give two output samples.
std::vector<float> AudioConvert::downmix(std::span<const float> interleaved, int channels) {
    if (channels <= 1) return {interleaved.begin(), interleaved.end()};
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t frames = interleaved.size() / width;
    const auto divisor = static_cast<float>(channels);
    std::vector<float> out(frames);
    const float* in = interleaved.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < width; ++channel)
            sum += in[channel];
        out[frame] = sum / divisor;
        in += width;
    }
    return out;
}

// From 48000 to 16000 the ratio is 3, so 10 samples give 3 outputs, the means of the windows
// starting at 0, 3 and 6. From 24000 to 48000 it is 0.5, so 4 samples give 8 outputs, and the
// last, at position 3.5, repeats the final sample.
std::vector<float> AudioConvert::resample(std::span<const float> samples, double from, double to) {
    const std::size_t n = samples.size();
    // A NaN `from` also fails the comparison and returns the samples unchanged. An unusable `to`
    // gives an empty result further down instead.
    if (n == 0 || !(from > 0) || from == to) return {samples.begin(), samples.end()};
    const double ratio = from / to;
    const double length = std::floor(static_cast<double>(n) / ratio);
    if (!std::isfinite(ratio) || !std::isfinite(length) || !(length >= 1) ||
        length > kLongestOutput)
        return {};
    // Asking a vector for more than max_size() would throw; such a length gives an empty result.
    if (length > static_cast<double>(std::vector<float>().max_size())) return {};

    // length >= 1 means ratio <= n, so the window and every source index fit the input.
    const auto count = static_cast<std::size_t>(length);
    // The window is the whole part of the ratio: 44100 to 16000 is 2.75625, so each output
    // averages two samples.
    const auto window = static_cast<std::size_t>(std::floor(ratio));
    std::vector<float> out(count);
    const float* in = samples.data();
    if (window < 2) {
        for (std::size_t i = 0; i < count; ++i) {
            const double position = ratio * static_cast<double>(i);
            const auto k = static_cast<std::size_t>(position);
            const float a = in[std::min(k, n - 1)];
            const float b = in[std::min(k + 1, n - 1)];
            out[i] = a + (b - a) * static_cast<float>(position - static_cast<double>(k));
        }
        return out;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(ratio * static_cast<double>(i));
        const std::size_t end = std::min(k + window, n);
        float sum = 0;
        for (std::size_t j = k; j < end; ++j)
            sum += in[j];
        const std::size_t taken = end > k ? end - k : 0;
        out[i] = taken == 0 ? 0 : (taken < 2 ? sum : sum / static_cast<float>(taken));
    }
    return out;
}

// The cast drops the fraction towards zero: 0.5 becomes 16383.5 and then 16383.
std::vector<std::int16_t> AudioConvert::int16(std::span<const float> samples) {
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        // NaN fails `x < 1` and lands on the maximum; the product lies in -32767...32767.
        out[i] = x < 1 ? static_cast<std::int16_t>(std::max(x, -1.0f) * kInt16Scale) : 32767;
    }
    return out;
}

}  // namespace varn
