/*
 * Keeps a folder of recordings whose state lies in the file names: ".wav.part" is unfinished,
 * ".wav" finished and ".done.wav" marked by markDone. newSpool starts a recording, and
 * recoverOrphans finishes part files that no running recording has locked. list turns the finished
 * files into records, newest first, and menuList, retranscribeCandidate and toDelete choose from
 * such a list and depend on its order. newSpool, finalizePart and markDone turn exceptions into a
 * null, empty or unchanged result.
 */
#include "varn/core/RecordingStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "varn/core/VarnHome.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr const char* kPartSuffix = ".wav.part";
constexpr const char* kDoneSuffix = ".done.wav";
constexpr double kRecordingSampleRate = 16000;
constexpr std::int64_t kSecondsPerMinute = 60;
// Longer durations print as this many seconds rather than overflowing.
constexpr double kLongestDuration = 9.2e18;

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The folder's entry names, sorted; empty when it cannot be listed.
std::vector<std::string> entryNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) return {};
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) return {};
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Joins both parts of the stamp: 10 s and 500000000 ns give 10.5.
double seconds(const struct statx_timestamp& stamp) {
    return static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) / 1e9;
}

}  // namespace

RecordingStore::Path RecordingStore::dir() {
    return VarnHome::url() / "data" / "recordings";
}

// The rights are set on each call, so a folder that existed before with wider ones is narrowed
// too.
void RecordingStore::ensureDir(const Path& url) {
    files::createDirectories(url, files::kPrivateFolderMode);
    if (!files::restrictToOwner(url, files::Entry::folder)) throwFileError(url, "chmod");
}

