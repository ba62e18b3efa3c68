#include "varn/platform/AudioHost.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "NoDeviceHost.h"
#include "PulseAudioHost.h"
#include "PulseConnection.h"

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
    if (const auto stream = std::exchange(stream_, nullptr)) stream->stop();
}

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

AudioHost::Failure::Failure(AudioError error)
    : Error("Audio-Engine starten fehlgeschlagen (Fehler " + std::to_string(-error.serverError) +
            ")"),
      error_(error) {}

std::shared_ptr<AudioHost> AudioHost::system() {
    // One host per server for the process's life, as the platform's audio system is one: its
    // process objects keep their numbers for every caller, whoever asked first. It rides out
    // the server's restarts by itself. Never destroyed, like the system scheduler: its thread
    // may still run while the process exits.
    static std::mutex mutex;
    static auto* hosts = new std::map<std::string, std::shared_ptr<AudioHost>>();
    const auto server = PulseConnection::configuredServer();
    std::lock_guard guard(mutex);
    const auto known = hosts->find(server.value_or(""));
    if (known != hosts->end()) return known->second;
    if (auto connection = PulseConnection::open(server)) {
        auto host = std::make_shared<PulseAudioHost>(std::move(connection));
        hosts->emplace(server.value_or(""), host);
        return host;
    }
    static const auto none = std::make_shared<NoDeviceHost>();
    return none;
}

}  // namespace varn
