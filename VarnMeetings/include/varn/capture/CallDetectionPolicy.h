// Recognises a running call from the processes that use audio input: the first known call app,
// other than the app itself, that holds the microphone. Pure; the process list is the caller's.
// Callable from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "varn/capture/MeetingSuggestion.h"

namespace varn {

struct CallDetectionPolicy {
    CallDetectionPolicy() = delete;

    // A process as the app found it.
    struct Process {
        std::string bundleID;
        bool runningInput = false;
        bool operator==(const Process&) const = default;
    };

    // Bundle identifier → display name of the known call apps (exact, case-sensitive keys).
    // Built once, thread-safely, on first use.
    static const std::map<std::string, std::string>& callApps();
    // The key of callApps() an identifier stands for: itself when it is a key, else the call
    // app a Linux name maps to (CallAppIdentities: a Flatpak or desktop app id, an executable).
    static std::optional<std::string> callAppID(const std::string& bundleID);

    // The first process in list order that runs input, is not `selfBundleID` and is a call app;
    // no value when none is.
    static std::optional<MeetingSuggestion> suggestion(
        const std::vector<Process>& processes, const std::optional<std::string>& selfBundleID);
};

}  // namespace varn
