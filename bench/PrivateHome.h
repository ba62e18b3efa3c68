// Points the benchmark process, and the varn-mcp children it starts, at a private home under
// `root`: the keychain and the data root live there, so no run touches the user's files.
#pragma once

#include <filesystem>

#include "varn/platform/EnvironmentVariables.h"

namespace varn::bench {

inline void usePrivateHome(const std::filesystem::path& root) {
    environment::set("HOME", root.string());
    environment::set("ORVANTA_HOME", (root / "orvanta").string());
    environment::set("VARN_KEYCHAIN_DIR", (root / "keychain").string());
}

}  // namespace varn::bench
