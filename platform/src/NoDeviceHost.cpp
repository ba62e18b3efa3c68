/*
 * Answers as a host with nothing attached. Recording and questions about a given process fail with
 * the one error noServer() builds, whereas the lists and the default device succeed with an empty
 * value, so callers can tell a refusal from an absence. Only the host time is real, read from
 * HostClock.
 */
#include "NoDeviceHost.h"

#include "varn/platform/HostClock.h"

namespace varn {

namespace {

// libpulse's PA_ERR_CONNECTIONREFUSED.
constexpr std::int32_t kConnectionRefused = 6;

}  // namespace

AudioError NoDeviceHost::noServer() {
    return {AudioError::Code::noServer, kConnectionRefused};
}

std::uint64_t NoDeviceHost::currentHostTime() const {
    return HostClock::now();
}

Expected<AudioHost::Recording, AudioError> NoDeviceHost::record(const Source&, const Format&,
                                                                SerialQueue&, Handler) {
    return Unexpected(noServer());
}

Expected<std::optional<AudioHost::Device>, AudioError> NoDeviceHost::defaultDevice(
    Direction) const {
    // A success holding an empty optional: having no default device is not an error here.
    return std::optional<Device>();
}

Expected<AudioHost::ObjectID, AudioError> NoDeviceHost::translatePID(int) const {
    return Unexpected(noServer());
}

Expected<std::vector<AudioHost::ObjectID>, AudioError> NoDeviceHost::processObjects() const {
    return std::vector<ObjectID>();
}

Expected<std::string, AudioError> NoDeviceHost::processBundleID(ObjectID) const {
    return Unexpected(noServer());
}

Expected<bool, AudioError> NoDeviceHost::processIsRunningInput(ObjectID) const {
    return Unexpected(noServer());
}

Expected<AudioHost::Observation, AudioError> NoDeviceHost::observe(std::function<void(Change)>) {
    return Observation();
}

}  // namespace varn
