// The in-memory view of one clip package folder (`<UUID>.varnclip`): where it is, its manifest,
// the profile a verified profile seal vouches for, whether the clip carries a lock mark, the
// store that loaded it and what that store knew of the manifest file. A plain value; the only reads
// it makes are `transcript()` and `shareLink()`. Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipShareLink.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/FileIdentity.h"
#include "varn/core/MeetingPrivacyProfile.h"

namespace varn {

class ClipStore;
struct ClipFilesSeen;

struct ClipPackage {
    using Path = std::filesystem::path;

    static constexpr std::string_view pathExtension = "varnclip";
    static constexpr std::string_view videoName = "clip.mp4";
    static constexpr std::string_view voiceName = "voice.wav";
    static constexpr std::string_view thumbnailName = "thumbnail.jpg";
    static constexpr std::string_view manifestName = "manifest.json";
    static constexpr std::string_view transcriptName = "transcript.json";
    static constexpr std::string_view linkName = "link.json";
    static constexpr std::string_view sharePrefix = "share-";  // share-<uuid>.mp4 exports
    // Why an outbound use is refused when the profile is cloud-capable but not vouched for.
    static constexpr std::string_view kUnsealedReason =
        "Profil des Clips ist auf diesem Mac nicht belegt, der Clip bleibt hier.";

    // Not sealed, not lock-marked, not loaded from a store.
    ClipPackage(Path url, ClipManifest manifest);

    Path url;  // the package folder
    ClipManifest manifest;
    // The profile a verified `profile.seal` carried when the store loaded the package.
    std::optional<MeetingPrivacyProfile> sealedProfile;
    // The clip's lock mark existed under the store root when the store loaded the package.
    bool lockMarked = false;
    // The store that loaded the package; no value for one built by hand.
    std::shared_ptr<const ClipStore> loadedFrom;

    // `manifest.json` as the loading store read it: the identity of the file when it may be
    // remembered (FileIdentity), the digest of its bytes, and the id and profile they decode
    // to, so that a later check that finds the same identity on disk, or the same bytes, knows
    // them without decoding again. Independent of later edits to `manifest`.
    struct ManifestRead {
        std::optional<FileIdentity> identity;
        std::string digest;  // lower-case hex SHA-256
        std::string id;
        MeetingPrivacyProfile profile = MeetingPrivacyProfile::plenth;
    };
    // No value for a package built by hand.
    std::shared_ptr<const ManifestRead> loadedManifest;
    // What the store's listing (ClipStore::listing) found of the package's seal, lock mark and
    // transcript file when it gave the package, for the checks of the same call that take the
    // files as listed (ClipProfileSeal::Reading::asListed). No value for a package loaded
    // alone or built by hand.
    std::shared_ptr<const ClipFilesSeen> filesSeen;

    const std::string& id() const { return manifest.id; }
    Path videoURL() const { return url / videoName; }
    Path voiceURL() const { return url / voiceName; }
    Path thumbnailURL() const { return url / thumbnailName; }
    Path manifestURL() const { return url / manifestName; }
    Path transcriptURL() const { return url / transcriptName; }
    Path linkURL() const { return url / linkName; }

    // The fast in-memory stage of the full decision (ClipProfileSeal::denial): local
    // destinations always; outbound ones only for a cloud-capable profile that a verified seal
    // confirms, without a lock mark.
    bool allows(ClipSharePolicy::Destination destination) const;
    // What to show when `allows` said no.
    std::string lockReason() const;
    // `transcript.json` decoded; empty when it is missing, unreadable or not a segment array.
    // Tests nothing against the seal: never pass it to an outbound destination.
    std::vector<ClipTranscriptSegment> transcript() const;
    // The verified share link through the loading store; no value without a store, a link or
    // when the link cannot be read safely.
    std::optional<ClipShareLink> shareLink() const;

    // `loadedFrom`, `loadedManifest` and `filesSeen` take no part.
    bool operator==(const ClipPackage& other) const {
        return url == other.url && manifest == other.manifest &&
               sealedProfile == other.sealedProfile && lockMarked == other.lockMarked;
    }
};

}  // namespace varn
