/*
 * Keeps one share record per meeting id and stores all of them in a single JSON file. Reads go
 * through snapshot(), which answers from the last read or by way of reread() and decode(). Changes
 * take mutex_, then the file lock, load a copy of the records, alter it and save it back whole. A
 * null snapshot means the file could not be read or decoded, unlike a missing file, which counts
 * as having no shares: readers then answer as if nothing were shared, and writers give up without
 * saving. Where both mutexes are needed, mutex_ is taken before lastReadLock_.
 */
#include "varn/meetings/AgentShareStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <limits>
#include <system_error>

#include "RecordSupport.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/core/VarnHome.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/PlaybackAddress.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Env.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Ids that differ only in how a character is composed meet in one entry: "é" as one code point and
// as "e" plus a combining accent give the same key.
std::string key(std::string_view meetingID) {
    return text::nfc(meetingID);
}

// The entry of a meeting id, found by its composed form; an ASCII id is its own, looked up
// without a copy.
template <typename Map>
auto findShare(Map& shares, std::string_view meetingID) {
    if (text::isAscii(meetingID)) return shares.find(meetingID);
    return shares.find(key(meetingID));
}

// A bare file name has an empty parent path; "." names the same folder in a form that can be
// created, watched and joined with the lock's name.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    const auto parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Stores the new fingerprint together with the raised revision, so the same content does not raise
// it again: revision 4 becomes 5 once and stays there until the content changes.
void raise(AgentShare& share, std::string fingerprint) {
    // A revision at the top of the range stays there rather than wrapping to a negative one.
    if (share.revision < std::numeric_limits<std::int64_t>::max()) ++share.revision;
    share.fingerprint = std::move(fingerprint);
}

