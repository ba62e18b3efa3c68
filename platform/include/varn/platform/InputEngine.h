// An audio engine for the microphone: the input node with optional voice processing, its
// format, a tap on bus 0, start and stop, and configuration-change notices. Made by an
// AudioHost, one per configuration; used by one track under its lock, the tap block runs on
// the engine's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "varn/platform/Error.h"

namespace varn {

class InputEngine {
public:
    // The input node's output format on bus 0.
    struct Format {
        double sampleRate = 0;
        std::uint32_t channels = 0;
    };
    // One tap buffer: one run of float samples per channel (empty without float data).
    struct Buffer {
        std::vector<std::span<const float>> channels;
        std::uint32_t frameLength = 0;
    };
    struct Time {
        std::uint64_t hostTime = 0;
        bool hostTimeValid = false;
    };
    using TapBlock = std::function<void(const Buffer&, const Time&)>;
    using ObserverID = std::uint64_t;

    // The engine failed to start: "Audio-Engine starten fehlgeschlagen (Fehler <status>)".
    class StartError : public Error {
    public:
        explicit StartError(std::int32_t status);
        std::int32_t status() const { return status_; }

    private:
        std::int32_t status_;
    };

    virtual ~InputEngine() = default;

    // Voice processing on the input node; 0 on success.
    virtual std::int32_t setVoiceProcessingEnabled(bool enabled) = 0;
    // Other audio is not ducked beyond the minimum while voice processing runs.
    virtual void setMinimumDucking() = 0;
    virtual void setMainMixerOutputVolume(float volume) = 0;
    virtual Format inputFormat() const = 0;
    virtual void installTap(std::uint32_t bufferFrames, const Format& format, TapBlock block) = 0;
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // 0 on success.
    virtual std::int32_t start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // `block` is called on the posting thread when this engine's configuration changes.
    virtual ObserverID observeConfigurationChange(std::function<void()> block) = 0;
    virtual void removeObserver(ObserverID observer) = 0;
};

}  // namespace varn
