/*
 * Describes one instant of a clip: the nearest marker and the transcript quote around it, a
 * default instant for a clip, and the text reference that points at an instant. Times are on the
 * trimmed clip's clock, so both at and keyMoment start from manifest.trimmedForShare().
 */
#include "varn/clips/ClipMoment.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "varn/clips/ClipTranscript.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

constexpr std::string_view kScheme = "varn://clip/";

std::vector<ClipTranscriptSegment> readTranscript(const ClipPackage& package) {
    try {
        const auto parsed = json::parse(files::readRegularFile(package.transcriptURL()));
        if (!parsed) return {};
        return ClipTranscript::fromJson(*parsed);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

ClipMoment ClipMoment::at(const ClipPackage& package, double time,
                          const std::optional<std::vector<ClipTranscriptSegment>>& segments) {
    const ClipManifest m = package.manifest.trimmedForShare();
    // NaN becomes 0 and other times are clamped to the clip: with a duration of 10, 12 gives 10
    // and -3 gives 0.
    const double t =
        std::isnan(time) ? 0 : std::min(std::max(time, 0.0), std::max(m.duration, 0.0));
    ClipMoment moment;
    moment.time = t;
    std::optional<std::size_t> winner;
    for (std::size_t i = 0; i < m.markers.size(); ++i) {
        const double distance = std::abs(m.markers[i].time - t);
        // Written as a negation so that a NaN distance, from a marker with a NaN time, is skipped
        // too.
        if (!(distance <= markerWindow)) continue;
        // Strictly less, so of two markers equally far away the earlier in the list wins.
        if (!winner || distance < std::abs(m.markers[*winner].time - t)) winner = i;
    }
    if (winner) {
        moment.marker = m.markers[*winner];
        moment.markerNumber = static_cast<std::int64_t>(*winner) + 1;
    }
    const auto onClipTime = ClipTranscript::contained(
        segments ? *segments : readTranscript(package), package.manifest.trim);
    moment.quote = ClipTranscript::quote(t, onClipTime, kQuoteWindow);
    return moment;
}

double ClipMoment::keyMoment(const ClipManifest& manifest) {
    const ClipManifest m = manifest.trimmedForShare();
    if (!m.markers.empty()) return m.markers.front().time;
    for (const auto& click : m.clicks)
        if (click.isInsideCanvas()) return click.time;
    return std::min(m.duration * 0.5, kDefaultKeyMoment);
}

std::string ClipMoment::reference(std::string_view clipID, double time) {
    const double seconds = writtenSeconds(time);
    // Fixed notation with one decimal and a full stop, whatever the process locale.
    char digits[400];
    // 400 characters hold the largest finite double (309 digits) with its decimal; 12.34 is
    // written as 12.3.
    const auto result =
        std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 1);
    std::string out(kScheme);
    out += uuid::normalised(clipID).value_or(std::string(clipID));
    out += "?t=";
    out.append(digits, result.ptr);
    return out;
}

double ClipMoment::writtenSeconds(double time) {
    // Not `max(time, 0.0)`, which keeps −0.
    return time > 0 ? time : 0.0;
}

}  // namespace varn
