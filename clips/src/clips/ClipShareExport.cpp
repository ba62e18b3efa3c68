/*
 * Recognises share files by place and name, and deletes them. A file counts only when it lies
 * directly in the package folder and is named with the share prefix, a UUID and the share suffix.
 */
#include "varn/clips/ClipShareExport.h"

#include <system_error>

#include "varn/platform/Uuid.h"

namespace varn {

namespace {

// Normalised without a trailing separator, so "a/b/" and "a/./b" name the same folder.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // A trailing separator leaves an empty filename, so the parent of "a/b/" is "a/b"; the root
    // "/" has no relative path and stays.
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    return normal;
}

}  // namespace

bool ClipShareExport::isShareFile(const std::filesystem::path& file, const ClipPackage& package) {
    const std::filesystem::path normal = file.lexically_normal();
    if (standardized(normal.parent_path()) != standardized(package.url)) return false;
    const std::string name = normal.filename().string();
    // The length test keeps the count given to substr below from wrapping when prefix and suffix
    // would overlap.
    if (name.size() < kSharePrefix.size() + kShareSuffix.size() ||
        !name.starts_with(kSharePrefix) || !name.ends_with(kShareSuffix))
        return false;
    return uuid::isValid(std::string_view(name).substr(
        kSharePrefix.size(), name.size() - kSharePrefix.size() - kShareSuffix.size()));
}

void ClipShareExport::discard() const {
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

}  // namespace varn
