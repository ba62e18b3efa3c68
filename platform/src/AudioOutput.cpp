#include "varn/platform/AudioOutput.h"

#include <atomic>
#include <utility>

namespace varn {

namespace {

// The output of a system without an audio device library: no device, nothing ever starts.
class NoAudioOutput final : public AudioOutput {
    class SilentVoice final : public Voice {
    public:
        void play(Buffer) override {}
        void start() override { throw Failure(Failure::Code::startFailed); }
        void stop() override {}
        bool isPlaying() const override { return false; }
    };

public:
    Format outputFormat() const override { return Format{}; }
    std::shared_ptr<Voice> attachVoice(Format) override { return std::make_shared<SilentVoice>(); }
    void prepare() override {}
    void start() override { throw Failure(Failure::Code::startFailed); }
    void stop() override {}
    bool isRunning() const override { return false; }
    float volume() const override { return volume_.load(); }
    void setVolume(float volume) override { volume_.store(volume); }

private:
    std::atomic<float> volume_{1};
};

}  // namespace

AudioOutput::Failure::Failure(Code code)
    : Error("Audioausgabe konnte nicht gestartet werden"), code_(code) {}

std::uint64_t AudioOutput::addConfigurationObserver(std::function<void()> observer) {
    std::lock_guard lock(observersMutex_);
    const std::uint64_t token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void AudioOutput::removeConfigurationObserver(std::uint64_t token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void AudioOutput::postConfigurationChange() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer();
}

std::shared_ptr<AudioOutput> AudioOutput::makeDefault() {
    return std::make_shared<NoAudioOutput>();
}

}  // namespace varn
