// The names the call apps go by on a Linux desktop, mapped to the identifiers call detection
// and the call-window choice know them by (`us.zoom.xos` for Zoom, `com.google.Chrome` for the
// Chromium family, …): Flatpak ids, application ids, executable names and the names
// applications give the sound server. One table for the sound server's streams and for
// windows. A browser counts as itself whatever web app (a Teams or WhatsApp tab) runs in it.
//
// Lookups are exact and case-sensitive, as the names are. Stateless; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "varn/platform/StreamApplication.h"

namespace varn {

struct CallAppIdentities {
    CallAppIdentities() = delete;

    enum class Kind {
        // A Flatpak id or desktop application id: a sandbox's app id, a stream's
        // `application.id`, a window's app id.
        appID,
        // The executable's file name (`application.process.binary`, a window's process).
        binary,
        // The name an application gives the sound server (`application.name`).
        name,
    };
    struct Row {
        Kind kind;
        std::string_view value;
        std::string_view bundleID;
    };

    static std::span<const Row> rows();

    // The call app a stream belongs to: its sandbox's app id, its application id, its binary,
    // its name, in that order, the first one the table knows.
    static std::optional<std::string> bundleID(const StreamApplication& application);
    // The call app one name stands for: an app id first, else a binary. For what a window
    // tells of its owner (its app id, or its process's executable).
    static std::optional<std::string> bundleIDOfName(std::string_view name);
};

}  // namespace varn
