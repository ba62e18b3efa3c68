#include "varn/meetings/MeetingIndex.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "varn/core/MeetingID.h"
#include "varn/platform/Crypto.h"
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

MeetingIndex::MeetingIndex(MeetingArchive archive, std::int64_t cacheLimit)
    : archive_(std::move(archive)), cacheLimit_(cacheLimit < 2 ? 1 : cacheLimit) {}

MeetingIndex::Stats MeetingIndex::stats() const {
    std::lock_guard guard(lock_);
    return counters_;
}

std::int64_t MeetingIndex::cachedMeetings() const {
    std::lock_guard guard(lock_);
    return std::count_if(entries_.begin(), entries_.end(),
                         [](const auto& item) { return item.second.meeting.has_value(); });
}

void MeetingIndex::setAfterReadForTesting(AfterRead callback) {
    std::lock_guard guard(lock_);
    afterReadForTesting_ = std::move(callback);
}

std::vector<Meeting> MeetingIndex::load(const std::optional<std::set<std::string>>& only) {
    std::lock_guard guard(lock_);
    try {
        std::optional<SecretBytes> key;
        if (const auto& keys = archive_.cipher().keys()) key = keys->key();
        if (!key) return loadWithoutKey(only);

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

        std::map<std::string, Entry> fresh;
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
            if (old != entries_.end() && old->second.file == file && old->second.stamp == *seen &&
                (old->second.meeting || !old->second.readable)) {
                ++counters_.hits;
                Entry& reused = fresh.emplace(stem, std::move(old->second)).first->second;
                reused.lastUse = tick_;
                continue;
            }

            auto read = readStably(file, *seen);
            if (!read) continue;
            Entry entry;
            entry.file = std::move(file);
            entry.stamp = read->stamp;
            entry.readable = read->meeting.has_value();
            entry.meeting = std::move(read->meeting);
            entry.lastUse = tick_;
            fresh.emplace(stem, std::move(entry));
        }

        std::vector<Meeting> result;
        for (const auto& [stem, entry] : fresh) {
            if (entry.meeting) result.push_back(*entry.meeting);
        }
        std::stable_sort(result.begin(), result.end(), startsLater);

        evict(fresh);
        entries_ = std::move(fresh);
        return result;
    } catch (...) {
        // Only allocation (or a test callback) can fail here. Entries may have been moved out
        // half-way, so start over: the next call reads every file again.
        entries_.clear();
        return {};
    }
}

std::vector<Meeting> MeetingIndex::loadWithoutKey(
    const std::optional<std::set<std::string>>& only) {
    entries_.clear();
    keyPrint_.reset();
    if (!only) return archive_.loadAll().meetings;
    std::vector<Meeting> result;
    for (const std::string& id : *only) {
        ++counters_.opened;
        std::optional<Meeting> meeting;
        try {
            meeting = archive_.loadMeeting(id);
        } catch (...) {
        }
        if (meeting && text::nfcEqual(meeting->id, id)) result.push_back(std::move(*meeting));
    }
    std::stable_sort(result.begin(), result.end(), startsLater);
    return result;
}

std::optional<MeetingIndex::StableRead> MeetingIndex::readStably(const Path& file, Stamp expected) {
    for (int attempt = 0; attempt < kMaxReadAttempts; ++attempt) {
        ++counters_.opened;
        std::optional<Meeting> meeting = archive_.readFile(file);
        if (meeting && !MeetingID::isSafe(meeting->id)) meeting.reset();
        if (afterReadForTesting_) afterReadForTesting_(file);
        const std::optional<Stamp> now = files::stamp(file);
        if (!now) return std::nullopt;
        if (*now == expected) return StableRead{*now, std::move(meeting)};
        // Replaced while it was read: what was read may be neither the old nor the new file.
        expected = *now;
    }
    return std::nullopt;
}

void MeetingIndex::evict(std::map<std::string, Entry>& entries) const {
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
        decoded[i]->meeting.reset();
        decoded[i]->readable = true;  // read again at its next use
    }
}

}  // namespace varn
