// What a sound server's stream tells about the application that made it: the properties its
// client library and the server put on the stream. A sandboxed application (a Flatpak) reports
// its process id inside its own pid namespace (often 2), so a pid alone never identifies it; the
// sandbox's app id, where the server gives one, does. A plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace varn {

struct StreamApplication {
    // The property that carries the Flatpak id PipeWire gives a sandboxed client.
    static constexpr const char* kSandboxIDProperty = "pipewire.access.portal.app_id";

    std::optional<int> pid;  // application.process.id: namespaced inside a sandbox
    std::string binary;      // application.process.binary: the executable's file name
    std::string name;        // application.name: the name the application gives itself
    std::string id;          // application.id, where the application sets one
    std::string sandboxID;   // the sandbox's app id; empty outside a sandbox

    // The identifier the audio host reports for the application: the call app's identifier
    // (CallAppIdentities), else the sandbox's app id, else the binary.
    std::string bundleID() const;

    // Both streams come from one application: the same sandbox (whatever their pids); outside
    // any sandbox, the same process (pid and binary: a pid number alone may be a sandbox's) or
    // the same call app. A sandboxed stream never matches one from outside its sandbox.
    bool isSameApplication(const StreamApplication& other) const;

    bool operator==(const StreamApplication&) const = default;
};

}  // namespace varn
