// What names one version of a file's content without reading it: device, inode, size and the
// modification and change times in nanoseconds. Any write to a file moves its change time, which
// no process can set (utimensat sets the other two and moves it to the present); a replacement
// by rename brings another inode with its own change time. So an identity that was taken once
// the clock had passed its change time by more than the timestamps' coarseness
// (`settledAt`) names the same bytes for as long as it stays the same. A plain value; any
// thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "varn/platform/Files.h"
#include "varn/platform/Time.h"

namespace varn {

struct FileIdentity {
    // A change time younger than this at the moment of reading may still be shared by a later
    // write: file systems keep it in clock ticks or whole seconds (two on some).
    static constexpr double kSettleSeconds = files::kStampSettleSeconds;

    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    // The file the path names, links followed; no value when there is none or it cannot be
    // stat'ed (errno tells why). Never throws.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);
    static FileIdentity of(const struct stat& status);

    // `of`, and whether a watch on the file's folder sees every change of it: the path is no
    // link and the file has no other link it could be written through. No value as for `of`.
    struct Examined;
    static std::optional<Examined> examine(const std::filesystem::path& path);

    // Whether a read that began at `readStart` saw a change time so old that any later change
    // must give another one.
    bool settledAt(Timestamp readStart) const;

    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentity::Examined {
    FileIdentity identity;
    bool trustworthy = false;
};

}  // namespace varn
