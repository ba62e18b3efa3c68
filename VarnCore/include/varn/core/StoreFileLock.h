// An exclusive lock across processes and threads on the lock file beside a store file
// ("glossary.json" -> "glossary.lock"). Lock files are created 0600 and never deleted.
// Not re-entrant: a body must never take the same lock again.
#pragma once

#include <filesystem>
#include <utility>

#include "varn/platform/Files.h"

namespace varn {

struct StoreFileLock {
    // Runs `body` while holding the lock and returns its value; the body's errors pass
    // through unchanged. Throws FileError when the folder, the file or the lock fails.
    template <typename Body>
    static decltype(auto) withExclusiveLock(const std::filesystem::path& storeFile, Body&& body) {
        files::FileLock lock = acquire(storeFile);
        return std::forward<Body>(body)();
    }

    static std::filesystem::path lockURL(const std::filesystem::path& storeFile);
    static files::FileLock acquire(const std::filesystem::path& storeFile);
};

}  // namespace varn
