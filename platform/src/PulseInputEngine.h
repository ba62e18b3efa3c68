// The input engine over the sound server: a record stream on the default source (a monitor is
// no input), or with voice processing on the server's echo-cancelling source where its module
// is loaded. The input format is the source's rate and channel count, recorded as 32-bit
// float; tap buffers (one run of samples per channel) and their monotonic host times reach the
// tap block on the engine's own queue "varn.audio.input". The stream ends (and the
// configuration-change observers hear of it, on the connection's events queue) when its source
// goes or the server does; the server never moves it to another source.
//
// Used by one track under its lock; thread-safe all the same. Buffers handed to the engine's
// queue before the tap is removed still reach the block they were recorded for.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "varn/platform/InputEngine.h"

namespace varn {

class PulseConnection;
class PulseRecordStream;

class PulseInputEngine final : public InputEngine {
public:
    explicit PulseInputEngine(std::shared_ptr<PulseConnection> connection);
    ~PulseInputEngine() override;
    PulseInputEngine(const PulseInputEngine&) = delete;
    PulseInputEngine& operator=(const PulseInputEngine&) = delete;

    // 0 when an echo-cancelling source is there (for the default source, else any); otherwise
    // kUnsupportedOperation and the plain input stays.
    std::int32_t setVoiceProcessingEnabled(bool enabled) override;
    // The server has no ducking and nothing plays through this engine: nothing to do.
    void setMinimumDucking() override {}
    void setMainMixerOutputVolume(float) override {}
    Format inputFormat() const override;
    void installTap(std::uint32_t bufferFrames, const Format& format, TapBlock block) override;
    void removeTap() override;
    void prepare() override {}
    // 0, kUnsupportedOperation without a server or an input, or the server's refusal.
    std::int32_t start() override;
    void stop() override;
    bool isRunning() const override;
    ObserverID observeConfigurationChange(std::function<void()> block) override;
    void removeObserver(ObserverID observer) override;

    struct Shared;

private:
    // The source recorded now: the echo canceller's with voice processing, else the default
    // source unless it is a monitor.
    struct Source {
        std::string name;
        Format format;
    };
    std::optional<Source> source() const;

    const std::shared_ptr<PulseConnection> connection_;
    const std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_;
    bool voiceProcessing_ = false;
    std::uint32_t bufferFrames_ = 0;
    Format tapFormat_;
    std::unique_ptr<PulseRecordStream> stream_;
};

}  // namespace varn
