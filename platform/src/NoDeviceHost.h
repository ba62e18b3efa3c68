// The audio host where no sound server answers: no processes, no devices, no taps; the input
// engine has no input (rate 0) and cannot start. Every call answers kUnsupportedOperation except
// the lists and the default devices, which answer success with nothing in them. Stateless;
// thread-safe.
#pragma once

#include "varn/platform/AudioHost.h"

namespace varn {

class NoDeviceHost final : public AudioHost {
public:
    std::uint64_t currentHostTime() const override;
    Status translatePID(int pid, ObjectID& process) const override;
    Status processObjects(std::vector<ObjectID>& processes) const override;
    Status processBundleID(ObjectID process, std::string& bundleID) const override;
    Status processIsRunningInput(ObjectID process, bool& running) const override;
    Status defaultDevice(bool input, ObjectID& device) const override;
    Status deviceName(ObjectID device, std::string& name) const override;
    Status deviceUID(ObjectID device, std::optional<std::string>& uid) const override;
    Status createProcessTap(const TapDescription& description, ObjectID& tap) override;
    Status tapFormat(ObjectID tap, StreamFormat& format) const override;
    Status destroyProcessTap(ObjectID tap) override;
    Status createAggregateDevice(const Json& description, ObjectID& device) override;
    Status destroyAggregateDevice(ObjectID device) override;
    Status createIOProc(ObjectID device, SerialQueue& queue, IOBlock block,
                        std::optional<ProcID>& proc) override;
    Status destroyIOProc(ObjectID device, ProcID proc) override;
    Status startDevice(ObjectID device, ProcID proc) override;
    Status stopDevice(ObjectID device, ProcID proc) override;
    Status addListener(SystemProperty property, std::function<void()> block,
                       ListenerID& listener) override;
    Status removeListener(ListenerID listener) override;
    std::unique_ptr<InputEngine> makeInputEngine() override;
};

}  // namespace varn
