// Sample-rate conversion of one continuous signal that arrives in buffers: it keeps its
// position (the next output's index and the few input samples that output still needs) from
// one buffer to the next, so the buffers of any sizes convert to exactly the samples that
// AudioConvert::resample gives for the whole signal at once, and no input sample is dropped or
// used twice at a buffer's edge. Each capture track owns one per running engine or chain, so a
// restart or a new format starts a new signal.
//
// When an output needs an input sample that has not arrived yet (upsampling interpolates
// towards the next sample), it waits for the next buffer; `finish` gives what waits, computed
// as the whole signal's last outputs are. Downsampling (`from` above `to`) never waits.
//
// Not thread-safe: one thread (or serial queue) at a time. `convert` allocates one output of
// its final length; the carried samples live in a buffer that only grows to the longest window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace varn {

class ContinuousResampler {
public:
    // The rates in Hz, as AudioConvert::resample takes them: `from` not above 0 or equal to
    // `to` passes every buffer through unchanged; a ratio from/to that is not finite, not above
    // 0 or beyond 2^32 (no signal reaches one output) gives nothing.
    ContinuousResampler(double from, double to);

    // The outputs this buffer completes, in order.
    std::vector<float> convert(std::span<const float> samples);
    // Ends the signal: the outputs still waiting for input, with the last sample repeated as the
    // whole-signal conversion does at its end. Then starts a new signal.
    std::vector<float> finish();
    // Forgets the signal so far, waiting outputs included.
    void reset();

    double from() const { return from_; }
    double to() const { return to_; }
    // Input samples and outputs of the current signal so far.
    std::uint64_t inputCount() const { return received_; }
    std::uint64_t outputCount() const { return next_; }

private:
    enum class Mode { passThrough, silent, interpolate, mean };
    class Input;

    std::uint64_t outputsFor(std::uint64_t inputs) const;
    std::uint64_t firstInputOf(std::uint64_t output) const;
    // One past the last input sample output `index` reads (before the end-of-signal clamp).
    std::uint64_t inputEndOf(std::uint64_t output) const;
    float output(std::uint64_t index, const Input& input) const;
    void keepFrom(std::uint64_t first, std::span<const float> samples);

    const double from_;
    const double to_;
    const double ratio_;
    const Mode mode_;
    const std::uint64_t window_;

    std::uint64_t received_ = 0;
    std::uint64_t next_ = 0;
    // Input samples from `base_` up to `received_` that outputs from `next_` on may read.
    std::uint64_t base_ = 0;
    std::vector<float> carried_;
};

}  // namespace varn