// An optional "+" or "-" followed by digits only; no value for anything else or an overflow.
std::optional<std::int64_t> decimal(std::string_view text) {
    // The parser fills a long long, which need not be the same type as std::int64_t, hence the
    // separate variable and the cast.
    long long value = 0;
    if (!text::parseInt64(text, value)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

AgentShareStore::AgentShareStore(Path url) : AgentShareStore(std::move(url), Options()) {}

// A file system or clock absent from the options is replaced by the system's own.
AgentShareStore::AgentShareStore(Path url, Options options)
    : url_(std::move(url)),
      options_(options),
      files_(options.files ? *options.files : FileSystem::system()),
      clock_(options.clock ? std::move(options.clock)
                           // The process-wide Env lives on; nothing owns its clock here.
                           : std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(),
                                                          &Env::system().wallClock())) {}

AgentShareStore::~AgentShareStore() = default;

const AgentShareStore::Path& AgentShareStore::defaultURL() {
    // Worked out once, on the first call; a home folder that changes later in the process does not
    // move it.
    static const Path url = VarnHome::url() / "data" / "meetings" / "agent-shares.json";
    return url;
}

AgentShareStore::Path AgentShareStore::lockURL() const {
    return folderOf(url_) / std::string(lockFileName);
}

const AgentShare* AgentShareStore::Snapshot::find(std::string_view meetingID) const {
    const auto it = findShare(shares, meetingID);
    return it == shares.end() ? nullptr : &it->second;
}

// The caller passes the profile because a share record does not hold one. A revoked or unknown
// meeting is hidden whatever the profile; a shared one under a protected profile shows only when
// protected content is asked for.
bool AgentShareStore::Snapshot::visible(std::string_view meetingID, MeetingPrivacyProfile profile,
                                        ProtectedContent protectedContent) const {
    const AgentShare* share = find(meetingID);
    if (!share || share->revokedAt) return false;
    return protectedContent == ProtectedContent::included || !isProtected(profile);
}

// Takes only lastReadLock_, so a reader need not wait for a share or revoke that holds mutex_
// through its whole save. The result is immutable and stays usable after later reads replace the
// cached one.
std::shared_ptr<const AgentShareStore::Snapshot> AgentShareStore::snapshot() const {
    std::lock_guard guard(lastReadLock_);
    return current();
}

// Includes revoked records, oldest sharedAt first. An unreadable file gives an empty list.
std::vector<AgentShare> AgentShareStore::all() const {
    std::lock_guard guard(mutex_);
    const auto read = snapshot();
    if (!read) return {};
    return read->bySharedAt;
}

AgentShareState AgentShareStore::state(std::string_view meetingID) const {
    std::lock_guard guard(mutex_);
    const auto read = snapshot();
    if (!read) return AgentShareState::never();
    const auto it = findShare(read->shares, meetingID);
    if (it == read->shares.end()) return AgentShareState::never();
    if (it->second.revokedAt) return AgentShareState::revoked(*it->second.revokedAt);
    return AgentShareState::shared(it->second);
}

bool AgentShareStore::isShared(std::string_view meetingID) const {
    return state(meetingID).kind() == AgentShareState::Kind::shared;
}

// Answers in the order of the ids, repeated ids included, all from one snapshot, so no change to
// the file can fall between two answers. Ids without a record keep the "never" they start with.
std::vector<AgentShareState> AgentShareStore::states(
    const std::vector<std::string_view>& meetingIDs) const {
    std::vector<AgentShareState> out(meetingIDs.size(), AgentShareState::never());
    if (meetingIDs.empty()) return out;
    std::lock_guard guard(mutex_);
    const auto read = snapshot();
    if (!read) return out;
    for (std::size_t i = 0; i < meetingIDs.size(); ++i) {
        const auto it = findShare(read->shares, meetingIDs[i]);
        if (it == read->shares.end()) continue;
        out[i] = it->second.revokedAt ? AgentShareState::revoked(*it->second.revokedAt)
                                      : AgentShareState::shared(it->second);
    }
    return out;
}

// Looks at the profile alone; whether the meeting is already shared plays no part.
bool AgentShareStore::canShare(const Meeting& meeting) {
    return !isProtected(meeting.profile);
}

bool AgentShareStore::isVisible(const Meeting& meeting, ProtectedContent protectedContent) const {
    if (!isShared(meeting.id)) return false;
    return protectedContent == ProtectedContent::included || !isProtected(meeting.profile);
}

bool AgentShareStore::isVisible(const AgentShareState& state, MeetingPrivacyProfile profile,
                                ProtectedContent protectedContent) {
    if (state.kind() != AgentShareState::Kind::shared) return false;
    return protectedContent == ProtectedContent::included || !isProtected(profile);
}

// The profile is checked before any lock is taken, so a refused meeting leaves the file untouched.
AgentShareStore::ShareResult AgentShareStore::share(const Meeting& meeting, Timestamp now) {
    if (!canShare(meeting)) return Unexpected(AgentShareError::protectedProfile);
    std::lock_guard guard(mutex_);
    // Two layers of result: the outer one is empty when the locked step gave no answer, the inner
    // one carries the step's own success or error.
    auto result = withFileLock([&] { return shareLocked(meeting, now); });
    if (!result) return Unexpected(AgentShareError::saveFailed);
    return std::move(*result);
}

// True means the meeting is not shared afterwards, which includes one that never was. False means
// the change could not be stored.
bool AgentShareStore::revoke(std::string_view meetingID, Timestamp at) {
    std::lock_guard guard(mutex_);
    return withFileLock([&] { return revokeLocked(meetingID, at); }).value_or(false);
}

std::optional<std::int64_t> AgentShareStore::revision(const Meeting& meeting) {
    // One meeting in gives exactly one answer out, so front() always has an element.
    return revisions({&meeting}).front();
}

// The pointers must not be null. All fingerprints are computed here, before revisionsByFingerprint
// takes mutex_, so that hashing long transcripts does not hold up other calls.
std::vector<std::optional<std::int64_t>> AgentShareStore::revisions(
    const std::vector<const Meeting*>& meetings) {
    std::vector<std::string> fingerprints;
    fingerprints.reserve(meetings.size());
    for (const Meeting* meeting : meetings)
        fingerprints.push_back(fingerprint(*meeting));
    std::vector<Content> contents;
    contents.reserve(meetings.size());
    for (std::size_t i = 0; i < meetings.size(); ++i)
        contents.push_back({meetings[i]->id, fingerprints[i]});
    return revisionsByFingerprint(contents);
}

// Gives one answer per meeting, in order, and no value for one that is unknown or revoked. With
// revision 4 stored, the same fingerprint answers 4 without the file lock; a different one goes
// through the locked step, which stores and answers 5.
std::vector<std::optional<std::int64_t>> AgentShareStore::revisionsByFingerprint(
    const std::vector<Content>& meetings) {
    if (meetings.empty()) return {};
    std::lock_guard guard(mutex_);
    // Nothing to raise: the answers are those of the locked step, which would not write.
    if (const auto read = snapshot()) {
        std::vector<std::optional<std::int64_t>> answers(meetings.size());
        bool unchanged = true;
        for (std::size_t i = 0; i < meetings.size() && unchanged; ++i) {
            const auto it = findShare(read->shares, meetings[i].meetingID);
            if (it == read->shares.end() || it->second.revokedAt) continue;
            // One changed fingerprint ends the loop, and the answers gathered so far are dropped:
            // the locked step works out all of them again.
            unchanged = it->second.fingerprint == meetings[i].fingerprint;
            answers[i] = it->second.revision;
        }
        if (unchanged) return answers;
    }
    // The step loads the file afresh under the lock instead of using the snapshot above, since
    // another process may have written in between.
    auto result = withFileLock([&] { return refreshRevisionsLocked(meetings); });
    if (!result) return std::vector<std::optional<std::int64_t>>(meetings.size());
    return std::move(*result);
}

// Runs under mutex_ and the file lock. A first share starts at revision 1 with the current
// fingerprint, so the comparison further down does not raise it straight away.
AgentShareStore::ShareResult AgentShareStore::shareLocked(const Meeting& meeting,
                                                          Timestamp now) const {
    auto shares = load();
    // A damaged file is left exactly as it is.
    if (!shares) return Unexpected(AgentShareError::saveFailed);
    std::string fp = fingerprint(meeting);
    auto it = shares->find(key(meeting.id));
    if (it == shares->end()) {
        it = shares->emplace(key(meeting.id), AgentShare(meeting.id, now, std::nullopt, 1, fp))
                 .first;
    }
    AgentShare& entry = it->second;
    // Sharing again after a revocation renews the date but keeps the revision counting: a record
    // revoked at 3 comes back as 3 with unchanged content and as 4 with changed content. An active
    // share keeps its first date.
    if (entry.revokedAt) {
        entry.sharedAt = now;
        entry.revokedAt.reset();
    }
    if (entry.fingerprint != fp) raise(entry, std::move(fp));
    // The record is returned only once it is stored; on failure the altered copy is dropped and
    // the file's state stands.
    if (!save(*shares)) return Unexpected(AgentShareError::saveFailed);
    return entry;
}

// Marks the record rather than erasing it, so the revision is still there when the meeting is
// shared again.
bool AgentShareStore::revokeLocked(std::string_view meetingID, Timestamp at) const {
    auto shares = load();
    if (!shares) return false;
    const auto it = findShare(*shares, meetingID);
    // Nothing to do: the file is not written and an earlier revocation date stays.
    if (it == shares->end() || it->second.revokedAt) return true;
    it->second.revokedAt = at;
    return save(*shares);
}

std::vector<std::optional<std::int64_t>> AgentShareStore::refreshRevisionsLocked(
    const std::vector<Content>& meetings) const {
    std::vector<std::optional<std::int64_t>> out(meetings.size());
    auto shares = load();
    if (!shares) return out;
    // Shared by the whole loop, so several raised records cost one save and none costs no write at
    // all.
    bool raised = false;
    for (std::size_t i = 0; i < meetings.size(); ++i)
        out[i] = refreshRevision(*shares, meetings[i], raised);
    // The raised revisions are answered even when the save fails; the next call raises the
    // stored values again and so answers the same numbers.
    if (raised) (void)save(*shares);
    return out;
}

// Alters only the passed map; the caller saves when `raised` is set. The flag is never cleared
// here, so an earlier meeting's change is not lost.
std::optional<std::int64_t> AgentShareStore::refreshRevision(Shares& shares, const Content& meeting,
                                                             bool& raised) {
    const auto it = findShare(shares, meeting.meetingID);
    if (it == shares.end() || it->second.revokedAt) return std::nullopt;
    if (it->second.fingerprint != meeting.fingerprint) {
        raise(it->second, std::string(meeting.fingerprint));
        raised = true;
    }
    return it->second.revision;
}

// The folder must exist before the lock file can be opened in it. When the folder cannot be made
// or the lock cannot be had, the result is empty and the caller must not write. Otherwise the call
// waits for the present holder.
std::optional<files::FileLock> AgentShareStore::acquireFileLock() const {
    const Path folder = folderOf(url_);
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        try {
            files::createDirectories(folder, files::kPrivateFolderMode);
        } catch (...) {
            return std::nullopt;
        }
    }
    // The lock is a file beside the share file: save() replaces the share file by renaming, so a
    // lock on that file would stay with the old one and no longer keep out the next writer.
    const Path lockPath = lockURL();
    auto lock = files::FileLock::tryExclusive(lockPath, files::FileLock::Wait::block);
    if (!lock) return std::nullopt;
    // A lock file left with another mode is made private again, through the open descriptor
    // (the path may name another file by now); failure changes nothing.
    (void)lock->restrictToOwner();
    return lock;
}

