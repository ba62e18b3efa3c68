// When a running take must stop, and the words the app shows: the time limit first, then low
// disk space. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varn {

struct RecordingLimits {
    RecordingLimits() = delete;

    static constexpr double maxSeconds = 1500;               // 25 minutes
    static constexpr std::int64_t minFreeBytes = 524288000;  // 500 MiB

    // "25 min erreicht" from maxSeconds on; else "Platte fast voll" below minFreeBytes; else no
    // value.
    static std::optional<std::string> stopReason(double elapsed, std::int64_t freeBytes);
    // The volume's free bytes (DiskSpace::free); the largest 64-bit value when it cannot be
    // read, so an unreadable volume never stops a take.
    static std::int64_t freeBytes(const std::filesystem::path& at);
};

}  // namespace varn
