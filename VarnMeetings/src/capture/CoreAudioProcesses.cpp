#include "varn/capture/CoreAudioProcesses.h"

#include "varn/capture/CaptureError.h"

namespace varn {

std::optional<CoreAudioProcesses::ObjectID> CoreAudioProcesses::processObject(const AudioHost& host,
                                                                              int pid) {
    ObjectID object = 0;
    if (host.translatePID(pid, object) != 0 || object == 0) return std::nullopt;
    return object;
}

std::vector<CoreAudioProcesses::ObjectID> CoreAudioProcesses::allProcessObjects(
    const AudioHost& host) {
    std::vector<ObjectID> objects;
    if (host.processObjects(objects) != 0) return {};
    return objects;
}

std::optional<std::string> CoreAudioProcesses::bundleID(const AudioHost& host, ObjectID process) {
    std::string bundle;
    if (host.processBundleID(process, bundle) != 0 || bundle.empty()) return std::nullopt;
    return bundle;
}

bool CoreAudioProcesses::isRunningInput(const AudioHost& host, ObjectID process) {
    bool running = false;
    return host.processIsRunningInput(process, running) == 0 && running;
}

std::vector<CallDetectionPolicy::Process> CoreAudioProcesses::inputUsage(const AudioHost& host) {
    std::vector<CallDetectionPolicy::Process> usage;
    for (const ObjectID process : allProcessObjects(host)) {
        if (auto bundle = bundleID(host, process))
            usage.push_back({std::move(*bundle), isRunningInput(host, process)});
    }
    return usage;
}

std::vector<CoreAudioProcesses::ObjectID> CoreAudioProcesses::processObjects(
    const AudioHost& host, const std::set<std::string>& bundleIDs) {
    if (bundleIDs.empty()) return {};
    std::vector<ObjectID> matching;
    for (const ObjectID process : allProcessObjects(host)) {
        const auto bundle = bundleID(host, process);
        if (bundle && bundleIDs.contains(*bundle)) matching.push_back(process);
    }
    return matching;
}

std::optional<std::string> CoreAudioProcesses::defaultDeviceName(const AudioHost& host,
                                                                 bool input) {
    ObjectID device = 0;
    if (host.defaultDevice(input, device) != 0 || device == 0) return std::nullopt;
    std::string name;
    if (host.deviceName(device, name) != 0) return std::nullopt;
    return name;
}

std::string CoreAudioProcesses::defaultOutputUID(const AudioHost& host) {
    ObjectID device = 0;
    if (const auto status = host.defaultDevice(false, device); status != 0)
        throw CaptureError::osStatus("Standard-Ausgabe lesen", status);
    std::optional<std::string> uid;
    const auto status = host.deviceUID(device, uid);
    if (status != 0 || !uid) throw CaptureError::osStatus("Geräte-UID lesen", status);
    return *uid;
}

}  // namespace varn
