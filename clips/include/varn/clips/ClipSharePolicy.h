// Where a clip of a privacy profile may go, decided from the profile's network allow-list
// alone: a local-only profile (empty allow-list) keeps its clips on this machine. No side
// effects; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varn/clips/ClipUploadPermit.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Enum.h"

namespace varn {

class ClipSharePolicy {
public:
    // Where a clip would go. The first two never leave the machine; all others are outbound.
    enum class Destination {
        localPlayback,
        revealInFinder,
        shareSheet,
        cloudLink,  // the user's clip worker
        iCloudDrive,
        agentComposer,
        mcp,  // agents through the agent server
    };

    explicit ClipSharePolicy(MeetingPrivacyProfile profile) : profile(profile) {}

    MeetingPrivacyProfile profile;

    bool allowCloudUpload() const;
    bool isOfflineOnly() const { return !allowCloudUpload(); }
    bool allows(Destination destination) const;
    // Why outbound destinations are refused; no value for a cloud-capable profile.
    std::optional<std::string> lockReason() const;
    // A permit for an https URL with a host, lower-cased; no value for a local-only profile or
    // any other URL. Port, path and query play no part.
    std::optional<ClipUploadPermit> uploadPermit(std::string_view url) const;

    bool operator==(const ClipSharePolicy&) const = default;
};

template <>
struct EnumTraits<ClipSharePolicy::Destination> {
    static constexpr std::string_view name = "Destination";
    static constexpr std::array cases{
        EnumCase{ClipSharePolicy::Destination::localPlayback, "localPlayback"},
        EnumCase{ClipSharePolicy::Destination::revealInFinder, "revealInFinder"},
        EnumCase{ClipSharePolicy::Destination::shareSheet, "shareSheet"},
        EnumCase{ClipSharePolicy::Destination::cloudLink, "cloudLink"},
        EnumCase{ClipSharePolicy::Destination::iCloudDrive, "iCloudDrive"},
        EnumCase{ClipSharePolicy::Destination::agentComposer, "agentComposer"},
        EnumCase{ClipSharePolicy::Destination::mcp, "mcp"},
    };
};

}  // namespace varn
