#include "NoDeviceHost.h"

#include "NoDeviceInputEngine.h"
#include "varn/platform/HostClock.h"

namespace varn {

std::uint64_t NoDeviceHost::currentHostTime() const {
    return HostClock::now();
}

AudioHost::Status NoDeviceHost::translatePID(int, ObjectID& process) const {
    process = 0;
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::processObjects(std::vector<ObjectID>& processes) const {
    processes.clear();
    return 0;
}

AudioHost::Status NoDeviceHost::processBundleID(ObjectID, std::string&) const {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::processIsRunningInput(ObjectID, bool& running) const {
    running = false;
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::defaultDevice(bool, ObjectID& device) const {
    device = 0;
    return 0;
}

AudioHost::Status NoDeviceHost::deviceName(ObjectID, std::string&) const {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::deviceUID(ObjectID, std::optional<std::string>& uid) const {
    uid.reset();
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::createProcessTap(const TapDescription&, ObjectID& tap) {
    tap = 0;
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::tapFormat(ObjectID, StreamFormat&) const {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::destroyProcessTap(ObjectID) {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::createAggregateDevice(const Json&, ObjectID& device) {
    device = 0;
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::destroyAggregateDevice(ObjectID) {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::createIOProc(ObjectID, SerialQueue&, IOBlock,
                                             std::optional<ProcID>& proc) {
    proc.reset();
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::destroyIOProc(ObjectID, ProcID) {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::startDevice(ObjectID, ProcID) {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::stopDevice(ObjectID, ProcID) {
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::addListener(SystemProperty, std::function<void()>,
                                            ListenerID& listener) {
    listener = 0;
    return kUnsupportedOperation;
}

AudioHost::Status NoDeviceHost::removeListener(ListenerID) {
    return kUnsupportedOperation;
}

std::unique_ptr<InputEngine> NoDeviceHost::makeInputEngine() {
    return std::make_unique<NoDeviceInputEngine>();
}

}  // namespace varn
