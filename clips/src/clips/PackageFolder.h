// Reading a package folder's name and manifest, shared by the store and the seal checks.
// Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "varn/clips/ClipManifest.h"

namespace varn::detail {

// The canonical upper-case clip UUID of a `<UUID>.varnclip` folder (either letter case in the
// name); no value for another extension or a name that is no UUID.
std::optional<std::string> packageFolderUUID(const std::filesystem::path& url);

// `manifest.json` of the folder read with the clip JSON reader; no value when it cannot be
// read (only a regular file is) or does not decode.
std::optional<ClipManifest> readPackageManifest(const std::filesystem::path& folder);

// Anything at the path, a dangling link included.
bool entryExists(const std::filesystem::path& path);

}  // namespace varn::detail
