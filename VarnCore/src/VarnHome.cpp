/*
 * Finds the store's root folder, with an environment variable taking precedence over the default
 * below the home directory, and reports why a given root cannot be used.
 */
#include "varn/core/VarnHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "varn/platform/Files.h"

namespace varn {

std::filesystem::path VarnHome::url() {
    if (auto value = files::pathVariable("ORVANTA_HOME")) return *std::move(value);
    return files::homeDirectory() / "Library" / "Application Support" / "Orvanta";
}

std::optional<VarnHome::Problem> VarnHome::problem(const std::filesystem::path& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the root cannot exist
        // either.
        return errno == ENOENT || errno == ENOTDIR ? Problem::missing : Problem::unreadable;
    }
    if (!S_ISDIR(st.st_mode)) return Problem::notAFolder;
    // Listing needs read, reaching the files inside needs search permission.
    if (::faccessat(AT_FDCWD, root.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
        return Problem::unreadable;
    return std::nullopt;
}

}  // namespace varn
