/*
 * Recognises package folders by name and reads their manifests, turning read and decode failures
 * into an absent value instead of an exception. readPackageIdentity works from cheap to costly: it
 * compares the file's identity, then the digest of its bytes, and decodes only when both differ
 * from what is known.
 */
#include "PackageFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipPackage.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/Uuid.h"

namespace varn::detail {

std::optional<std::string> packageFolderUUID(const std::filesystem::path& url) {
    // A folder URL may end with a separator; its name is the last real component.
    const std::filesystem::path folder = url.has_filename() ? url : url.parent_path();
    // The view into the temporary file name stays valid, since packageNameUUID finishes within
    // this expression.
    return packageNameUUID(folder.filename().native());
}

std::optional<std::string> packageNameUUID(std::string_view name) {
    // Exactly "<stem>.varnclip", the stem not empty (a name that only starts with a dot has no
    // extension).
    const std::size_t suffix = ClipPackage::pathExtension.size() + 1;
    // The length test comes first so that the subtraction cannot wrap. For "abc.varnclip", 12
    // characters with a suffix of 9, the dot is expected at index 3.
    if (name.size() <= suffix || name[name.size() - suffix] != '.' ||
        name.substr(name.size() - suffix + 1) != ClipPackage::pathExtension) {
        return std::nullopt;
    }
    return uuid::normalised(name.substr(0, name.size() - suffix));
}

std::optional<ClipManifest> readPackageManifest(const std::filesystem::path& folder) {
    try {
        const std::string data = files::readRegularFile(folder / ClipPackage::manifestName);
        return ClipManifest::fromJson(ClipJSONCoder::parse(data));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ClipPackage::ManifestRead> readPackageIdentity(
    const std::filesystem::path& folder, const ClipPackage::ManifestRead* known) {
    try {
        const std::filesystem::path file = folder / ClipPackage::manifestName;
        // Without the test that known holds an identity, two absent values would compare equal and
        // a missing manifest would pass for an unchanged one.
        if (known && known->identity && FileIdentity::of(file) == known->identity) return *known;
        const std::string data = files::readRegularFile(file);
        std::string digest = hexLower(crypto::sha256(data));
        // The same bytes decode to the same manifest.
        if (known && digest == known->digest) {
            // The identity stays empty after a fresh read, because none was taken together with
            // these bytes.
            return ClipPackage::ManifestRead{.identity = std::nullopt,
                                             .digest = std::move(digest),
                                             .id = known->id,
                                             .profile = known->profile};
        }
        ClipManifest manifest = ClipManifest::fromJson(ClipJSONCoder::parse(data));
        return ClipPackage::ManifestRead{.identity = std::nullopt,
                                         .digest = std::move(digest),
                                         .id = std::move(manifest.id),
                                         .profile = manifest.profile};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool entryExists(const std::filesystem::path& path) {
    struct stat st {};
    // A failure of lstat for another reason, such as a parent folder that cannot be searched, also
    // reads as no entry.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    // unique_ptr skips its deleter for null, so a failed opendir never reaches closedir.
    const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        // The name is copied because the next readdir may overwrite the entry.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

}  // namespace varn::detail
