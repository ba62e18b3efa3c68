#include "varn/meetings/MeetingIndex.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "MeetingFolder.h"
#include "varn/core/MeetingID.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/SerialQueue.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

bool startsLater(const Meeting& a, const Meeting& b) {
    return a.startedAt > b.startedAt;
}

}  // namespace

MeetingIndex::MeetingIndex(MeetingArchive archive, std::int64_t cacheLimit, const Env& env,
                           FolderWatching watching)
    : archive_(std::move(archive)),
      cacheLimit_(cacheLimit < 2 ? 1 : cacheLimit),
      scheduler_(env.scheduler()),
      watching_(watching) {}

MeetingIndex::~MeetingIndex() = default;

MeetingIndex::Stats MeetingIndex::stats() const {
    std::lock_guard guard(lock_);
    return counters_;
}

std::vector<std::string> MeetingIndex::unopened() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> ids = unopenedWithoutKey_;
    for (const auto& [stem, entry] : entries_) {
        if (entry.notOpened) ids.push_back(stem);
    }
    return ids;  // the map's order, or the keyless path's ascending ids
}

std::int64_t MeetingIndex::cachedMeetings() const {
    std::lock_guard guard(lock_);
    return std::count_if(entries_.begin(), entries_.end(),
                         [](const auto& item) { return item.second.meeting != nullptr; });
}

void MeetingIndex::forgetEntries() {
    entries_.clear();
    order_.clear();
    ordered_ = false;
    tracked_ = false;
    retry_.clear();
}

std::vector<Meeting> MeetingIndex::load(const std::optional<std::set<std::string>>& only) {
    std::lock_guard guard(lock_);
    const Only asked = only ? &*only : nullptr;
    try {
        if (!refresh(asked, Need::meeting)) return loadWithoutKey(asked);
        std::vector<Meeting> result;
        for (const Entry* entry : byStart())
            result.push_back(*entry->meeting);
        for (auto& [stem, entry] : entries_) {
            if (entry.meeting) entry.lastUse = tick_;
        }
        evict();
        return result;
    } catch (...) {
        // Only allocation can fail here. Entries may have been changed half-way, so start
        // over: the next call reads every file again.
        forgetEntries();
        return {};
    }
}

MeetingIndex::Digests MeetingIndex::digests(const std::optional<std::set<std::string>>& only) {
    std::lock_guard guard(lock_);
    return digestsOf(only ? &*only : nullptr);
}

MeetingIndex::Digests MeetingIndex::digests(const std::set<std::string>& only) {
    std::lock_guard guard(lock_);
    return digestsOf(&only);
}

MeetingIndex::Digests MeetingIndex::digestsOf(Only only) {
    try {
        Digests result;
        if (!refresh(only, Need::digest)) {
            for (const Meeting& meeting : loadWithoutKey(only))
                result.push_back(std::make_shared<const MeetingDigest>(meeting));
            return result;
        }
        const std::vector<Entry*>& order = byStart();
        result.reserve(order.size());
        for (const Entry* entry : order)
            result.push_back(entry->digest);
        evict();
        return result;
    } catch (...) {
        forgetEntries();
        return {};
    }
}

std::shared_ptr<const Meeting> MeetingIndex::meeting(
    std::string_view id, const std::optional<std::set<std::string>>& only) {
    std::lock_guard guard(lock_);
    return meetingOf(id, only ? &*only : nullptr);
}

std::shared_ptr<const Meeting> MeetingIndex::meeting(std::string_view id,
                                                     const std::set<std::string>& only) {
    std::lock_guard guard(lock_);
    return meetingOf(id, &only);
}

