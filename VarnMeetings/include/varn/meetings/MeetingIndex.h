// The agent server's read path into the meeting archive: answers "the meetings of these ids"
// from what it keeps in memory while each file's stat stamp and the journal key stay
// unchanged, and reads, opens and decodes only files that are new or changed. For every
// readable file of the last call it keeps a digest (the list header, the share fingerprint and
// the search texts); at most `cacheLimit` decoded meetings stay in memory after a call. A file
// that changes while it is read is read again, and left out when it keeps changing. Many new
// or changed files are read in parallel on serial queues of the Env's scheduler; the Env must
// outlive the index.
//
// With FolderWatching::kernel the folder is watched from the first call on (FolderWatch): a
// call lists the folder and stats its files only when the watch's news is `everything`;
// otherwise it examines just the files the news names (always reading them again) and serves
// the others without touching them, so a call after which nothing changed touches no file. The
// entries are updated in place, not rebuilt.
//
// The archive's file system reads the files (and gives the change queue), so a test breaks a
// read, replaces a file right after it, or loses the watch's events with a scripted file system
// given to the archive.
//
// Thread safety: one mutex guards all state and is held for a whole call, file reads included,
// so concurrent calls run one after another. Other processes change the folder at any time;
// they replace files by rename, which the stamps and the watch detect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/MeetingDigest.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Env.h"
#include "varn/platform/Files.h"
#include "varn/platform/FolderWatch.h"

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
        // Empty when the file was unreadable or the decoded meeting was evicted (or never
        // kept: listing and searching need only the digest).
        std::shared_ptr<const Meeting> meeting;
        // Present exactly when the file held a readable meeting.
        std::shared_ptr<const MeetingDigest> digest;
        bool readable = false;
        // The file is sealed and did not open with the journal key.
        bool notOpened = false;
        // The tick of the call that last used the decoded meeting.
        std::uint64_t lastUse = 0;
        // Good until the folder's watch names the file: examined after a poll of a watched
        // folder, and neither a link nor a file with other links (which could change without
        // an event of this folder).
        bool trusted = false;
        // `file` is the legacy `<stem>.json`, standing in for a missing sealed file.
        bool legacy = false;
    };

    static constexpr std::int64_t defaultCacheLimit = 48;
    // Reads of one file before a file that keeps changing is given up for this call.
    static constexpr int kMaxReadAttempts = 3;

    // Most queues that read files in parallel, and the fewest new files worth them.
    static constexpr unsigned kMaxReadQueues = 8;
    static constexpr std::size_t kParallelReadThreshold = 8;

    // A limit below 2 is stored as 1. The Env's scheduler runs the parallel reads.
    explicit MeetingIndex(MeetingArchive archive, std::int64_t cacheLimit = defaultCacheLimit,
                          const Env& env = Env::system(),
                          FolderWatching watching = FolderWatching::off);
    ~MeetingIndex();

    MeetingIndex(const MeetingIndex&) = delete;
    MeetingIndex& operator=(const MeetingIndex&) = delete;

    // The meetings of the given ids (every meeting of the folder without a set), latest start
    // first. Never throws.
    std::vector<Meeting> load(const std::optional<std::set<std::string>>& only = std::nullopt);

    using Digests = std::vector<std::shared_ptr<const MeetingDigest>>;
    // The digests of the meetings load() would return, in the same order, without decoding
    // any unchanged file. Never throws.
    Digests digests(const std::optional<std::set<std::string>>& only = std::nullopt);
    Digests digests(const std::set<std::string>& only);
    // The first meeting load(only) would return whose id equals `id`, or none; decodes at
    // most that meeting's file. Never throws.
    std::shared_ptr<const Meeting> meeting(
        std::string_view id, const std::optional<std::set<std::string>>& only = std::nullopt);
    std::shared_ptr<const Meeting> meeting(std::string_view id, const std::set<std::string>& only);

    Stats stats() const;
    // The ids whose sealed file the last call could not open with the journal key (or without
    // one, when none was at hand), ascending: the sign of a key other than the one that
    // sealed them. Files the call did not look at (ids outside its `only`) are not counted.
    std::vector<std::string> unopened() const;
    // Entries that currently hold a decoded meeting.
    std::int64_t cachedMeetings() const;

    const MeetingArchive& archive() const { return archive_; }
    std::int64_t cacheLimit() const { return cacheLimit_; }

private:
    // What one read of a file produced: no digest when it held no readable meeting; else the
    // digest and the meeting (dropped at once where only the digest is kept).
    struct Decoded {
        std::shared_ptr<const Meeting> meeting;
        std::shared_ptr<const MeetingDigest> digest;
        bool notOpened = false;  // no digest because the seal did not open
    };
    struct StableRead {
        Stamp stamp;
        Decoded decoded;
    };
    // A file to read in this call and the stamp seen before reading.
    struct Pending {
        std::string stem;
        Path file;
        Stamp seen;
        bool legacy = false;
        bool trustworthy = false;      // no link, one link only
        std::optional<Decoded> first;  // the first attempt, when it ran in parallel
    };
    enum class Need { digest, meeting };
    using Entries = std::map<std::string, Entry>;
    using Only = const std::set<std::string>*;  // null: every meeting of the folder

    std::vector<Meeting> loadWithoutKey(Only only);
    Digests digestsOf(Only only);
    std::shared_ptr<const Meeting> meetingOf(std::string_view id, Only only);
    // Brings the entries up to this call: unchanged files kept when they hold what `need` asks,
    // the rest read, entries of other stems forgotten. False without a journal key (the caller
    // takes the keyless path).
    bool refresh(Only only, Need need);
    // A call with the same set as the last one and a watch that reported only `named`: only
    // those files, and the ones kept for another look, are examined.
    void refreshNamed(const std::set<std::string>& named, Only only, bool watched);
    // Reads the files found new or changed and keeps what they hold.
    void readPending(std::vector<Pending>& pending, Need need);
    void readInParallel(std::vector<Pending>& pending, Need need) const;
    // Forgets every entry (and what the fast path of the next call relies on).
    void forgetEntries();
    // One read attempt; no value only when the digest cannot be made (memory).
    std::optional<Decoded> decode(const Path& file) const;
    std::optional<StableRead> readStably(const Path& file, Stamp expected,
                                         std::optional<Decoded> first = std::nullopt);
    // The readable entries, latest start first (equal starts in stem order); kept while the
    // entries stay the same.
    const std::vector<Entry*>& byStart();
    void evict();

    const MeetingArchive archive_;
    const std::int64_t cacheLimit_;
    const std::shared_ptr<QueueScheduler> scheduler_;
    const FolderWatching watching_;

    mutable std::mutex lock_;
    Entries entries_;
    std::optional<Bytes> keyPrint_;
    // The sealed files of the last call without a key (entries_ is empty then).
    std::vector<std::string> unopenedWithoutKey_;
    Stats counters_;
    std::uint64_t tick_ = 0;
    std::vector<Entry*> order_;
    bool ordered_ = false;
    // What the last call asked for, and whether its entries are those of the stems it found
    // with the folder watched: the next call with the same set examines only what the watch
    // names and the stems in `retry_` (no entry after a failed stat or read, or an entry that
    // is stat'ed at every call).
    bool tracked_ = false;
    bool lastAll_ = false;
    std::set<std::string> lastOnly_;
    std::set<std::string> retry_;
    // Watching: the watch, and the meeting stems of the folder, kept by its news.
    std::unique_ptr<FolderWatch> watch_;
    FolderWatch::Key watchKey_ = 0;
    std::set<std::string> stems_;
};

}  // namespace varn
