// Small read-only queries about the audio host's process objects and default devices, offered to
// the app (for instance to build the list of processes to record, or the input usage that call
// detection reads) and used by the tracks for device names. Stateless; callable from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "varn/capture/CallDetectionPolicy.h"
#include "varn/platform/AudioHost.h"

namespace varn {

struct CoreAudioProcesses {
    CoreAudioProcesses() = delete;
    using ObjectID = AudioHost::ObjectID;
    using Direction = AudioHost::Direction;

    // The process object of a process id; no value when the read fails or gives 0.
    static std::optional<ObjectID> processObject(const AudioHost& host, int pid);
    // Every process object; empty when the list cannot be read.
    static std::vector<ObjectID> allProcessObjects(const AudioHost& host);
    // No value when unreadable or empty.
    static std::optional<std::string> bundleID(const AudioHost& host, ObjectID process);
    // True when readable and set.
    static bool isRunningInput(const AudioHost& host, ObjectID process);
    // (bundle identifier, running input) of every process object with a bundle identifier, in
    // list order.
    static std::vector<CallDetectionPolicy::Process> inputUsage(const AudioHost& host);
    // The process objects whose bundle identifier is in the set, in list order.
    static std::vector<ObjectID> processObjects(const AudioHost& host,
                                                const std::set<std::string>& bundleIDs);
    // The name of the default input (or output) device; no value when a read fails or there is
    // no such device.
    static std::optional<std::string> defaultDeviceName(const AudioHost& host, Direction direction);
};

}  // namespace varn
