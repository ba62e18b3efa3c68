// The input engine of a host without devices: no input (rate 0, no channel), voice processing
// and start answer kUnsupportedOperation. Stateless; thread-safe.
#pragma once

#include "varn/platform/InputEngine.h"

namespace varn {

class NoDeviceInputEngine final : public InputEngine {
public:
    std::int32_t setVoiceProcessingEnabled(bool enabled) override;
    void setMinimumDucking() override {}
    void setMainMixerOutputVolume(float) override {}
    Format inputFormat() const override { return {}; }
    void installTap(std::uint32_t, const Format&, TapBlock) override {}
    void removeTap() override {}
    void prepare() override {}
    std::int32_t start() override;
    void stop() override {}
    bool isRunning() const override { return false; }
    ObserverID observeConfigurationChange(std::function<void()>) override { return 0; }
    void removeObserver(ObserverID) override {}
};

}  // namespace varn
