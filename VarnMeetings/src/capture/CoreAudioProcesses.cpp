/*
 * Turns an AudioHost's answers about audio processes and default devices into plain values: where
 * the host has no answer, the caller gets an empty optional, an empty list or false. inputUsage
 * and processObjects both walk allProcessObjects and leave out processes without a bundle ID.
 * Nothing is kept between calls.
 */
#include "varn/capture/CoreAudioProcesses.h"

#include <utility>

namespace varn {

std::optional<CoreAudioProcesses::ObjectID> CoreAudioProcesses::processObject(const AudioHost& host,
                                                                              int pid) {
    const auto object = host.translatePID(pid);
    // Object 0 stands for no process, the same as a failed translation.
    if (!object || *object == 0) return std::nullopt;
    return *object;
}

std::vector<CoreAudioProcesses::ObjectID> CoreAudioProcesses::allProcessObjects(
    const AudioHost& host) {
    return host.processObjects().value_or(std::vector<ObjectID>{});
}

std::optional<std::string> CoreAudioProcesses::bundleID(const AudioHost& host, ObjectID process) {
    auto bundle = host.processBundleID(process);
    // An empty ID counts as missing, so it neither shows up in inputUsage nor matches a filter.
    if (!bundle || bundle->empty()) return std::nullopt;
    return std::move(*bundle);
}

bool CoreAudioProcesses::isRunningInput(const AudioHost& host, ObjectID process) {
    return host.processIsRunningInput(process).value_or(false);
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
    // An empty filter matches nothing, so the host is not asked.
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
    const auto device = host.defaultDevice(direction);
    // Two layers: the query may fail, or succeed without a device.
    if (!device || !*device) return std::nullopt;
    return (*device)->name;
}

}  // namespace varn
