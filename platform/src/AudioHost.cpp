/*
 * Describes a stream format as text and ties recordings and observations to object lifetimes. A
 * recording owns its stream and an observation owns a removal callback; destruction or being
 * overwritten by move assignment ends either one, and stop() ends a recording earlier.
 */
#include "varn/platform/AudioHost.h"

#include <cstdio>
#include <utility>

namespace varn {

std::string AudioHost::Format::describe() const {
    char text[128];
    std::snprintf(text, sizeof text, "%g Hz, %u Kanäle, 32-bit float verschränkt", sampleRate,
                  channels);
    return text;
}

AudioHost::Recording::Recording(Format format, std::optional<Device> device,
                                std::unique_ptr<Stream> stream)
    : format_(format), device_(std::move(device)), stream_(std::move(stream)) {}

AudioHost::Recording& AudioHost::Recording::operator=(Recording&& other) noexcept {
    if (this != &other) {
        // Ends this object's own stream first; replacing the pointer alone would drop that stream
        // without its stop() call.
        stop();
        format_ = other.format_;
        device_ = std::move(other.device_);
        stream_ = std::move(other.stream_);
    }
    return *this;
}

AudioHost::Recording::~Recording() {
    stop();
}

bool AudioHost::Recording::isActive() const {
    return stream_ && stream_->isActive();
}

void AudioHost::Recording::stop() {
    // Clears the member before stopping, so a repeated stop() or the later destructor finds
    // nothing to do.
    if (const auto stream = std::exchange(stream_, nullptr)) stream->stop();
}

// Empties the source, whose destructor would otherwise run the same removal again.
AudioHost::Observation::Observation(Observation&& other) noexcept
    : remove_(std::exchange(other.remove_, nullptr)) {}

AudioHost::Observation& AudioHost::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        if (remove_) remove_();
        remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
}

AudioHost::Observation::~Observation() {
    if (remove_) remove_();
}

// The error number is shown negated: a serverError of -5 reads "Fehler 5".
AudioHost::Failure::Failure(AudioError error)
    : Error("Audio-Engine starten fehlgeschlagen (Fehler " + std::to_string(-error.serverError) +
            ")"),
      error_(error) {}

}  // namespace varn
