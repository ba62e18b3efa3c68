/*
 * Builds the record of a shared clip, converts it to and from JSON and compares its shared range
 * with a trim. The constructor rounds the times it is given, while fromJson takes the stored
 * numbers as they are. An absent address or bound is left out of the JSON.
 */
#include "varn/clips/ClipShareLink.h"

#include <cmath>

#include "varn/clips/ClipJSONCoder.h"

namespace varn {

namespace {

// 1.23456 s becomes 1.235 s.
double wholeMilliseconds(double seconds) {
    return std::round(seconds * 1000) / 1000;
}

}  // namespace

// The creation time is cut to whole seconds. Both bounds are set together or, without a trim, not
// at all.
ClipShareLink::ClipShareLink(std::string remoteID, std::optional<std::string> url,
                             std::string workerHost, Timestamp createdAt, State state,
                             const std::optional<ClipTrim>& sharedTrim)
    : remoteID(std::move(remoteID)),
      url(std::move(url)),
      workerHost(std::move(workerHost)),
      createdAt(std::floor(createdAt)),
      state(state) {
    if (sharedTrim) {
        sharedTrimStart = wholeMilliseconds(sharedTrim->start);
        sharedTrimEnd = wholeMilliseconds(sharedTrim->end);
    }
}

// True when the shared range lies inside `trim`, each end widened by kCoverSlack; a link that
// lacks a bound gives false. Slack aside, a shared range of 3 to 8 s fits a trim of 2 to 10 s.
bool ClipShareLink::covers(const ClipTrim& trim) const {
    if (!sharedTrimStart || !sharedTrimEnd) return false;
    return *sharedTrimStart >= trim.start - kCoverSlack && *sharedTrimEnd <= trim.end + kCoverSlack;
}

Json ClipShareLink::toJson() const {
    Json out = {
        {"remoteID", remoteID},
        {"workerHost", workerHost},
        {"createdAt", ClipJSONCoder::encodeDate(createdAt)},
        {"state", rawValue(state)},
    };
    if (url) out["url"] = *url;
    if (sharedTrimStart) out["sharedTrimStart"] = *sharedTrimStart;
    if (sharedTrimEnd) out["sharedTrimEnd"] = *sharedTrimEnd;
    return out;
}

ClipShareLink ClipShareLink::fromJson(const Json& value) {
    json::requireObject(value);
    ClipShareLink link;
    link.remoteID = json::requireString(value, "remoteID");
    link.url = json::optionalString(value, "url");
    link.workerHost = json::requireString(value, "workerHost");
    link.createdAt = ClipJSONCoder::decodeDate(json::require(value, "createdAt"));
    link.state = json::enumValue<State>(json::require(value, "state"));
    link.sharedTrimStart = json::optionalDouble(value, "sharedTrimStart");
    link.sharedTrimEnd = json::optionalDouble(value, "sharedTrimEnd");
    return link;
}

}  // namespace varn
