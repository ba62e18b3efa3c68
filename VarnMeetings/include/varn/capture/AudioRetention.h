// Enforces a privacy profile's audio retention on one track folder: deletes the WAV files
// (finished or still spooling) that are at least the retention period old, with their timeline
// sidecars, and words a German line for the app's activity list. Static and stateless; safe from
// any thread (of two sweeps racing for one file, only the one that removes it counts it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Time.h"

namespace varn {

struct AudioRetention {
    struct Deletion {
        std::int64_t files = 0;  // WAV files removed
        Timestamp at = 0;        // the time of the sweep
        std::string logLine;     // "2 Audiodateien von Meeting „Weekly“ gelöscht 14:05"
        bool operator==(const Deletion&) const = default;
    };

    // Entries directly inside `directory` named "*.wav" or "*.wav.part" (letter case counts)
    // whose modification is at least the profile's retention before `now`; an unreadable
    // modification time counts as expired. Sub-folders are neither entered nor removed; a
    // missing or unreadable folder removes nothing. The time in the line is `now` in the local
    // time zone. Never fails.
    static Deletion sweep(const std::filesystem::path& directory, MeetingPrivacyProfile profile,
                          const std::string& meetingTitle, Timestamp now);
};

}  // namespace varn
