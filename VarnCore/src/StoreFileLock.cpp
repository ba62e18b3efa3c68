/*
 * Takes an exclusive lock for a store on a separate lock file, whose path is derived from that of
 * the store.
 */
#include "varn/core/StoreFileLock.h"

#include <system_error>

namespace varn {

std::filesystem::path StoreFileLock::lockURL(const std::filesystem::path& storeFile) {
    return files::lockPathReplacingExtension(storeFile);
}

files::FileLock StoreFileLock::acquire(const std::filesystem::path& storeFile) {
    const auto lock = lockURL(storeFile);
    if (lock.has_parent_path()) {
        std::error_code error;
        // An existing folder is no error here, so only a real failure throws.
        std::filesystem::create_directories(lock.parent_path(), error);
        if (error) throw FileError(error.value(), lock.parent_path(), "mkdir");
    }
    return files::FileLock::exclusive(lock);
}

}  // namespace varn
