#include "varn/platform/AudioHost.h"

#include <cstdio>

#include "varn/platform/HostClock.h"

namespace varn {

namespace {

constexpr std::uint32_t kFloatBytes = 4;
constexpr std::uint32_t kInt16Bytes = 2;

std::string fourCharacters(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// Linux offers none of the host's audio objects: no processes, no devices, no taps; the input
// engine has no input (rate 0) and cannot start.
class NoDeviceInputEngine final : public InputEngine {
public:
    std::int32_t setVoiceProcessingEnabled(bool) override {
        return AudioHost::kUnsupportedOperation;
    }
    void setMinimumDucking() override {}
    void setMainMixerOutputVolume(float) override {}
    Format inputFormat() const override { return {}; }
    void installTap(std::uint32_t, const Format&, TapBlock) override {}
    void removeTap() override {}
    void prepare() override {}
    std::int32_t start() override { return AudioHost::kUnsupportedOperation; }
    void stop() override {}
    bool isRunning() const override { return false; }
    ObserverID observeConfigurationChange(std::function<void()>) override { return 0; }
    void removeObserver(ObserverID) override {}
};

class NoDeviceHost final : public AudioHost {
public:
    std::uint64_t currentHostTime() const override { return HostClock::now(); }
    Status translatePID(int, ObjectID& process) const override {
        process = 0;
        return kUnsupportedOperation;
    }
    Status processObjects(std::vector<ObjectID>& processes) const override {
        processes.clear();
        return 0;
    }
    Status processBundleID(ObjectID, std::string&) const override { return kUnsupportedOperation; }
    Status processIsRunningInput(ObjectID, bool& running) const override {
        running = false;
        return kUnsupportedOperation;
    }
    Status defaultDevice(bool, ObjectID& device) const override {
        device = 0;
        return 0;
    }
    Status deviceName(ObjectID, std::string&) const override { return kUnsupportedOperation; }
    Status deviceUID(ObjectID, std::optional<std::string>& uid) const override {
        uid.reset();
        return kUnsupportedOperation;
    }
    Status createProcessTap(const TapDescription&, ObjectID& tap) override {
        tap = 0;
        return kUnsupportedOperation;
    }
    Status tapFormat(ObjectID, StreamFormat&) const override { return kUnsupportedOperation; }
    Status destroyProcessTap(ObjectID) override { return kUnsupportedOperation; }
    Status createAggregateDevice(const Json&, ObjectID& device) override {
        device = 0;
        return kUnsupportedOperation;
    }
    Status destroyAggregateDevice(ObjectID) override { return kUnsupportedOperation; }
    Status createIOProc(ObjectID, SerialQueue&, IOBlock, std::optional<ProcID>& proc) override {
        proc.reset();
        return kUnsupportedOperation;
    }
    Status destroyIOProc(ObjectID, ProcID) override { return kUnsupportedOperation; }
    Status startDevice(ObjectID, ProcID) override { return kUnsupportedOperation; }
    Status stopDevice(ObjectID, ProcID) override { return kUnsupportedOperation; }
    Status addListener(SystemProperty, std::function<void()>, ListenerID& listener) override {
        listener = 0;
        return kUnsupportedOperation;
    }
    Status removeListener(ListenerID) override { return kUnsupportedOperation; }
    std::unique_ptr<InputEngine> makeInputEngine() override {
        return std::make_unique<NoDeviceInputEngine>();
    }
};

}  // namespace

AudioHost::StreamFormat AudioHost::StreamFormat::float32(double sampleRate, std::uint32_t channels,
                                                         bool interleaved) {
    const std::uint32_t frameBytes = interleaved ? kFloatBytes * channels : kFloatBytes;
    return {.sampleRate = sampleRate,
            .formatID = kLinearPCM,
            .formatFlags = kFlagIsFloat | kFlagIsPacked | (interleaved ? 0 : kFlagIsNonInterleaved),
            .bytesPerPacket = frameBytes,
            .framesPerPacket = 1,
            .bytesPerFrame = frameBytes,
            .channelsPerFrame = channels,
            .bitsPerChannel = 32};
}

AudioHost::StreamFormat AudioHost::StreamFormat::int16(double sampleRate, std::uint32_t channels) {
    return {.sampleRate = sampleRate,
            .formatID = kLinearPCM,
            .formatFlags = kFlagIsSignedInteger | kFlagIsPacked,
            .bytesPerPacket = kInt16Bytes * channels,
            .framesPerPacket = 1,
            .bytesPerFrame = kInt16Bytes * channels,
            .channelsPerFrame = channels,
            .bitsPerChannel = 16};
}

std::string AudioHost::StreamFormat::describe() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%g Hz, '%s', flags 0x%X, %u bytes/packet, %u frames/packet, %u bytes/frame, "
                  "%u channels/frame, %u bits/channel",
                  sampleRate, fourCharacters(formatID).c_str(), formatFlags, bytesPerPacket,
                  framesPerPacket, bytesPerFrame, channelsPerFrame, bitsPerChannel);
    return text;
}

std::shared_ptr<AudioHost> AudioHost::system() {
    static const auto host = std::make_shared<NoDeviceHost>();
    return host;
}

}  // namespace varn
