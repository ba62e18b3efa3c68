/*
 * Captures audio through a process tap and keeps it in memory for tests. The constructor builds a
 * chain of tap, aggregate device, IO proc and started device, and gives up at the first nonzero
 * status, which stays in status_. The IO block fills samples_ and arrivals_ under mutex_, the lock
 * that the readers also take.
 */
#include "varn/testing/TapRecorder.h"

#include "varn/platform/Json.h"

namespace varn::testing {

AudioHost::TapDescription TapRecorder::global() {
    AudioHost::TapDescription description;
    description.kind = AudioHost::TapDescription::Kind::stereoGlobal;
    description.uuid = "global-tap";
    return description;
}

AudioHost::TapDescription TapRecorder::of(AudioHost::ObjectID process) {
    AudioHost::TapDescription description;
    description.kind = AudioHost::TapDescription::Kind::stereoMixdown;
    description.processes = {process};
    description.uuid = "process-tap";
    return description;
}

TapRecorder::TapRecorder(AudioHost& host, const AudioHost::TapDescription& description,
                         const std::string& master)
    : host_(host) {
    status_ = host_.createProcessTap(description, tap_);
    if (status_ != 0) return;
    // The aggregate names the tap by this uid, not by tap_, so it has to match the uuid the tap
    // was created with.
    status_ = host_.createAggregateDevice(
        Json{{"master", master}, {"taps", Json::array({Json{{"uid", description.uuid}}})}},
        aggregate_);
    if (status_ != 0) return;
    const auto block = [this](std::span<const AudioHost::Buffer> buffers,
                              const AudioHost::Time& time) {
        std::lock_guard guard(mutex_);
        std::size_t frames = 0;
        for (const auto& buffer : buffers) {
            if (buffer.data == nullptr || buffer.channels == 0) continue;
            const auto* samples = static_cast<const float*>(buffer.data);
            channels_ = buffer.channels;
            samples_.insert(samples_.end(), samples, samples + buffer.byteSize / sizeof(float));
            // For example, 4096 bytes of stereo float are 1024 samples, or 512 frames.
            frames = buffer.byteSize / sizeof(float) / buffer.channels;
        }
        arrivals_.push_back({time, frames});
    };
    status_ = host_.createIOProc(aggregate_, queue_, block, proc_);
    if (status_ != 0) return;
    status_ = host_.startDevice(aggregate_, *proc_);
}

// Undoes the constructor in reverse order, each step only if its handle was set, so a partly built
// chain is released too.
TapRecorder::~TapRecorder() {
    if (proc_) {
        (void)host_.stopDevice(aggregate_, *proc_);
        (void)host_.destroyIOProc(aggregate_, *proc_);
    }
    if (aggregate_ != 0) (void)host_.destroyAggregateDevice(aggregate_);
    if (tap_ != 0) (void)host_.destroyProcessTap(tap_);
    // The IO block captures this, so blocks still queued have to finish before the members go
    // away.
    queue_.sync([] {});
}

std::size_t TapRecorder::frames() const {
    std::lock_guard guard(mutex_);
    return channels_ > 0 ? samples_.size() / channels_ : 0;
}

std::uint32_t TapRecorder::channels() const {
    std::lock_guard guard(mutex_);
    return channels_;
}

std::vector<float> TapRecorder::channel(std::size_t index, std::size_t from) const {
    std::lock_guard guard(mutex_);
    std::vector<float> out;
    if (channels_ == 0) return out;
    for (std::size_t i = from * channels_ + index; i < samples_.size(); i += channels_)
        out.push_back(samples_[i]);
    return out;
}

std::vector<TapRecorder::Arrival> TapRecorder::arrivals() const {
    std::lock_guard guard(mutex_);
    return arrivals_;
}

}  // namespace varn::testing
