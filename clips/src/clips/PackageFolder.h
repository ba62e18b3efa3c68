// Reading a package folder's name and manifest, shared by the store and the seal checks.
// Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"

namespace varn::detail {

// The canonical upper-case clip UUID of a `<UUID>.varnclip` folder (either letter case in the
// name); no value for another extension or a name that is no UUID.
std::optional<std::string> packageFolderUUID(const std::filesystem::path& url);
// The same for a folder's name alone.
std::optional<std::string> packageNameUUID(std::string_view name);

// `manifest.json` of the folder read with the clip JSON reader; no value when it cannot be
// read (only a regular file is) or does not decode.
std::optional<ClipManifest> readPackageManifest(const std::filesystem::path& folder);

// The id and profile of the folder's `manifest.json` as it is on disk now. A file whose identity
// is still the one `known` was read with is not read again (it holds the same bytes), one with
// the bytes of `known` is not decoded again; any other is decoded in full, so a manifest that no
// longer decodes reads as no value.
std::optional<ClipPackage::ManifestRead> readPackageIdentity(
    const std::filesystem::path& folder, const ClipPackage::ManifestRead* known);

// Anything at the path, a dangling link included.
bool entryExists(const std::filesystem::path& path);

// The names in a folder ("." and ".." left out); empty when it cannot be read, and whatever was
// read before an error part-way through.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

}  // namespace varn::detail
