// Lines up microphone and system audio on one 48 kHz stereo sample clock by their own time
// stamps, applies a gain per source, sums, soft-limits, and hands out the mix in contiguous
// blocks for the clip writer. A latency keeps `pull` that far behind the requested time so
// blocks arriving within it are still mixed; later ones are counted and dropped. Also turns
// 48 kHz stereo into the clip's 16 kHz mono voice track.
// A plain value without a lock: one queue uses it at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace varn {

class ClipAudioMixer {
public:
    enum class Source : int { microphone = 0, system = 1 };
    static constexpr std::array<Source, 2> allSources{Source::microphone, Source::system};
    // The source of a raw value; absent for any other value.
    static std::optional<Source> source(int raw);

    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    // A block starting further than this beyond the mix position (plus latency) is dropped:
    // keeping it would grow the buffer by 384 KB per second of lead.
    static constexpr double kMaxLeadSeconds = 60;

    // Interleaved stereo samples starting at one frame.
    struct Block {
        std::int64_t startFrame = 0;
        std::vector<float> samples;
    };

    explicit ClipAudioMixer(double latency);

    double latency() const { return latency_; }
    // Gain per source; a source missing from the map has gain 1.
    std::map<Source, float> gains{{Source::microphone, 1.0f}, {Source::system, 0.8f}};
    std::int64_t emittedFrames() const { return emittedFrames_; }
    std::int64_t lateFramesDropped() const { return lateFramesDropped_; }
    // Frames of blocks dropped for starting more than kMaxLeadSeconds ahead.
    std::int64_t aheadFramesDropped() const { return aheadFramesDropped_; }
    // Samples waiting for one source (index 0 is frame emittedFrames()).
    const std::vector<float>& buffer(Source source) const {
        return buffers_[static_cast<std::size_t>(source)];
    }

    // Places interleaved stereo samples at time t (seconds), overwriting what the source had
    // there. Ignored for t that is not finite or whose frame is beyond ±2^62, and for fewer
    // than 2 samples; a trailing odd sample is ignored.
    void push(Source source, std::span<const float> samples, double t);
    // Mixes up to floor((t - latency) × 48000).
    Block pull(double t);
    // Mixes up to round(t × 48000), without latency.
    Block flush(double t);
    // Mixes and hands out the frames from emittedFrames() up to `frame` (exclusive); no
    // samples when `frame` is not beyond emittedFrames().
    Block mix(std::int64_t frame);

    // 48 kHz stereo to 16 kHz mono 16-bit: groups of three frames averaged; a trailing
    // incomplete group is dropped.
    static std::vector<std::int16_t> voice16k(std::span<const float> stereo48k);

private:
    double latency_;
    std::int64_t emittedFrames_ = 0;
    std::int64_t lateFramesDropped_ = 0;
    std::int64_t aheadFramesDropped_ = 0;
    std::array<std::vector<float>, 2> buffers_;
};

}  // namespace varn
