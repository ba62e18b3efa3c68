/*
 * Rates the thermal zone directories under a root and returns the highest level found. A zone's
 * files pass through a text reader and then a number parser, which report failure as an empty
 * optional, so one bad sensor does not stop the others from counting. Temperatures are compared as
 * raw integers and must share one unit.
 */
#include "ThermalZones.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace varn {

namespace {

// A zone has at most a few dozen trip points; more are not looked for.
constexpr int kMaxTripPoints = 64;

// Trailing line ends and spaces are cut so that "disabled\n" compares equal and numbers parse to
// their last character. Exceptions other than Error pass through.
std::optional<std::string> zoneText(const FileSystem& files, const std::filesystem::path& path) {
    try {
        std::string text = files.readRegularFile(path);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    } catch (const Error&) {
        // Missing, or a sensor that does not answer now (EIO, ENODATA).
        return std::nullopt;
    }
}

std::optional<long long> zoneNumber(const FileSystem& files, const std::filesystem::path& path) {
    const auto text = zoneText(files, path);
    if (!text) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number in range: "45000" is accepted, while "45000 C", an empty
    // text or an overflow gives nullopt.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

ThermalState levelOfTrip(const std::string& type) {
    if (type == "critical" || type == "hot") return ThermalState::critical;
    if (type == "passive") return ThermalState::serious;
    if (type == "active") return ThermalState::fair;
    return ThermalState::nominal;
}

ThermalState zoneLevel(const FileSystem& files, const std::filesystem::path& zone) {
    // A missing mode file gives nullopt, which is not equal to "disabled", so the zone still
    // counts.
    if (zoneText(files, zone / "mode") == "disabled") return ThermalState::nominal;
    const auto temperature = zoneNumber(files, zone / "temp");
    if (!temperature) return ThermalState::nominal;
    ThermalState level = ThermalState::nominal;
    for (int trip = 0; trip < kMaxTripPoints; ++trip) {
        const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
        const auto type = zoneText(files, zone / (prefix + "type"));
        // Trip points are tried from 0 up, and the first whose type cannot be read ends the
        // search. An unreadable trip temperature skips only that point.
        if (!type) break;
        const auto at = zoneNumber(files, zone / (prefix + "temp"));
        // Firmware marks unused trip points with a temperature of 0 or below.
        if (!at || *at <= 0 || *temperature < *at) continue;
        // std::max needs the ThermalState values to rise with severity. At 80000, with passive at
        // 75000 and critical at 100000, the zone is serious.
        level = std::max(level, levelOfTrip(*type));
    }
    return level;
}

}  // namespace

ThermalState thermalStateOfZones(const FileSystem& files, const std::filesystem::path& root) {
    ThermalState state = ThermalState::nominal;
    std::error_code error;
    // With the error code overloads a missing root gives nominal, and a failed step ends the loop
    // with the level found so far.
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind("thermal_zone", 0) != 0) continue;
        state = std::max(state, zoneLevel(files, it->path()));
    }
    return state;
}

}  // namespace varn