std::shared_ptr<const Meeting> MeetingIndex::meetingOf(std::string_view id, Only only) {
    try {
        if (!refresh(only, Need::digest)) {
            for (Meeting& meeting : loadWithoutKey(only)) {
                if (meeting.id == id) return std::make_shared<const Meeting>(std::move(meeting));
            }
            return nullptr;
        }
        // A readable file's meeting carries its stem as id, so the stem finds it.
        const auto found = entries_.find(std::string(id));
        if (found == entries_.end() || !found->second.digest ||
            found->second.digest->header().id != id) {
            evict();
            return nullptr;
        }
        Entry& entry = found->second;
        std::shared_ptr<const Meeting> result;
        bool present = true;
        if (!entry.meeting) {
            // Listed from its digest; the meeting itself was evicted or never kept.
            if (auto read = readStably(entry.file, entry.stamp)) {
                // Replaced since it was examined: examined again at the next call.
                if (!(read->stamp == entry.stamp)) entry.trusted = false;
                entry.stamp = read->stamp;
                entry.readable = read->decoded.digest != nullptr;
                entry.meeting = std::move(read->decoded.meeting);
                entry.digest = std::move(read->decoded.digest);
                ordered_ = false;
            } else {
                present = false;
            }
        }
        // A file replaced since it was listed may hold another meeting by now.
        if (present && entry.meeting && entry.meeting->id == id) {
            entry.lastUse = tick_;
            result = entry.meeting;
        }
        if (!present) {
            // Left out as a file that could not be read stably is, and looked at again.
            retry_.insert(found->first);
            entries_.erase(found);
            ordered_ = false;
        } else if (!entry.trusted) {
            retry_.insert(found->first);
        }
        evict();
        return result;
    } catch (...) {
        forgetEntries();
        return nullptr;
    }
}

bool MeetingIndex::refresh(Only only, Need need) {
    std::optional<SecretBytes> key;
    if (const auto& keys = archive_.cipher().keys()) key = keys->key();
    if (!key) return false;
    unopenedWithoutKey_.clear();

    Bytes print = crypto::sha256(key->data(), key->size());
    if (!keyPrint_ || *keyPrint_ != print) {
        forgetEntries();
        keyPrint_ = std::move(print);
    }
    ++tick_;

    // Which stems this call must examine: all (a listing and a stat of each), or only those the
    // watch's news names.
    bool everything = true;
    bool absent = false;
    std::set<std::string> named;
    if (watching_ == FolderWatching::kernel) {
        if (!watch_) {
            watch_ = std::make_unique<FolderWatch>(archive_.files(), "der Meeting-Ordner");
            watchKey_ = watch_->watchTop(archive_.dir());
        } else {
            watch_->poll();
        }
        const FolderWatch::News& news = watch_->news(watchKey_);
        absent = news.absent;
        if (!news.everything && !news.absent) {
            everything = false;
            for (const std::string& name : news.names) {
                if (const auto stem = MeetingFolder::stemOf(name)) named.emplace(*stem);
            }
        }
    }
    const bool watched = watch_ && watch_->watched(watchKey_);
    const bool sameAsked = tracked_ && (only ? !lastAll_ && lastOnly_ == *only : lastAll_);
    if (!everything && sameAsked && need == Need::digest) {
        refreshNamed(named, only, watched);
        return true;
    }

    const MeetingFolder folder(archive_.dir());
    std::vector<std::string> present;
    if (everything) {
        if (!absent) present = folder.stems();
        // Kept for the calls that learn from the watch; a folder that is not watched is listed
        // at every call.
        if (watched) {
            stems_ = std::set(present.begin(), present.end());
        } else {
            stems_.clear();
        }
    } else {
        for (const std::string& stem : named) {
            // Named: read again, whatever its stamp says (an edit within one tick of the
            // clock keeps the stamp).
            if (entries_.erase(stem)) ordered_ = false;
            if (folder.lists(stem)) {
                stems_.insert(stem);
            } else {
                stems_.erase(stem);
            }
        }
        present.assign(stems_.begin(), stems_.end());
    }
    // The stems of this call, from two sorted lists: those in the folder and, when given,
    // those asked for.
    std::vector<const std::string*> wanted;
    wanted.reserve(present.size());
    if (only) {
        auto asked = only->begin();
        for (const std::string& stem : present) {
            while (asked != only->end() && *asked < stem)
                ++asked;
            if (asked != only->end() && *asked == stem) wanted.push_back(&stem);
        }
    } else {
        for (const std::string& stem : present)
            wanted.push_back(&stem);
    }
    // Entries of other stems are forgotten.
    {
        auto next = wanted.begin();
        for (auto it = entries_.begin(); it != entries_.end();) {
            while (next != wanted.end() && **next < it->first)
                ++next;
            if (next != wanted.end() && **next == it->first) {
                ++it;
            } else {
                it = entries_.erase(it);
                ordered_ = false;
            }
        }
    }

    retry_.clear();
    std::vector<Pending> pending;
    auto known = entries_.begin();
    for (const std::string* stem : wanted) {
        while (known != entries_.end() && known->first < *stem)
            ++known;
        const bool kept = known != entries_.end() && known->first == *stem;
        if (!everything && kept && known->second.trusted &&
            (need == Need::digest || !known->second.readable || known->second.meeting)) {
            ++counters_.hits;
            continue;
        }
        const std::optional<MeetingFolder::Seen> seen = folder.examine(*stem);
        if (!seen) {
            if (kept) {
                known = entries_.erase(known);
                ordered_ = false;
            }
            retry_.insert(*stem);
            continue;
        }
        if (kept && known->second.legacy == seen->legacy && known->second.stamp == seen->stamp) {
            Entry& entry = known->second;
            const bool served =
                !entry.readable ||
                (need == Need::meeting ? entry.meeting != nullptr : entry.digest != nullptr);
            if (served) {
                ++counters_.hits;
                entry.trusted = watched && seen->trustworthy;
                if (!entry.trusted) retry_.insert(*stem);
                continue;
            }
        }
        pending.push_back(
            Pending{*stem, seen->legacy ? archive_.legacyURL(*stem) : archive_.url(*stem),
                    seen->stamp, seen->legacy, watched && seen->trustworthy, std::nullopt});
    }
    readPending(pending, need);
    tracked_ = watched;
    lastAll_ = only == nullptr;
    if (only && lastOnly_ != *only) lastOnly_ = *only;
    if (!only) lastOnly_.clear();
    return true;
}

