/*
 * Records an audio source into memory so that tests can examine what arrived. The constructor
 * hands the host a callback that appends samples and arrival times under mutex_, and the readers
 * of that data take the same lock and return copies. If recording cannot start, error_ is set and
 * recording_ stays empty.
 */
#include "varn/testing/SourceRecorder.h"

namespace varn::testing {

SourceRecorder::SourceRecorder(AudioHost& host, const AudioHost::Source& source,
                               const AudioHost::Format& format) {
    auto recording = host.record(
        source, format, queue_,
        [this](std::span<const float> frames, const AudioHost::Format& got, std::uint64_t time) {
            std::lock_guard guard(mutex_);
            channels_ = got.channels;
            samples_.insert(samples_.end(), frames.begin(), frames.end());
            // Samples are interleaved, so 960 floats in two channels count as 480 frames; zero
            // channels must not reach the division.
            arrivals_.push_back({time, got.channels > 0 ? frames.size() / got.channels : 0});
        });
    if (recording) {
        recording_ = std::move(*recording);
    } else {
        error_ = recording.error();
    }
}

SourceRecorder::~SourceRecorder() {
    stop();
}

void SourceRecorder::stop() {
    if (recording_) recording_->stop();
    // Waits for callbacks queued ahead of this empty block, because they capture this and the
    // destructor relies on stop().
    queue_.sync([] {});
}

AudioHost::Format SourceRecorder::format() const {
    return recording_ ? recording_->format() : AudioHost::Format{};
}

std::optional<AudioHost::Device> SourceRecorder::device() const {
    return recording_ ? recording_->device() : std::nullopt;
}

bool SourceRecorder::isActive() const {
    return recording_ && recording_->isActive();
}

std::size_t SourceRecorder::frames() const {
    std::lock_guard guard(mutex_);
    return channels_ > 0 ? samples_.size() / channels_ : 0;
}

std::uint32_t SourceRecorder::channels() const {
    std::lock_guard guard(mutex_);
    return channels_;
}

std::vector<float> SourceRecorder::channel(std::size_t index, std::size_t from) const {
    std::lock_guard guard(mutex_);
    std::vector<float> out;
    if (channels_ == 0) return out;
    // With two channels, index 1 and from 3 read samples 7, 9, 11 and so on.
    for (std::size_t i = from * channels_ + index; i < samples_.size(); i += channels_)
        out.push_back(samples_[i]);
    return out;
}

std::vector<SourceRecorder::Arrival> SourceRecorder::arrivals() const {
    std::lock_guard guard(mutex_);
    return arrivals_;
}

}  // namespace varn::testing