// Copies the records, because the snapshot is shared with readers and must not change under them.
// Empty for an unreadable file, which keeps writers from replacing it with a nearly empty one.
std::optional<AgentShareStore::Shares> AgentShareStore::load() const {
    const auto read = snapshot();
    if (!read) return std::nullopt;
    return read->shares;
}

// Needs lastReadLock_ held, as it changes the watch and the cached read. With kernel watching the
// cached snapshot is returned as long as no event names the file; otherwise each call examines the
// file.
std::shared_ptr<const AgentShareStore::Snapshot> AgentShareStore::current() const {
    if (options_.watching == FolderWatching::kernel) {
        bool named = true;
        if (!watch_) {
            watch_ = std::make_unique<FolderWatch>(files_, "die Freigabedatei");
            // The watch is set up before the first read, so the folder is already being watched
            // while that read runs.
            watchKey_ = watch_->watchTop(folderOf(url_));
        } else {
            watch_->poll();
            // "everything" stands for news that cannot be narrowed to names and forces a new read.
            // The binary search relies on the names being sorted.
            const FolderWatch::News& news = watch_->news(watchKey_);
            named = news.everything || std::binary_search(news.names.begin(), news.names.end(),
                                                          url_.filename().native());
        }
        // Read after this poll and not named since: the file is still what was read.
        if (!named && lastRead_ && lastRead_->trusted) return lastRead_->snapshot;
        return reread(watch_->watched(watchKey_));
    }
    return reread(false);
}

