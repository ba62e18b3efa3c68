// The shares file: which meetings the user released to agents, whether an agent may see a
// meeting's content, and the per-share revision that rises when a shared meeting's content
// changes (brought up to date lazily by revision(), so agent reads can write the file). Also
// builds and parses the playback address of one segment, varn://meeting/<id>/<segment>?rev=<n>.
//
// Every operation answers from the file as it is at that moment, and reads it only when it
// changed since the last use: a kernel event names it (Options::watching) or its stat stamp moved
// (a stamp whose change time had not settled is read again at every use, see
// files::kStampSettleSeconds). What was read is kept as one immutable Snapshot, shared with the
// callers; nothing the app writes is missed. Thread safety: a mutex per store object serialises
// its operations within the process; the exclusive flock on ".agent-shares.lock" beside the file
// serialises writers across processes. Writers take the mutex, then the file lock, and always
// look at the file again under it; readers (all, state, isShared, isVisible, snapshot, and
// revision when nothing is to be raised) take the mutex only and see a whole old or a whole new
// file, because every write replaces the file by rename. Neither lock is re-entrant: code inside
// withFileLock() must not call share, revoke or revision.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "varn/meetings/AgentShare.h"
#include "varn/meetings/AgentShareError.h"
#include "varn/meetings/AgentShareState.h"
#include "varn/meetings/Meeting.h"
#include "varn/platform/Expected.h"
#include "varn/platform/FileSystem.h"
#include "varn/platform/Files.h"
#include "varn/platform/FolderWatch.h"
#include "varn/platform/Time.h"

namespace varn {

class AgentShareStore final {
public:
    using Path = std::filesystem::path;
    using ShareResult = Expected<AgentShare, AgentShareError>;

    // The parsed form of a playback address.
    struct Link {
        std::string meeting;
        std::optional<std::string> segment;
        std::optional<std::int64_t> revision;
        bool operator==(const Link&) const = default;
    };

    static constexpr std::string_view linkScheme = "varn";
    static constexpr std::string_view linkHost = "meeting";
    // Fixed whatever the shares file is called.
    static constexpr std::string_view lockFileName = ".agent-shares.lock";
    static constexpr std::int64_t fileSchema = 1;
    static constexpr std::size_t kFingerprintBytes = 12;

    // Keyed by the composed form of the meeting id: ids equal as text are one entry.
    using Shares = std::map<std::string, AgentShare, std::less<>>;

    struct Options {
        // Whether changes of the file are learnt from the kernel (its folder watched, from the
        // first use on) or by a stat of the file at every use.
        FolderWatching watching = FolderWatching::off;
        // The file calls and the change queue; the system's when null. Must outlive the store.
        const FileSystem* files = nullptr;
        // The wall clock that tells when a stamp has settled; Env::system()'s when null.
        std::shared_ptr<const Clock> clock;
    };

    // One version of the file, decoded: what the readers answer from.
    struct Snapshot {
        Shares shares;
        // Every entry by sharedAt ascending (all()).
        std::vector<AgentShare> bySharedAt;
        // The meeting ids of all entries, active and revoked, as stored.
        std::set<std::string> meetingIDs;

        // The entry of a meeting id (ids equal as text are one); null when there is none.
        const AgentShare* find(std::string_view meetingID) const;
        // isVisible() of a meeting of that id and profile, from this version of the file.
        bool visible(std::string_view meetingID, MeetingPrivacyProfile profile,
                     ProtectedContent protectedContent) const;
    };

    // A store on the given file; touches nothing on disk.
    explicit AgentShareStore(Path url);
    AgentShareStore(Path url, Options options);
    ~AgentShareStore();

    AgentShareStore(const AgentShareStore&) = delete;
    AgentShareStore& operator=(const AgentShareStore&) = delete;

    // "data/meetings/agent-shares.json" under the data root, computed once per process.
    static const Path& defaultURL();

    const Path& url() const { return url_; }
    // The folder of the file with ".agent-shares.lock" appended.
    Path lockURL() const;

    // The file as it is now; null when it cannot be read or does not decode (a missing file is
    // a snapshot without shares). Never throws.
    std::shared_ptr<const Snapshot> snapshot() const;
    // Every entry, active and revoked, by sharedAt ascending. Empty when the file is missing,
    // unreadable or does not decode.
    std::vector<AgentShare> all() const;
    // never also when the file cannot be read.
    AgentShareState state(std::string_view meetingID) const;
    bool isShared(std::string_view meetingID) const;
    // state() of many meetings from one read of the file, in the given order: the answers equal
    // one state() per meeting with no writer between. All never when the file cannot be read.
    std::vector<AgentShareState> states(const std::vector<std::string_view>& meetingIDs) const;

