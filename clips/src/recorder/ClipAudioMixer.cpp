/*
 * Lines up interleaved stereo audio from several sources on one 48 kHz frame grid and sums it into
 * consecutive blocks. push places samples in a buffer per source, and pull and flush pick a frame
 * up to which mix sums and removes them. Index 0 of each buffer stands for emittedFrames_, which
 * push and mix both rely on.
 */
#include "varn/recorder/ClipAudioMixer.h"

#include <algorithm>
#include <cmath>

#include "ClipFrameGate.h"

namespace varn {

namespace {

// round/floor(t × 48000) as a frame number, or absent outside the 64-bit safe range.
std::optional<std::int64_t> safeFrame(double scaled) {
    // The range is tested before the cast because converting a double that does not fit is
    // undefined.
    if (!std::isfinite(scaled) || !(std::fabs(scaled) < ClipFrameGate::kMaxIndex))
        return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

float softLimit(float x) {
    constexpr float knee = 0.95f;
    constexpr float range = 0.05f;
    const float magnitude = std::fabs(x);
    if (!(magnitude > knee)) return x;
    // Bends the part above the knee so that the result stays within 1: an input of 1.0 gives 0.95
    // + 0.05 × tanh(1), about 0.988.
    const float limited = knee + range * std::tanh((magnitude - knee) / range);
    return x < 0 ? -limited : limited;
}

}  // namespace

std::optional<ClipAudioMixer::Source> ClipAudioMixer::source(int raw) {
    if (raw == 0) return Source::microphone;
    if (raw == 1) return Source::system;
    return std::nullopt;
}

ClipAudioMixer::ClipAudioMixer(double latency) : latency_(latency) {}

void ClipAudioMixer::push(Source source, std::span<const float> samples, double t) {
    if (samples.size() < 2 || !std::isfinite(t)) return;
    const auto start = safeFrame(std::round(t * sampleRate));
    if (!start) return;
    const auto n = static_cast<std::int64_t>(samples.size() / 2);
    std::int64_t p = *start;
    std::int64_t skipped = 0;
    if (p < emittedFrames_) {
        const std::int64_t late = emittedFrames_ - p;
        // Frames already emitted cannot be changed, so only the late part is cut. With 1000 frames
        // emitted, 480 frames starting at 900 lose their first 100, and 380 go in at offset 0.
        skipped = std::min(late, n);
        lateFramesDropped_ += skipped;
        if (late >= n) return;
        p = emittedFrames_;
    }
    const std::int64_t offset = p - emittedFrames_;
    const double leadLimit = (kMaxLeadSeconds + std::max(latency_, 0.0)) * sampleRate;
    // Without this limit, one time stamp far ahead would make the buffer grow to reach it.
    if (static_cast<double>(offset) > leadLimit) {
        aheadFramesDropped_ += n;
        return;
    }
    const auto it = gains.find(source);
    const float gain = it == gains.end() ? 1.0f : it->second;
    auto& buffer = buffers_[static_cast<std::size_t>(source)];
    const auto needed = static_cast<std::size_t>(2 * (offset + n - skipped));
    // A gap before the new samples is filled with silence. Samples pushed again for the same
    // frames of a source replace the earlier ones.
    if (buffer.size() < needed) buffer.resize(needed, 0.0f);
    const auto from = static_cast<std::size_t>(2 * skipped);
    const auto to = static_cast<std::size_t>(2 * n);
    float* out = buffer.data() + 2 * offset;
    for (std::size_t i = from; i < to; ++i)
        *out++ = gain * samples[i];
}

ClipAudioMixer::Block ClipAudioMixer::mix(std::int64_t frame) {
    // The output position never moves back; a frame at or before it gives an empty block.
    if (frame <= emittedFrames_) return Block{.startFrame = emittedFrames_, .samples = {}};
    const auto count = static_cast<std::size_t>(2 * (frame - emittedFrames_));
    Block block{.startFrame = emittedFrames_, .samples = std::vector<float>(count, 0.0f)};
    for (Source source : allSources) {
        auto& buffer = buffers_[static_cast<std::size_t>(source)];
        const std::size_t c = std::min(buffer.size(), count);
        for (std::size_t i = 0; i < c; ++i)
            block.samples[i] += buffer[i];
        // Dropping the mixed samples keeps index 0 at the new emittedFrames_. A source with too
        // few samples adds silence for the rest.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c));
    }
    for (float& x : block.samples)
        x = softLimit(x);
    emittedFrames_ = frame;
    return block;
}

ClipAudioMixer::Block ClipAudioMixer::pull(double t) {
    // Holds back the latest latency_ seconds for late pushes: at t = 1 with a latency of 0.25,
    // mixing stops at frame 36000. flush holds nothing back.
    const auto frame = safeFrame(std::floor((t - latency_) * sampleRate));
    if (!frame) return Block{.startFrame = emittedFrames_, .samples = {}};
    return mix(*frame);
}

ClipAudioMixer::Block ClipAudioMixer::flush(double t) {
    const auto frame = safeFrame(std::round(t * sampleRate));
    if (!frame) return Block{.startFrame = emittedFrames_, .samples = {}};
    return mix(*frame);
}

std::vector<std::int16_t> ClipAudioMixer::voice16k(std::span<const float> stereo48k) {
    constexpr std::size_t group = 6;
    std::vector<std::int16_t> out;
    out.reserve(stereo48k.size() / group);
    // Three stereo frames average into one mono sample, and an incomplete group at the end is
    // dropped.
    for (std::size_t i = 0; i + group <= stereo48k.size(); i += group) {
        const float* s = stereo48k.data() + i;
        const float v = ((s[0] + s[1]) / 2 + (s[2] + s[3]) / 2 + (s[4] + s[5]) / 2) / 3;
        // NaN is caught here because casting it to an integer is undefined.
        if (v >= 1 || std::isnan(v)) {
            out.push_back(32767);
        } else {
            out.push_back(static_cast<std::int16_t>(std::max(v, -1.0f) * 32767));
        }
    }
    return out;
}

}  // namespace varn
