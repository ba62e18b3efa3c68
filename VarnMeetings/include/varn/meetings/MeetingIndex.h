// The agent server's read path into the meeting archive: answers "the meetings of these ids"
// from decoded meetings kept in memory while each file's stat stamp and the journal key stay
// unchanged, and reads, opens and decodes only files that are new or changed. At most
// `cacheLimit` decoded meetings stay in memory after a call; a file that changes while it is
// read is read again, and left out when it keeps changing.
//
// Thread safety: one mutex guards all state and is held for a whole load(), file reads and
// the test callback included, so concurrent calls run one after another. Other processes
// change the folder at any time; they replace files by rename, which the stamps detect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Files.h"

namespace varn {

class MeetingIndex final {
public:
    using Path = std::filesystem::path;
    // Device, inode, size, modification and status-change times in nanoseconds, taken with a
    // stat that follows symbolic links; equal when all five are equal.
    using Stamp = files::FileStamp;

    struct Stats {
        // File reads attempted (each attempt counts; in the keyless path each id asked for).
        std::int64_t opened = 0;
        // Files served from memory without reading.
        std::int64_t hits = 0;
        bool operator==(const Stats&) const = default;
    };

    struct Entry {
        Path file;  // the sealed file or the legacy file that was read
        Stamp stamp;
        // Empty when the file was unreadable or the decoded meeting was evicted.
        std::optional<Meeting> meeting;
        bool readable = false;
        std::uint64_t lastUse = 0;
    };

    using AfterRead = std::function<void(const Path&)>;

    static constexpr std::int64_t defaultCacheLimit = 48;
    // Reads of one file before a file that keeps changing is given up for this call.
    static constexpr int kMaxReadAttempts = 3;

    // A limit below 2 is stored as 1.
    explicit MeetingIndex(MeetingArchive archive, std::int64_t cacheLimit = defaultCacheLimit);

    MeetingIndex(const MeetingIndex&) = delete;
    MeetingIndex& operator=(const MeetingIndex&) = delete;

    // The meetings of the given ids (every meeting of the folder without a set), latest start
    // first. Never throws.
    std::vector<Meeting> load(const std::optional<std::set<std::string>>& only = std::nullopt);

    Stats stats() const;
    // Entries that currently hold a decoded meeting.
    std::int64_t cachedMeetings() const;

    const MeetingArchive& archive() const { return archive_; }
    std::int64_t cacheLimit() const { return cacheLimit_; }

    // Called (under the lock) after each read attempt, before the file is examined again.
    void setAfterReadForTesting(AfterRead callback);

private:
    struct StableRead {
        Stamp stamp;
        std::optional<Meeting> meeting;
    };

    std::vector<Meeting> loadWithoutKey(const std::optional<std::set<std::string>>& only);
    std::optional<StableRead> readStably(const Path& file, Stamp expected);
    void evict(std::map<std::string, Entry>& entries) const;

    const MeetingArchive archive_;
    const std::int64_t cacheLimit_;

    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::optional<Bytes> keyPrint_;
    Stats counters_;
    std::uint64_t tick_ = 0;
    AfterRead afterReadForTesting_;
};

}  // namespace varn