    // Only meetings whose profile allows cloud language models may be shared.
    static bool canShare(const Meeting& meeting);
    // Shared, and either not protected or protected content included.
    bool isVisible(const Meeting& meeting, ProtectedContent protectedContent) const;
    // The same rule on a state already read (one of states()).
    static bool isVisible(const AgentShareState& state, MeetingPrivacyProfile profile,
                          ProtectedContent protectedContent);

    // Shares (again) and returns the stored entry; protectedProfile before any file access,
    // saveFailed when the file cannot be read, locked or written.
    [[nodiscard]] ShareResult share(const Meeting& meeting, Timestamp now);
    // True when the meeting has no active share afterwards and nothing failed.
    [[nodiscard]] bool revoke(std::string_view meetingID, Timestamp at);
    // The active share's revision, raised and saved first when the meeting's fingerprint
    // changed; no value without an active share or when the file cannot be read or locked.
    // A failed save still answers the raised revision.
    [[nodiscard]] std::optional<std::int64_t> revision(const Meeting& meeting);
    // revision() of many meetings under one lock, one read and at most one write: the answers
    // equal one revision() per meeting in the given order with no writer between (a meeting
    // named twice is raised once). All absent when the file cannot be read or locked; a failed
    // save still answers the raised revisions. No meeting: no file access. When no revision is
    // to be raised the answers come from the file as readers see it, without the file lock.
    [[nodiscard]] std::vector<std::optional<std::int64_t>> revisions(
        const std::vector<const Meeting*>& meetings);
    // A meeting as a revision needs it: its id and its fingerprint().
    struct Content {
        std::string_view meetingID;
        std::string_view fingerprint;
    };
    // revisions() of meetings whose fingerprints were taken before.
    [[nodiscard]] std::vector<std::optional<std::int64_t>> revisionsByFingerprint(
        const std::vector<Content>& meetings);

    // SHA-256 over the content agents can quote (id, title, notes' ids and texts, segments'
    // ids, texts and times, markers), the first 12 bytes in lower-case hexadecimal.
    static std::string fingerprint(const Meeting& meeting);

    // varn://meeting/<id>/<segment>?rev=<n>, both identifiers percent-encoded
    // (PlaybackAddress::format).
    static std::string quoteLink(std::string_view meeting, std::string_view segment,
                                 std::int64_t revision);
    // No value unless the scheme is exactly "varn", the host exactly "meeting" and the path
    // names a meeting; read leniently (PlaybackAddress::Reading::lenient).
    static std::optional<Link> parse(std::string_view url);

    // For meeting cleanup: runs `body` under the cross-process file lock only (not the store's
    // mutex) and returns its value; no value, with the body not run, when the folder, the lock
    // file or the lock cannot be had.
    template <typename Body>
    auto withFileLock(Body&& body) const -> std::optional<std::invoke_result_t<Body>> {
        static_assert(!std::is_void_v<std::invoke_result_t<Body>>, "the body yields a value");
        auto lock = acquireFileLock();
        if (!lock) return std::nullopt;
        return std::forward<Body>(body)();
    }
    // The revocation step; call only while the file lock is held.
    bool revokeLocked(std::string_view meetingID, Timestamp at) const;

private:
    std::optional<files::FileLock> acquireFileLock() const;
    // No value when the file cannot be read or decoded; a missing file is no shares.
    std::optional<Shares> load() const;
    // snapshot() with the cache lock held.
    std::shared_ptr<const Snapshot> current() const;
    // The file as it is now, read unless its settled stamp is the one it was read under (and
    // the folder is not watched); kept for the next use.
    std::shared_ptr<const Snapshot> reread(bool watched) const;
    // Null when the bytes do not decode.
    static std::shared_ptr<const Snapshot> decode(const std::string& bytes);
    bool save(const Shares& shares) const;
    ShareResult shareLocked(const Meeting& meeting, Timestamp now) const;
    std::vector<std::optional<std::int64_t>> refreshRevisionsLocked(
        const std::vector<Content>& meetings) const;
    // One meeting's step on a loaded dictionary; `raised` is set when the revision rose.
    static std::optional<std::int64_t> refreshRevision(Shares& shares, const Content& meeting,
                                                       bool& raised);

    // What the file held at its last use.
    struct LastRead {
        std::string bytes;  // empty for a missing file
        bool missing = false;
        std::shared_ptr<const Snapshot> snapshot;  // null: the bytes do not decode
        // The stamp the bytes were read under, when it had settled and held throughout.
        std::optional<files::FileStamp> stamp;
        // Good until the folder's watch names the file: read after the poll, one link only.
        bool trusted = false;
    };

    const Path url_;
    const Options options_;
    const FileSystem& files_;
    const std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    // Guards the fields below: meeting cleanup reads the file without the store's mutex.
    mutable std::mutex lastReadLock_;
    mutable std::optional<LastRead> lastRead_;
    mutable std::unique_ptr<FolderWatch> watch_;
    mutable FolderWatch::Key watchKey_ = 0;
};

}  // namespace varn
