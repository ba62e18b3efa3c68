// The audio host where no sound server answers: no processes, no devices, no recordings. Every
// recording and process read answers noServer; the lists and the default devices answer empty,
// and an observer hears nothing. Stateless; thread-safe.
#pragma once

#include "varn/platform/AudioHost.h"

namespace varn {

class NoDeviceHost final : public AudioHost {
public:
    // What every refusal says: libpulse's "connection refused".
    static AudioError noServer();

    std::uint64_t currentHostTime() const override;
    Expected<Recording, AudioError> record(const Source& source, const Format& format,
                                           SerialQueue& queue, Handler handler) override;
    Expected<std::optional<Device>, AudioError> defaultDevice(Direction direction) const override;
    Expected<ObjectID, AudioError> translatePID(int pid) const override;
    Expected<std::vector<ObjectID>, AudioError> processObjects() const override;
    Expected<std::string, AudioError> processBundleID(ObjectID process) const override;
    Expected<bool, AudioError> processIsRunningInput(ObjectID process) const override;
    Expected<Observation, AudioError> observe(std::function<void(Change)> observer) override;
};

}  // namespace varn