// Null means that the recording could not be started, whatever the reason, so the caller has to
// test for it.
std::shared_ptr<RecordingSpool> RecordingStore::newSpool(const Path& directory, const Env& env) {
    try {
        return RecordingSpool::create(directory, env.wallClock().now(), env);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// On failure the file keeps its part name, and a later recovery pass can try again.
std::optional<RecordingStore::Path> RecordingStore::finalizePart(const Path& url) {
    try {
        return RecordingSpool::completePart(url, &RecordingSpool::writeAtPosition,
                                            &RecordingSpool::synchronize);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The descriptor opened here holds the lock until the file is dealt with, so two passes cannot
// finish the same recording. completePart opens the path a second time but takes no lock, so it
// does not collide with this one.
std::vector<RecordingStore::Path> RecordingStore::recoverOrphans(const Path& directory) {
    std::vector<Path> recovered;
    for (const auto& name : entryNames(directory)) {
        if (!endsWith(name, kPartSuffix)) continue;
        const Path path = directory / name;
        files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) continue;
        // A running recording holds the lock: leave its file alone.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // A file no longer than its header has no audio to save and is deleted instead of
        // finished.
        if (status.st_size > static_cast<off_t>(WavWriter::kHeaderBytes)) {
            if (auto finished = finalizePart(path)) recovered.push_back(std::move(*finished));
        } else {
            ::unlink(path.c_str());
        }
    }
    return recovered;
}

std::vector<RecordingStore::Recording> RecordingStore::list(const Path& directory) {
    std::vector<Recording> recordings;
    for (const auto& name : entryNames(directory)) {
        const Path path = directory / name;
        // Only the last extension counts: "rec-a.wav.part" has ".part" and is skipped, while
        // "rec-a.done.wav" has ".wav" and stays in.
        if (path.extension() != ".wav") continue;
        struct statx status {};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                    STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &status) != 0)
            continue;
        // stx_mask says which fields the file system really filled in; the others must not be read
        // as values.
        if (!(status.stx_mask & STATX_SIZE) || !(status.stx_mask & STATX_TYPE) ||
            !S_ISREG(status.stx_mode))
            continue;
        Timestamp date = 0;
        // The birth time does not move when the header is patched, so a recording recovered much
        // later still sorts by when it was begun.
        if (status.stx_mask & STATX_BTIME) {
            date = seconds(status.stx_btime);
        } else if (status.stx_mask & STATX_MTIME) {
            // File systems without birth times: the modification time stands in.
            date = seconds(status.stx_mtime);
        } else {
            continue;
        }
        // The sizes are unsigned, so a file shorter than the header would otherwise wrap to a huge
        // length.
        const std::uint64_t audioBytes = status.stx_size > WavWriter::kHeaderBytes
                                             ? status.stx_size - WavWriter::kHeaderBytes
                                             : 0;
        // Two bytes make a sample: 32000 audio bytes are 16000 samples, which at 16000 per second
        // last 1 second.
        recordings.push_back({.url = path,
                              .date = date,
                              .seconds = static_cast<double>(audioBytes / 2) / kRecordingSampleRate,
                              .done = endsWith(name, kDoneSuffix)});
    }
    // Newest first. The name decides between equal dates, so the order is the same on each call
    // although std::sort is not stable.
    std::sort(recordings.begin(), recordings.end(), [](const Recording& a, const Recording& b) {
        if (a.date != b.date) return a.date > b.date;
        return a.url.filename().string() > b.url.filename().string();
    });
    return recordings;
}

// Puts all recordings that are not done first, then the first doneLimit done ones, each group in
// the order given.
std::vector<RecordingStore::Recording> RecordingStore::menuList(
    const std::vector<Recording>& recordings, std::size_t doneLimit) {
    std::vector<Recording> out;
    for (const auto& recording : recordings) {
        if (!recording.done) out.push_back(recording);
    }
    std::size_t done = 0;
    for (const auto& recording : recordings) {
        // done is raised only for done recordings, because && stops early. With a limit of 2 the
        // third one finds done at 2 and is left out.
        if (recording.done && done++ < doneLimit) out.push_back(recording);
    }
    return out;
}

// With the order from list this is the newest recording not yet done, or else the newest of all;
// only an empty list gives no result.
std::optional<RecordingStore::Recording> RecordingStore::retranscribeCandidate(
    const std::vector<Recording>& recordings) {
    for (const auto& recording : recordings) {
        if (!recording.done) return recording;
    }
    if (recordings.empty()) return std::nullopt;
    return recordings.front();
}

// Returns the path under which the file is now found: "rec-a.wav" becomes "rec-a.done.wav". If the
// rename fails the old path comes back, and a name already marked is returned untouched.
RecordingStore::Path RecordingStore::markDone(const Path& url) {
    if (endsWith(url.filename().string(), kDoneSuffix)) return url;
    const Path target = url.parent_path() / (url.stem().string() + kDoneSuffix);
    try {
        files::renameNoReplace(url, target);
        return target;
    } catch (const std::exception&) {
        return url;
    }
}

// Expects the newest first. Age removes a recording in either state; after that, those not done
// are limited by their total length and done ones by their place in the list.
std::vector<RecordingStore::Recording> RecordingStore::toDelete(
    const std::vector<Recording>& recordings, Timestamp now) {
    std::vector<Recording> doomed;
    double undelivered = 0;
    for (std::size_t index = 0; index < recordings.size(); ++index) {
        const auto& recording = recordings[index];
        if (now - recording.date > maxAge) {
            doomed.push_back(recording);
        } else if (!recording.done) {
            undelivered += recording.seconds;
            // The sum includes recordings already chosen, so once it passes the limit the older
            // ones go as well. With a limit of 100 and lengths of 60, 30, 20 and 5, the sums are
            // 60, 90, 110 and 115, and the last two are deleted.
            if (undelivered > maxUndeliveredSeconds) doomed.push_back(recording);
        } else if (index >= static_cast<std::size_t>(keepDoneNewest)) {
            doomed.push_back(recording);
        }
    }
    return doomed;
}

// Part files are left alone because list skips them. A file that cannot be unlinked stays and is
// considered again at the next call.
void RecordingStore::prune(const Path& directory, Timestamp now) {
    for (const auto& recording : toDelete(list(directory), now))
        ::unlink(recording.url.c_str());
}

// Rounds before choosing the unit, so 59.6 prints as "1:00 min" and not "60 s"; 125 prints as
// "2:05 min". NaN and infinities print as "0 s", and negative values stay in seconds.
std::string RecordingStore::duration(double seconds) {
    const double rounded = std::isfinite(seconds) ? std::round(seconds) : 0;
    const auto whole =
        static_cast<std::int64_t>(std::clamp(rounded, -kLongestDuration, kLongestDuration));
    char text[64];
    if (whole < kSecondsPerMinute) {
        std::snprintf(text, sizeof text, "%" PRId64 " s", whole);
    } else {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 " min", whole / kSecondsPerMinute,
                      whole % kSecondsPerMinute);
    }
    return text;
}

}  // namespace varn
