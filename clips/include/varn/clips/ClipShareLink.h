// What a package remembers of its share on the user's clip worker (`link.json`, inside the
// signed ClipStoredLink): the worker-side id and host, the public link once live, when the share
// was made and which trimmed range it covers. A plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "varn/clips/ClipTrim.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

struct ClipShareLink {
    // pending: the link is reserved but the upload has not finished.
    enum class State { pending, live };
    // How far a shared range may lie outside a trim window and still cover it, in seconds.
    static constexpr double kCoverSlack = 0.002;

    // Cuts `createdAt` to whole seconds and rounds the trim bounds to whole milliseconds (half
    // away from zero), so the record reads back from its JSON form unchanged.
    ClipShareLink(std::string remoteID, std::optional<std::string> url, std::string workerHost,
                  Timestamp createdAt, State state, const std::optional<ClipTrim>& sharedTrim);

    std::string remoteID;
    std::optional<std::string> url;  // the public link, absolute text
    std::string workerHost;
    Timestamp createdAt = 0;
    State state = State::pending;
    std::optional<double> sharedTrimStart;
    std::optional<double> sharedTrimEnd;

    // Live with a public link.
    bool isLive() const { return state == State::live && url.has_value(); }
    // Both shared bounds present and within kCoverSlack of the window or inside it.
    bool covers(const ClipTrim& trim) const;

    bool operator==(const ClipShareLink&) const = default;

    // Keys "remoteID", "url" (left out when absent), "workerHost", "createdAt", "state",
    // "sharedTrimStart" and "sharedTrimEnd" (each left out when absent).
    Json toJson() const;
    // Taken exactly as stored; throws JsonError for a missing required key, a wrong type or an
    // unknown state.
    static ClipShareLink fromJson(const Json& value);

private:
    ClipShareLink() = default;
};

template <>
struct EnumTraits<ClipShareLink::State> {
    static constexpr std::string_view name = "State";
    static constexpr std::array cases{
        EnumCase{ClipShareLink::State::pending, "pending"},
        EnumCase{ClipShareLink::State::live, "live"},
    };
};

}  // namespace varn