void MeetingIndex::refreshNamed(const std::set<std::string>& named, Only only, bool watched) {
    // The named files, and those kept for another look (no entry, or one that must be stat'ed
    // at every call); every other entry is served as it is.
    std::set<std::string> work = std::move(retry_);
    retry_.clear();
    work.insert(named.begin(), named.end());
    if (work.empty()) {
        counters_.hits += static_cast<std::int64_t>(entries_.size());
        return;
    }
    const MeetingFolder folder(archive_.dir());
    std::size_t examined = 0;
    for (const std::string& stem : named) {
        if (entries_.erase(stem)) ordered_ = false;
        if (folder.lists(stem)) {
            stems_.insert(stem);
        } else {
            stems_.erase(stem);
        }
    }
    for (const std::string& stem : work)
        examined += entries_.count(stem);
    counters_.hits += static_cast<std::int64_t>(entries_.size() - examined);

    std::vector<Pending> pending;
    for (const std::string& stem : work) {
        const auto known = entries_.find(stem);
        if (!stems_.contains(stem) || (only && !only->contains(stem))) {
            if (known != entries_.end()) {
                entries_.erase(known);
                ordered_ = false;
            }
            continue;
        }
        const std::optional<MeetingFolder::Seen> seen = folder.examine(stem);
        if (!seen) {
            if (known != entries_.end()) {
                entries_.erase(known);
                ordered_ = false;
            }
            retry_.insert(stem);
            continue;
        }
        if (known != entries_.end() && known->second.legacy == seen->legacy &&
            known->second.stamp == seen->stamp) {
            ++counters_.hits;
            known->second.trusted = watched && seen->trustworthy;
            if (!known->second.trusted) retry_.insert(stem);
            continue;
        }
        pending.push_back(
            Pending{stem, seen->legacy ? archive_.legacyURL(stem) : archive_.url(stem), seen->stamp,
                    seen->legacy, watched && seen->trustworthy, std::nullopt});
    }
    readPending(pending, Need::digest);
    tracked_ = watched;
}

void MeetingIndex::readPending(std::vector<Pending>& pending, Need need) {
    const bool many = pending.size() >= kParallelReadThreshold;
    if (many) readInParallel(pending, need);
    for (Pending& item : pending) {
        auto read = readStably(item.file, item.seen, std::move(item.first));
        ordered_ = false;
        if (!read) {
            entries_.erase(item.stem);
            retry_.insert(item.stem);
            continue;
        }
        Entry entry;
        entry.file = std::move(item.file);
        entry.legacy = item.legacy;
        entry.stamp = read->stamp;
        entry.readable = read->decoded.digest != nullptr;
        entry.notOpened = read->decoded.notOpened;
        entry.digest = std::move(read->decoded.digest);
        // Listing and searching keep only the digest; a decoded meeting they kept would only
        // push out the meetings an agent asked for.
        if (need == Need::meeting) entry.meeting = std::move(read->decoded.meeting);
        entry.lastUse = tick_;
        entry.trusted = item.trustworthy;
        if (!entry.trusted) retry_.insert(item.stem);
        entries_.insert_or_assign(item.stem, std::move(entry));
    }
    if (many) {
        // Reading left the pages of every decoded file free; hand them back to the system,
        // so a library read once does not stay resident at the peak of its reading.
        pending.clear();
        ::malloc_trim(0);
    }
}

