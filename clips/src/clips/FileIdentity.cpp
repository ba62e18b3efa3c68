/*
 * Takes a file's device, inode, size and time stamps from stat, so that two looks at a path can be
 * compared, and tells how long before a read the file last changed.
 */
#include "varn/clips/FileIdentity.h"

namespace varn {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

}  // namespace

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return of(status);
}

std::optional<FileIdentity::Examined> FileIdentity::examine(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    // lstat describes a link itself, so a second stat fetches the target's identity; the flag is
    // false for a link.
    if (S_ISLNK(status.st_mode)) {
        if (::stat(path.c_str(), &status) != 0) return std::nullopt;
        return Examined{.identity = of(status), .trustworthy = false};
    }
    // With a link count above one, the same file can also be changed through another name.
    return Examined{.identity = of(status), .trustworthy = status.st_nlink == 1};
}

FileIdentity FileIdentity::of(const struct stat& status) {
    return {.device = status.st_dev,
            .inode = status.st_ino,
            .size = status.st_size,
            .modifiedNs = nanoseconds(status.st_mtim),
            .changedNs = nanoseconds(status.st_ctim)};
}

bool FileIdentity::settledAt(Timestamp readStart) const {
    const double changed = static_cast<double>(changedNs) / static_cast<double>(kNanosPerSecond);
    return readStart - changed > kSettleSeconds;
}

}  // namespace varn
