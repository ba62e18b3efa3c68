#include "varn/core/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

namespace varn {

namespace {

std::size_t componentCount(const std::filesystem::path& path) {
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

bool existsAt(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::int64_t> DiskSpace::free(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path probe = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
    probe = probe.lexically_normal();
    while (!existsAt(probe) && componentCount(probe) >= 2)
        probe = probe.parent_path();

    // The volume reports one figure here: the blocks available to unprivileged users. It
    // serves both as the capacity for important usage and as the plain available capacity,
    // so 0 is a valid answer.
    struct statvfs volume {};
    if (::statvfs(probe.c_str(), &volume) != 0) return std::nullopt;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_bavail),
                               static_cast<std::uint64_t>(volume.f_frsize), &bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(bytes);
}

DiskSpace::State DiskSpace::evaluate(std::optional<std::int64_t> freeBytes) {
    if (!freeBytes || *freeBytes < 0) return State::unknown();
    if (*freeBytes < reserve) return State::critical(*freeBytes);
    if (*freeBytes < warnBelow) return State::low(*freeBytes);
    return State::ok(*freeBytes);
}

std::string DiskSpace::label(std::int64_t bytes) {
    const double gigabytes = static_cast<double>(bytes) / 1e9;
    if (gigabytes < 1) {
        // llround rounds halves away from zero; |bytes / 1e6| stays far inside its range.
        return std::to_string(std::llround(static_cast<double>(bytes) / 1e6)) + " MB";
    }
    // to_chars formats like "%.1f" in the C locale, whatever locale the process has set.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, gigabytes, std::chars_format::fixed, 1);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c == '.') c = ',';
    }
    return text + " GB";
}

std::optional<std::string> DiskSpace::notice(const State& state, bool recordingAudio) {
    const std::int64_t bytes = state.freeBytes().value_or(0);
    switch (state.kind()) {
        case State::Kind::ok:
            return std::nullopt;
        case State::Kind::low:
            return "Speicher knapp, noch " + label(bytes);
        case State::Kind::critical:
            if (recordingAudio) {
                return "Speicher fast voll (" + label(bytes) +
                       "), Audio angehalten, Text wird weiter gesichert";
            }
            return "Speicher fast voll, noch " + label(bytes);
        case State::Kind::unknown:
            if (recordingAudio) return "Freier Speicher unbekannt";
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace varn
