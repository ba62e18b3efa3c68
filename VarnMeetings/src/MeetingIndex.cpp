#include "varn/meetings/MeetingIndex.h"

#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "varn/core/MeetingID.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/SerialQueue.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

bool startsLater(const Meeting& a, const Meeting& b) {
    return a.startedAt > b.startedAt;
}

// Stems of the folder's meeting files: names that are not hidden and whose extension is
// exactly "sealed" or "json". A folder that cannot be listed counts as empty.
std::set<std::string> meetingStems(const std::filesystem::path& dir) {
    std::set<std::string> stems;
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error) return {};
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return {};
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string_view extension = std::string_view(name).substr(dot + 1);
        if (extension == MeetingArchive::sealedExtension ||
            extension == MeetingArchive::legacyExtension) {
            stems.insert(name.substr(0, dot));
        }
    }
    if (error) return {};
    return stems;
}

}  // namespace

MeetingIndex::MeetingIndex(MeetingArchive archive, std::int64_t cacheLimit, const Env& env)
    : archive_(std::move(archive)),
      cacheLimit_(cacheLimit < 2 ? 1 : cacheLimit),
      scheduler_(env.scheduler()) {}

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

std::vector<Meeting> MeetingIndex::load(const std::optional<std::set<std::string>>& only) {
    std::lock_guard guard(lock_);
    try {
        std::optional<Entries> fresh = refresh(only, Need::meeting);
        if (!fresh) return loadWithoutKey(only);
        std::vector<Meeting> result;
        for (const Entry* entry : byStart(*fresh))
            result.push_back(*entry->meeting);
        for (auto& [stem, entry] : *fresh) {
            if (entry.meeting) entry.lastUse = tick_;
        }
        evict(*fresh);
        entries_ = std::move(*fresh);
        return result;
    } catch (...) {
        // Only allocation can fail here. Entries may have been moved out
        // half-way, so start over: the next call reads every file again.
        entries_.clear();
        return {};
    }
}

MeetingIndex::Digests MeetingIndex::digests(const std::optional<std::set<std::string>>& only) {
    std::lock_guard guard(lock_);
    try {
        std::optional<Entries> fresh = refresh(only, Need::digest);
        Digests result;
        if (!fresh) {
            for (const Meeting& meeting : loadWithoutKey(only))
                result.push_back(std::make_shared<const MeetingDigest>(meeting));
            return result;
        }
        for (const Entry* entry : byStart(*fresh))
            result.push_back(entry->digest);
        evict(*fresh);
        entries_ = std::move(*fresh);
        return result;
    } catch (...) {
        entries_.clear();
        return {};
    }
}

std::shared_ptr<const Meeting> MeetingIndex::meeting(
    std::string_view id, const std::optional<std::set<std::string>>& only) {
    std::lock_guard guard(lock_);
    try {
        std::optional<Entries> fresh = refresh(only, Need::digest);
        if (!fresh) {
            for (Meeting& meeting : loadWithoutKey(only)) {
                if (meeting.id == id) return std::make_shared<const Meeting>(std::move(meeting));
            }
            return nullptr;
        }
        Entry* found = nullptr;
        for (Entry* entry : byStart(*fresh)) {
            if (entry->digest->header().id == id) {
                found = entry;
                break;
            }
        }
        std::shared_ptr<const Meeting> result;
        if (found && !found->meeting) {
            // Listed from its digest; the meeting itself was evicted or never kept.
            if (auto read = readStably(found->file, found->stamp)) {
                found->stamp = read->stamp;
                found->readable = read->decoded.digest != nullptr;
                found->meeting = std::move(read->decoded.meeting);
                found->digest = std::move(read->decoded.digest);
            } else {
                found = nullptr;
            }
        }
        // A file replaced since it was listed may hold another meeting by now.
        if (found && found->meeting && found->meeting->id == id) {
            found->lastUse = tick_;
            result = found->meeting;
        }
        evict(*fresh);
        entries_ = std::move(*fresh);
        return result;
    } catch (...) {
        entries_.clear();
        return nullptr;
    }
}

std::optional<MeetingIndex::Entries> MeetingIndex::refresh(
    const std::optional<std::set<std::string>>& only, Need need) {
    std::optional<SecretBytes> key;
    if (const auto& keys = archive_.cipher().keys()) key = keys->key();
    if (!key) return std::nullopt;
    unopenedWithoutKey_.clear();

    Bytes print = crypto::sha256(key->data(), key->size());
    if (!keyPrint_ || *keyPrint_ != print) {
        entries_.clear();
        keyPrint_ = std::move(print);
    }
    ++tick_;

    std::set<std::string> stems = meetingStems(archive_.dir());
    if (only) {
        std::erase_if(stems, [&](const std::string& stem) { return !only->contains(stem); });
    }

    Entries fresh;
    std::vector<Pending> pending;
    for (const std::string& stem : stems) {
        Path file = archive_.url(stem);
        std::optional<Stamp> seen = files::stamp(file);
        if (!seen) {
            // Only a missing sealed file lets the legacy file stand in; any other failure
            // could hide a newer sealed file behind an old legacy one.
            if (errno != ENOENT) continue;
            file = archive_.legacyURL(stem);
            seen = files::stamp(file);
            if (!seen) continue;
        }

        const auto old = entries_.find(stem);
        if (old != entries_.end() && old->second.file == file && old->second.stamp == *seen) {
            const Entry& known = old->second;
            const bool served =
                !known.readable ||
                (need == Need::meeting ? known.meeting != nullptr : known.digest != nullptr);
            if (served) {
                ++counters_.hits;
                fresh.emplace(stem, std::move(old->second));
                continue;
            }
        }
        pending.push_back(Pending{stem, std::move(file), *seen, std::nullopt});
    }

    const bool many = pending.size() >= kParallelReadThreshold;
    if (many) readInParallel(pending, need);
    for (Pending& item : pending) {
        auto read = readStably(item.file, item.seen, std::move(item.first));
        if (!read) continue;
        Entry entry;
        entry.file = std::move(item.file);
        entry.stamp = read->stamp;
        entry.readable = read->decoded.digest != nullptr;
        entry.notOpened = read->decoded.notOpened;
        entry.digest = std::move(read->decoded.digest);
        // Listing and searching keep only the digest; a decoded meeting they kept would only
        // push out the meetings an agent asked for.
        if (need == Need::meeting) entry.meeting = std::move(read->decoded.meeting);
        entry.lastUse = tick_;
        fresh.emplace(item.stem, std::move(entry));
    }
    if (many) {
        // Reading left the pages of every decoded file free; hand them back to the system,
        // so a library read once does not stay resident at the peak of its reading.
        pending.clear();
        ::malloc_trim(0);
    }
    return fresh;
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

std::vector<Meeting> MeetingIndex::loadWithoutKey(
    const std::optional<std::set<std::string>>& only) {
    entries_.clear();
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

std::vector<MeetingIndex::Entry*> MeetingIndex::byStart(Entries& entries) {
    std::vector<Entry*> out;
    for (auto& [stem, entry] : entries) {
        if (entry.digest) out.push_back(&entry);
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
        return a->digest->header().startedAt > b->digest->header().startedAt;
    });
    return out;
}

void MeetingIndex::evict(Entries& entries) const {
    std::vector<Entry*> decoded;
    for (auto& [stem, entry] : entries) {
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
