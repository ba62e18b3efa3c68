/*
 * Decides from a privacy profile which destinations a clip may go to. Local playback and revealing
 * in the Finder are open to any profile, the rest needs one that is not local-only. uploadPermit
 * also demands an https address and binds its permit to that address's host.
 */
#include "varn/clips/ClipSharePolicy.h"

#include "varn/platform/Text.h"
#include "varn/platform/Url.h"

namespace varn {

bool ClipSharePolicy::allowCloudUpload() const {
    return !isLocalOnly(profile);
}

bool ClipSharePolicy::allows(Destination destination) const {
    switch (destination) {
        case Destination::localPlayback:
        case Destination::revealInFinder:
            return true;
        // A destination added later is treated as an upload until it is listed above.
        default:
            return allowCloudUpload();
    }
}

std::optional<std::string> ClipSharePolicy::lockReason() const {
    if (allowCloudUpload()) return std::nullopt;
    if (profile == MeetingPrivacyProfile::kunde) return "Lokal (Kunde) bleibt auf diesem Mac.";
    return "Lokal bleibt auf diesem Mac.";
}

std::optional<ClipUploadPermit> ClipSharePolicy::uploadPermit(std::string_view url) const {
    if (!allowCloudUpload()) return std::nullopt;
    // The parser's host is the real one (after the last "@"), as the cloud permit reads it.
    const auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    if (text::asciiLowercased(parsed->scheme) != "https") return std::nullopt;
    if (!parsed->host || parsed->host->empty()) return std::nullopt;
    // Lower-cased, so spellings that differ only in case give the same permit host.
    return ClipUploadPermit(profile, text::lowercased(*parsed->host));
}

}  // namespace varn
