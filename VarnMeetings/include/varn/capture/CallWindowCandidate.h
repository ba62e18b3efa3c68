// A window the app found on screen, described for the call-window choice. A plain value; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace varn {

struct CallWindowCandidate {
    std::uint32_t windowID = 0;  // the window server's number; the candidate's identity
    // The owning app's bundle identifier; on Linux its app id (a Flatpak or desktop id) or its
    // process's executable name.
    std::string bundleID;
    std::string appName;
    std::string title;  // may be empty
    double width = 0;   // screen units
    double height = 0;
    bool isOnScreen = false;

    std::uint32_t id() const { return windowID; }
    // The owning app is one of CallDetectionPolicy::callApps(), named by its identifier or by
    // a name it goes by on Linux.
    bool isCallApp() const;
    // "Zoom: Weekly", or just "Zoom" for an untitled window.
    std::string label() const;

    bool operator==(const CallWindowCandidate&) const = default;
};

}  // namespace varn
