/*
 * Answers what a loaded clip package may be used for and reads the side data it carries.
 * Transcript and share link are optional extras, so a read that fails with Error yields nothing
 * instead of throwing.
 */
#include "varn/clips/ClipPackage.h"

#include "varn/clips/ClipStore.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/platform/Files.h"

namespace varn {

ClipPackage::ClipPackage(Path url, ClipManifest manifest)
    : url(std::move(url)), manifest(std::move(manifest)) {}

bool ClipPackage::allows(ClipSharePolicy::Destination destination) const {
    using Destination = ClipSharePolicy::Destination;
    // Local uses are answered before the profile, lock and seal checks, so they work for a locked
    // clip too.
    if (destination == Destination::localPlayback || destination == Destination::revealInFinder)
        return true;
    if (isLocalOnly(manifest.profile)) return false;
    if (lockMarked) return false;
    // A missing seal refuses, and so does one made for another profile than the manifest states.
    return sealedProfile.has_value() && *sealedProfile == manifest.profile;
}

std::string ClipPackage::lockReason() const {
    return manifest.policy().lockReason().value_or(std::string(kUnsealedReason));
}

std::vector<ClipTranscriptSegment> ClipPackage::transcript() const {
    try {
        const auto value = json::parse(files::readRegularFile(transcriptURL()));
        if (!value) return {};
        return ClipTranscript::fromJson(*value);
    } catch (const Error&) {
        return {};
    }
}

std::optional<ClipShareLink> ClipPackage::shareLink() const {
    if (!loadedFrom) return std::nullopt;
    try {
        return loadedFrom->readLink(*this);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace varn