// Examines the file and decodes it only when its bytes differ from the last read. `watched` tells
// whether events cover the folder; only then may the result be marked as trusted for current() to
// reuse.
std::shared_ptr<const AgentShareStore::Snapshot> AgentShareStore::reread(bool watched) const {
    static const auto noShares = std::make_shared<const Snapshot>();
    // Taken before the file is examined, so the later settled check compares the stamp with a time
    // from before the read.
    const Timestamp start = clock_->now();
    // A link is followed, but its target may change without an event of this folder.
    struct stat before {};
    int examined = ::lstat(url_.c_str(), &before);
    const bool linked = examined == 0 && S_ISLNK(before.st_mode);
    if (linked) examined = ::stat(url_.c_str(), &before);
    if (examined != 0) {
        // Anything but "no such file" means the contents are unknown. The cached read goes too, so
        // that the next call tries again.
        if (errno != ENOENT) {
            lastRead_.reset();
            return nullptr;
        }
        // Its creation is an event of the watched folder.
        lastRead_ = LastRead{.bytes = {},
                             .missing = true,
                             .snapshot = noShares,
                             .stamp = std::nullopt,
                             .trusted = watched};
        return noShares;
    }
    const files::FileStamp stamp = files::stampOf(before);
    // The stamp the bytes were read under names them while it stays the same.
    if (lastRead_ && !lastRead_->missing && lastRead_->stamp == stamp && !watched)
        return lastRead_->snapshot;
    std::string bytes;
    try {
        bytes = files_.readRegularFile(url_);
    } catch (const std::exception& error) {
        // The file may vanish between the stat and this read; that still counts as no shares, but
        // is not cached.
        lastRead_.reset();
        if (isFileNotFound(error)) return noShares;
        return nullptr;
    }
    std::shared_ptr<const Snapshot> read;
    if (lastRead_ && !lastRead_->missing && lastRead_->bytes == bytes) {
        // The same bytes decode to the same shares.
        read = lastRead_->snapshot;
    } else {
        read = decode(bytes);
    }
    // The stamp is kept only if it was settled at the start and is unchanged after the read. If
    // the file was replaced meanwhile, the empty stamp matches nothing and the next unwatched call
    // reads again.
    const bool settled = files::settledAt(stamp, start) && files::stamp(url_) == stamp;
    // A file with another link can be written through it without an event of this folder.
    const bool oneLink = !linked && before.st_nlink == 1;
    // A null snapshot from a damaged file is cached as well, so the same bad bytes are not decoded
    // on every call.
    lastRead_ = LastRead{.bytes = std::move(bytes),
                         .missing = false,
                         .snapshot = read,
                         .stamp = settled ? std::optional(stamp) : std::nullopt,
                         .trusted = watched && oneLink};
    return read;
}

