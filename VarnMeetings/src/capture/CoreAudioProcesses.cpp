#include "varn/capture/CoreAudioProcesses.h"

#include <utility>

#include "varn/capture/CaptureError.h"

namespace varn {

std::optional<CoreAudioProcesses::ObjectID> CoreAudioProcesses::processObject(const AudioHost& host,
                                                                              int pid) {
    const auto object = CaptureAudioHost::processObject(host, pid);
    if (!object || *object == 0) return std::nullopt;
    return *object;
}

std::vector<CoreAudioProcesses::ObjectID> CoreAudioProcesses::allProcessObjects(
    const AudioHost& host) {
    return CaptureAudioHost::processObjects(host).value_or(std::vector<ObjectID>{});
}

std::optional<std::string> CoreAudioProcesses::bundleID(const AudioHost& host, ObjectID process) {
    auto bundle = CaptureAudioHost::bundleID(host, process);
    if (!bundle || bundle->empty()) return std::nullopt;
    return std::move(*bundle);
}

bool CoreAudioProcesses::isRunningInput(const AudioHost& host, ObjectID process) {
    return CaptureAudioHost::isRunningInput(host, process).value_or(false);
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
                                                                 Direction direction) {
    const auto device = CaptureAudioHost::defaultDevice(host, direction);
    if (!device || *device == 0) return std::nullopt;
    auto name = CaptureAudioHost::deviceName(host, *device);
    if (!name) return std::nullopt;
    return std::move(*name);
}

std::string CoreAudioProcesses::defaultOutputUID(const AudioHost& host) {
    const auto device = CaptureAudioHost::require(
        CaptureAudioHost::defaultDevice(host, Direction::output), "Standard-Ausgabe lesen");
    auto uid =
        CaptureAudioHost::require(CaptureAudioHost::deviceUID(host, device), "Geräte-UID lesen");
    // A device without a UID: the host answered success with nothing.
    if (!uid) throw CaptureError::osStatus("Geräte-UID lesen", 0);
    return std::move(*uid);
}

}  // namespace varn
