#include "varn/capture/ContinuousResampler.h"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// Beyond this ratio no signal of a realistic length reaches one output, and the window would
// not fit the integer it is counted in.
constexpr double kLargestRatio = 4294967296.0;
// Windows longer than this (rates far from any device's) grow the carried samples as needed.
constexpr std::uint64_t kMostReserved = 4096;

}  // namespace

// The carried samples followed by the new buffer, read by absolute input index.
class ContinuousResampler::Input {
public:
    Input(const std::vector<float>& carried, std::uint64_t base, std::span<const float> samples)
        : carried_(carried), base_(base), start_(base + carried.size()), samples_(samples) {}

    float operator[](std::uint64_t index) const {
        return index >= start_ ? samples_[index - start_] : carried_[index - base_];
    }
    // The new buffer's first absolute index.
    std::uint64_t start() const { return start_; }

private:
    const std::vector<float>& carried_;
    const std::uint64_t base_;
    const std::uint64_t start_;
    const std::span<const float> samples_;
};

ContinuousResampler::ContinuousResampler(double from, double to)
    : from_(from),
      to_(to),
      ratio_(from / to),
      mode_(!(from > 0) || from == to                                           ? Mode::passThrough
            : !std::isfinite(ratio_) || !(ratio_ > 0) || ratio_ > kLargestRatio ? Mode::silent
            : ratio_ < 2                                                        ? Mode::interpolate
                                                                                : Mode::mean),
      window_(mode_ == Mode::mean ? static_cast<std::uint64_t>(std::floor(ratio_)) : 2) {
    // The next output's window and the sample before the ratio's fraction runs out.
    carried_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(window_ + 2, kMostReserved)));
}

std::uint64_t ContinuousResampler::outputsFor(std::uint64_t inputs) const {
    // The whole-signal length, computed as AudioConvert::resample computes it.
    return static_cast<std::uint64_t>(std::floor(static_cast<double>(inputs) / ratio_));
}

std::uint64_t ContinuousResampler::firstInputOf(std::uint64_t output) const {
    return static_cast<std::uint64_t>(ratio_ * static_cast<double>(output));
}

std::uint64_t ContinuousResampler::inputEndOf(std::uint64_t output) const {
    return firstInputOf(output) + window_;
}

float ContinuousResampler::output(std::uint64_t index, const Input& input) const {
    // The same arithmetic, in the same order, as the whole-signal conversion; indices past the
    // samples so far are clamped to the last one, as that conversion clamps at the signal's end.
    const std::uint64_t n = received_;
    const double position = ratio_ * static_cast<double>(index);
    const auto k = static_cast<std::uint64_t>(position);
    if (mode_ == Mode::interpolate) {
        const float a = input[std::min(k, n - 1)];
        const float b = input[std::min(k + 1, n - 1)];
        return a + (b - a) * static_cast<float>(position - static_cast<double>(k));
    }
    const std::uint64_t end = std::min(k + window_, n);
    float sum = 0;
    for (std::uint64_t j = k; j < end; ++j)
        sum += input[j];
    const std::uint64_t taken = end > k ? end - k : 0;
    return taken == 0 ? 0 : (taken < 2 ? sum : sum / static_cast<float>(taken));
}

std::vector<float> ContinuousResampler::convert(std::span<const float> samples) {
    if (mode_ == Mode::passThrough) return {samples.begin(), samples.end()};
    if (mode_ == Mode::silent || samples.empty()) return {};
    received_ += samples.size();
    const Input input(carried_, base_, samples);

    // Every output of the whole signal so far, less those that read a sample still to come.
    std::uint64_t end = outputsFor(received_);
    while (end > next_ && inputEndOf(end - 1) > received_)
        --end;
    std::vector<float> out(static_cast<std::size_t>(end - next_));
    std::size_t at = 0;
    // The first outputs may read carried samples; the rest read this buffer alone, and every
    // sample they read is there, so nothing needs clamping.
    for (; at < out.size() && firstInputOf(next_) < input.start(); ++at)
        out[at] = output(next_++, input);
    const float* in = samples.data();
    const std::uint64_t start = input.start();
    if (mode_ == Mode::interpolate) {
        for (; at < out.size(); ++at, ++next_) {
            const double position = ratio_ * static_cast<double>(next_);
            const auto k = static_cast<std::uint64_t>(position);
            const float a = in[k - start];
            const float b = in[k + 1 - start];
            out[at] = a + (b - a) * static_cast<float>(position - static_cast<double>(k));
        }
    } else {
        const auto divisor = static_cast<float>(window_);
        for (; at < out.size(); ++at, ++next_) {
            const float* window = in + (firstInputOf(next_) - start);
            float sum = 0;
            for (std::uint64_t j = 0; j < window_; ++j)
                sum += window[j];
            out[at] = sum / divisor;
        }
    }

    keepFrom(std::min(firstInputOf(next_), received_ - 1), samples);
    return out;
}

std::vector<float> ContinuousResampler::finish() {
    if (mode_ == Mode::passThrough || mode_ == Mode::silent || received_ == 0) {
        reset();
        return {};
    }
    const Input input(carried_, base_, {});
    const std::uint64_t end = outputsFor(received_);
    std::vector<float> out(static_cast<std::size_t>(end > next_ ? end - next_ : 0));
    for (float& value : out)
        value = output(next_++, input);
    reset();
    return out;
}

void ContinuousResampler::reset() {
    received_ = 0;
    next_ = 0;
    base_ = 0;
    carried_.clear();
}

void ContinuousResampler::keepFrom(std::uint64_t first, std::span<const float> samples) {
    // The carried samples always end where the new buffer starts.
    const std::uint64_t start = received_ - samples.size();
    if (first >= start) {
        carried_.assign(samples.begin() + static_cast<std::ptrdiff_t>(first - start),
                        samples.end());
    } else {
        carried_.erase(carried_.begin(),
                       carried_.begin() + static_cast<std::ptrdiff_t>(first - base_));
        carried_.insert(carried_.end(), samples.begin(), samples.end());
    }
    base_ = first;
}

}  // namespace varn
