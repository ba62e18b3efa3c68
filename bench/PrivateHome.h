// Points the benchmark process, and the varn-mcp children it starts, at a private home under
// `root`: the keychain and the data root live there, and no session bus (so no keyring) of the
// user's is reachable, so no run touches the user's files or keys.
#pragma once

#include <filesystem>

#include "varn/platform/EnvironmentVariables.h"

namespace varn::bench {

inline void usePrivateHome(const std::filesystem::path& root) {
    environment::set("HOME", root.string());
    environment::set("ORVANTA_HOME", (root / "orvanta").string());
    environment::set("VARN_KEYCHAIN_DIR", (root / "keychain").string());
    environment::unset("DBUS_SESSION_BUS_ADDRESS");
    environment::set("XDG_RUNTIME_DIR", (root / "run").string());
}

}  // namespace varn::bench