void MeetingIndex::readInParallel(std::vector<Pending>& pending, Need need) const {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t queues =
        std::min<std::size_t>({cores, kMaxReadQueues, pending.size() / kParallelReadThreshold + 1});
    // Each queue takes the next unread file until none is left, so a slow file does not hold
    // up a share of the others. The first attempts run here; the stamps are compared after.
    std::atomic<std::size_t> next{0};
    const auto work = [this, &pending, &next, need] {
        for (std::size_t i = next++; i < pending.size(); i = next++) {
            pending[i].first = decode(pending[i].file);
            // Only the digest is kept: the meetings of a whole library never sit in memory
            // at once.
            if (need == Need::digest && pending[i].first) pending[i].first->meeting.reset();
        }
    };
    std::vector<std::unique_ptr<SerialQueue>> workers;
    for (std::size_t q = 0; q < queues; ++q) {
        workers.push_back(std::make_unique<SerialQueue>("varn.meeting-index.read", scheduler_));
        workers.back()->async(work);
    }
    // The destructor returns once the queue's work has run.
    workers.clear();
}

std::vector<Meeting> MeetingIndex::loadWithoutKey(Only only) {
    forgetEntries();
    keyPrint_.reset();
    unopenedWithoutKey_.clear();
    if (!only) return archive_.loadAll().meetings;
    std::vector<Meeting> result;
    for (const std::string& id : *only) {
        ++counters_.opened;
        std::optional<Meeting> meeting;
        try {
            meeting = archive_.loadMeeting(id);
        } catch (...) {
            // Without a key no sealed file opens.
            if (files::stamp(archive_.url(id))) unopenedWithoutKey_.push_back(id);
        }
        if (meeting && text::nfcEqual(meeting->id, id)) result.push_back(std::move(*meeting));
    }
    std::stable_sort(result.begin(), result.end(), startsLater);
    return result;
}

std::optional<MeetingIndex::Decoded> MeetingIndex::decode(const Path& file) const {
    try {
        Expected<Meeting, MeetingArchive::Unreadable> meeting = archive_.read(file);
        if (!meeting) {
            Decoded none;
            none.notOpened = meeting.error() == MeetingArchive::Unreadable::notOpened;
            return none;
        }
        if (!MeetingID::isSafe(meeting->id)) return Decoded{};
        auto digest = std::make_shared<const MeetingDigest>(*meeting);
        return Decoded{std::make_shared<const Meeting>(std::move(*meeting)), std::move(digest)};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<MeetingIndex::StableRead> MeetingIndex::readStably(const Path& file, Stamp expected,
                                                                 std::optional<Decoded> first) {
    for (int attempt = 0; attempt < kMaxReadAttempts; ++attempt) {
        ++counters_.opened;
        std::optional<Decoded> decoded = attempt == 0 && first ? std::move(first) : decode(file);
        const std::optional<Stamp> now = files::stamp(file);
        if (!now || !decoded) return std::nullopt;
        if (*now == expected) return StableRead{*now, std::move(*decoded)};
        // Replaced while it was read: what was read may be neither the old nor the new file.
        expected = *now;
    }
    return std::nullopt;
}

const std::vector<MeetingIndex::Entry*>& MeetingIndex::byStart() {
    if (ordered_) return order_;
    // Sorted by keys copied side by side, not through the digests spread over the heap.
    struct Keyed {
        Timestamp startedAt;
        Entry* entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries_.size());
    for (auto& [stem, entry] : entries_) {
        if (entry.digest) keyed.push_back({entry.digest->header().startedAt, &entry});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.startedAt > b.startedAt; });
    order_.clear();
    order_.reserve(keyed.size());
    for (const Keyed& item : keyed)
        order_.push_back(item.entry);
    ordered_ = true;
    return order_;
}

void MeetingIndex::evict() {
    std::vector<Entry*> decoded;
    for (auto& [stem, entry] : entries_) {
        if (entry.meeting) decoded.push_back(&entry);
    }
    if (static_cast<std::int64_t>(decoded.size()) <= cacheLimit_) return;
    std::stable_sort(decoded.begin(), decoded.end(), [](const Entry* a, const Entry* b) {
        if (a->lastUse != b->lastUse) return a->lastUse > b->lastUse;
        return a->meeting->startedAt > b->meeting->startedAt;
    });
    for (std::size_t i = static_cast<std::size_t>(cacheLimit_); i < decoded.size(); ++i) {
        decoded[i]->meeting.reset();  // read again at its next use; the digest stays
    }
}

}  // namespace varn
