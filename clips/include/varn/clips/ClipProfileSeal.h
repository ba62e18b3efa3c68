// The profile seal (`profile.seal` in a package) and the lock marks (`<root>/.locks/<uuid>.lock`).
// The seal binds the clip id, its privacy profile and the digests of its video and transcript
// with an HMAC-SHA256 whose key is derived from the journal key, so a copied, edited or
// relabelled package fails it; a lock mark records that a clip was made under a local-only
// profile and outlives the package. `denial` is the complete decision whether a package may go
// to a destination and `sealedTranscript` the only way a transcript leaves the machine.
// Stateless but for the seal key of the latest journal key, kept in memory so that it is not
// derived again for every seal; the journal key itself is asked for at every use. Seals checked
// and files hashed for a package of a store are remembered by that store (ClipStore), each with
// the identity of its file. Any thread.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipBoundFile.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Expected.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipStore;
class ClipReadMemory;
struct ClipPackage;
struct ClipFilesSeen;

struct ClipProfileSeal {
    using Path = std::filesystem::path;
    // Bound file name -> lower-case hex SHA-256; a file that was absent has no entry.
    using Content = std::map<std::string, std::string, std::less<>>;

    // The schema value of every seal, the first element of its MAC message, the HKDF info of
    // the seal key and the head of every lock-mark line.
    static constexpr std::string_view kSchema = "varn.clip-seal.v2";
    static constexpr std::string_view sealName = "profile.seal";
    static constexpr std::string_view locksName = ".locks";
    // The package files a seal covers, in message order.
    static constexpr std::array<std::string_view, 2> boundFiles{"clip.mp4", "transcript.json"};
    static constexpr std::size_t kKeyBytes = 32;

    static constexpr std::string_view kUnreadablePackage =
        "Clip-Paket auf diesem Mac nicht lesbar.";
    static constexpr std::string_view kMismatchedPackage =
        "Profil des Clips passt nicht zum Paket auf diesem Mac.";
    static constexpr std::string_view kLockedHere =
        "Dieser Clip ist auf diesem Mac gesperrt und bleibt hier.";
    static constexpr std::string_view kFilesChanged =
        "Dateien im Clip-Paket passen nicht zum Siegel dieses Macs, der Clip bleibt hier.";

    // The record in `profile.seal`; all five keys are required on reading.
    struct Seal {
        std::string schema;
        std::string id;  // canonical upper-case UUID
        MeetingPrivacyProfile profile = MeetingPrivacyProfile::plenth;
        Content content;
        std::string tag;  // standard Base64 of the 32-byte HMAC

        Json toJson() const;
        // Throws JsonError.
        static Seal fromJson(const Json& value);
    };

    // HKDF-SHA256 of the journal key, no salt, the schema label as info; no value without a
    // journal key. The journal key is read at every call; the derivation is repeated only when
    // it differs from the one of the previous call.
    static std::optional<SecretBytes> sealKey(const JournalKeyStore& keys);
    // "label|<uuid lower case>|profile|clip.mp4=<digest or ->|transcript.json=<digest or ->".
    static std::string message(std::string_view id, MeetingPrivacyProfile profile,
                               const Content& content);

    // How a check looks at the package's files: `now` examines them again; `asListed` takes the
    // manifest's id and profile, the seal, the lock mark and the transcript file's identity as
    // the store's listing found them when it gave the package (ClipStore::listing), for a check
    // in the same call as that listing. Other files, and a package that no listing gave, are
    // examined now.
    enum class Reading { now, asListed };

    // The German refusal text, or no value when the package may go there. `files` are the
    // package files about to be used, whose presence and content must match the seal.
    static std::optional<std::string> denial(const ClipPackage& package,
                                             ClipSharePolicy::Destination destination,
                                             std::span<const std::string_view> files,
                                             Reading reading = Reading::now);
    // The bound file `name` opened once (its last component no link, a regular file), with the
    // decision of `denial` for `files`; for an outbound destination `name` itself is checked
    // through the open file: what it holds must be what the seal holds for it. A file that the
    // seal knows as absent and that is absent gives an empty ClipBoundFile, and so does one
    // that cannot be held (for a local destination: any that cannot be opened). Otherwise the
    // German refusal text. Never throws.
    static Expected<ClipBoundFile, std::string> openBound(const ClipPackage& package,
                                                          ClipSharePolicy::Destination destination,
                                                          std::string_view name,
                                                          std::span<const std::string_view> files);
    // The transcript hashed and decoded from the same bytes, or no value when it may not go
    // there or no longer matches the seal. Empty when the clip has none.
    static std::optional<std::vector<ClipTranscriptSegment>> sealedTranscript(
        const ClipPackage& package, ClipSharePolicy::Destination destination,
        Reading reading = Reading::now);

    // Never fail; an id that is no UUID has no lock mark.
    static bool isLockMarked(std::string_view id, const Path& root);
    // `<root>/.locks/<uuid lower case>.lock`; no value for an id that is no UUID.
    static std::optional<Path> lockURL(std::string_view id, const Path& root);

    // For a local-only profile the lock mark first; then the seal over the folder's bound files
    // (or the given content), written atomically with mode 0600. Throws
    // ClipStore::StoreError::missing (id no UUID), JournalCipher::Failure (keyUnavailable),
    // FileError.
    static void writeSeal(std::string_view id, MeetingPrivacyProfile profile, const Path& folder,
                          const ClipStore& store);
    static void writeSeal(std::string_view id, MeetingPrivacyProfile profile, const Path& folder,
                          const ClipStore& store, const Content& content);
    // The seal in the folder when its schema and id match and its tag verifies under this
    // store's key; no value on any failure.
    static std::optional<Seal> readSeal(std::string_view id, const Path& folder,
                                        const ClipStore& store);
    // readSeal without a copy: the seal as the store remembers it; null on any failure.
    static std::shared_ptr<const Seal> verifiedSeal(std::string_view id, const Path& folder,
                                                    const ClipStore& store);
    // Writes the one-line lock mark (0600) in `.locks` (0700). Throws StoreError::missing (id
    // no UUID), FileError.
    static void writeLockMarker(std::string_view id, MeetingPrivacyProfile profile,
                                const Path& root);
    // The digests of the bound files that exist and can be read.
    static Content content(const Path& folder);
    // Every named file present with the sealed digest, or absent when the seal has none.
    static bool filesMatch(const Seal& seal, const Path& folder,
                           std::span<const std::string_view> files);

private:
    // A denial, or none together with the seal verified on the way (outbound destinations).
    struct Decision {
        std::optional<std::string> denial;
        std::shared_ptr<const Seal> seal;
    };
    static Decision decide(const ClipPackage& package, ClipSharePolicy::Destination destination,
                           std::span<const std::string_view> files, Reading reading);
    // filesMatch with the digests that `memory` holds for unchanged files (none: all hashed),
    // the transcript as `seen` found it when given.
    static bool filesMatchIn(const Seal& seal, const Path& folder,
                             std::span<const std::string_view> files, ClipReadMemory* memory,
                             const ClipFilesSeen* seen = nullptr);
    static void writeSealOver(std::string_view id, MeetingPrivacyProfile profile,
                              const Path& folder, const ClipStore& store, const Content* given);
};

}  // namespace varn
