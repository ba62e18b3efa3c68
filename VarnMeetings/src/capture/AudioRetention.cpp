/*
 * Deletes the audio files in a directory whose age has reached the limit of the privacy profile,
 * and returns the count, the time and a German log line. Age is the passed `now` minus the file's
 * modification time. The timeline sidecar goes only after its audio file was removed. A file that
 * cannot be removed is skipped and not counted.
 */
#include "varn/capture/AudioRetention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "varn/capture/AudioTimeline.h"

namespace varn {

namespace {

// "HH:mm" of `now` in the local time zone; "00:00" for a time the calendar cannot hold.
std::string localClock(Timestamp now) {
    constexpr double kLargest = 1e15;
    const double whole = std::floor(now);
    std::tm local{};
    // Checked before the cast, because converting a double that does not fit the integer type is
    // undefined.
    if (!std::isfinite(whole) || std::fabs(whole) > kLargest) return "00:00";
    const auto seconds = static_cast<std::time_t>(whole);
    if (::localtime_r(&seconds, &local) == nullptr) return "00:00";
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour % 100, local.tm_min % 100);
    return text;
}

// A sidecar ends in ".timeline.json" and matches neither name, so it is removed only along with
// its audio.
bool isAudioName(std::string_view name) {
    return name.ends_with(".wav") || name.ends_with(".wav.part");
}

Timestamp modifiedAt(const struct stat& info) {
    return static_cast<double>(info.st_mtim.tv_sec) +
           static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

AudioRetention::Deletion AudioRetention::sweep(const std::filesystem::path& directory,
                                               MeetingPrivacyProfile profile,
                                               const std::string& meetingTitle, Timestamp now) {
    const double retention = capabilities(profile).audioRetention;
    std::int64_t removed = 0;
    std::error_code error;
    // A directory that cannot be opened sets `error`, the loop never runs and the line reports 0
    // files. An error while advancing ends the sweep with the count so far.
    std::filesystem::directory_iterator entries(directory, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        if (!isAudioName(path.filename().string())) continue;
        struct stat info {};
        std::optional<Timestamp> modified;
        // lstat reads a symbolic link itself, not its target, which fits unlink: that removes the
        // link too.
        if (::lstat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;  // never entered, never removed
            modified = modifiedAt(info);
        }
        // Unreadable: the distant past, so the entry counts as expired.
        const double age = now - modified.value_or(-std::numeric_limits<double>::infinity());
        // An age equal to the limit counts as expired; a NaN age fails the test and the file
        // stays.
        if (!(age >= retention)) continue;
        if (::unlink(path.c_str()) != 0) continue;
        ++removed;
        (void)::unlink(AudioTimeline::url(path).c_str());
    }

    std::string line = std::to_string(removed) + " Audiodatei";
    // German plural: "1 Audiodatei", but "0 Audiodateien" and "2 Audiodateien".
    if (removed != 1) line += "en";
    line += " von Meeting „" + meetingTitle + "“ gelöscht " + localClock(now);
    return {removed, now, std::move(line)};
}

}  // namespace varn