// All or nothing: a single entry that does not decode makes the whole result null, so save() can
// never drop an entry that could not be understood.
std::shared_ptr<const AgentShareStore::Snapshot> AgentShareStore::decode(const std::string& bytes) {
    try {
        const MeetingJSONCoder& coder = MeetingArchive::decoder();
        const Json file = coder.parse(bytes);
        detail::readObject(file);
        // Any schema number is accepted; only its presence is required.
        detail::atKey("schema", [&] { return json::requireInt(file, "schema"); });
        auto entries = detail::readArray<AgentShare>(
            file, "shares", [&](const Json& entry) { return AgentShare::fromJson(entry, coder); });
        auto read = std::make_shared<Snapshot>();
        // A later entry for the same meeting replaces an earlier one.
        for (AgentShare& entry : entries)
            read->shares.insert_or_assign(key(entry.meetingID), std::move(entry));
        read->bySharedAt.reserve(read->shares.size());
        for (const auto& [id, share] : read->shares) {
            read->bySharedAt.push_back(share);
            read->meetingIDs.insert(share.meetingID);
        }
        // Sorted once per decode, so all() only copies. Records with the same date keep the map's
        // order.
        std::stable_sort(
            read->bySharedAt.begin(), read->bySharedAt.end(),
            [](const AgentShare& a, const AgentShare& b) { return a.sharedAt < b.sharedAt; });
        return read;
    } catch (...) {
        return nullptr;
    }
}

// Writes the full set, revoked records included; whatever is missing from `shares` is gone from
// the file. Any exception, from encoding or writing, comes back as false.
bool AgentShareStore::save(const Shares& shares) const {
    try {
        const MeetingJSONCoder& coder = MeetingArchive::encoder();
        Json list = Json::array();
        for (const auto& [id, share] : shares)
            list.push_back(share.toJson(coder));
        const std::string bytes = coder.encode(Json{{"schema", fileSchema}, {"shares", list}});
        // A unique temporary file, flushed and renamed into place, then the folder synced: a
        // crash never leaves a torn file, which would hide every meeting from agents.
        files::writeAtomically(url_, bytes,
                               {.mode = files::kPrivateFileMode,
                                .temporaryName = {},
                                .replace = true,
                                .durable = true});
        return true;
    } catch (...) {
        return false;
    }
}

// Covers the id, title, notes, segments and markers, in their order. A change to anything else,
// such as the profile, does not raise a revision. Adding, removing or reordering a field here
// changes the fingerprints and so raises stored revisions on their next refresh.
std::string AgentShareStore::fingerprint(const Meeting& meeting) {
    std::string input;
    // The closing zero byte keeps neighbouring fields apart: "ab", "c" and "a", "bc" would
    // otherwise run together as the same "abc".
    const auto field = [&input](std::string_view value) {
        input.append(value);
        input.push_back('\0');
    };
    const auto number = [&field](double value) { field(text::shortestDecimal(value)); };
    field(meeting.id);
    field(meeting.title);
    for (const MeetingNote& note : meeting.notes) {
        field(note.id);
        field(note.text);
    }
    for (const TranscriptSegment& segment : meeting.segments) {
        field(segment.id);
        field(segment.text);
        number(segment.t0);
        number(segment.t1);
    }
    for (const TimelineMarker& marker : meeting.markers) {
        field(rawValue(marker.kind));
        number(marker.t);
        field(marker.detail);
    }
    // Only the first kFingerprintBytes bytes of the digest are used, each written as two hex
    // digits.
    const Bytes digest = crypto::sha256(input);
    return hexLower(digest.data(), kFingerprintBytes);
}

// The revision pins the quote to the content it was taken from; revision 3 ends the link in
// "rev=3".
std::string AgentShareStore::quoteLink(std::string_view meeting, std::string_view segment,
                                       std::int64_t revision) {
    return PlaybackAddress::format(linkHost, {meeting, segment}, "rev=" + std::to_string(revision));
}

// The counterpart of quoteLink. An address of another host gives no value, while a missing segment
// or revision still gives a link without it.
std::optional<AgentShareStore::Link> AgentShareStore::parse(std::string_view url) {
    const auto address = PlaybackAddress::parse(url, PlaybackAddress::Reading::lenient);
    if (!address || address->host != linkHost) return std::nullopt;
    Link link;
    link.meeting = address->pieces[0];
    if (address->pieces.size() >= 2) link.segment = address->pieces[1];
    // Only the first "rev" counts, even when its value is no number.
    if (const auto revision = address->queryValue("rev")) link.revision = decimal(*revision);
    return link;
}

}  // namespace varn
