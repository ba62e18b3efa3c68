#include "varn/clips/ClipProfileSeal.h"

#include <mutex>

#include "PackageFolder.h"
#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/core/JournalCipher.h"
#include "varn/platform/Base64.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/Text.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

using Destination = ClipSharePolicy::Destination;

bool isOutbound(Destination destination) {
    return destination != Destination::localPlayback && destination != Destination::revealInFinder;
}

std::optional<std::string> lowerUUID(std::string_view id) {
    auto canonical = uuid::normalised(id);
    if (!canonical) return std::nullopt;
    return text::asciiLowercased(*canonical);
}

std::string canonicalOrSame(std::string_view id) {
    return uuid::normalised(id).value_or(std::string(id));
}

std::optional<SecretBytes> sealKeyOf(const ClipStore& store) {
    if (!store.keys()) return std::nullopt;
    return ClipProfileSeal::sealKey(*store.keys());
}

// The seal key of the journal key last used, held in memory only (both wiped when replaced):
// listing a library verifies several seals per clip, all under the same key.
struct SealKeyMemo {
    std::mutex mutex;
    std::optional<SecretBytes> journalKey;
    SecretBytes sealKey;

    static SealKeyMemo& shared() {
        static SealKeyMemo memo;
        return memo;
    }
};

files::AtomicWriteOptions privateFile() {
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    return options;
}

}  // namespace

Json ClipProfileSeal::Seal::toJson() const {
    Json map = Json::object();
    for (const auto& [name, digest] : content)
        map[name] = digest;
    return {
        {"schema", schema}, {"id", id},   {"profile", rawValue(profile)},
        {"content", map},   {"tag", tag},
    };
}

ClipProfileSeal::Seal ClipProfileSeal::Seal::fromJson(const Json& value) {
    json::requireObject(value);
    Seal seal;
    seal.schema = json::requireString(value, "schema");
    seal.id = json::requireString(value, "id");
    seal.profile = json::enumValue<MeetingPrivacyProfile>(json::require(value, "profile"));
    const Json& map = json::require(value, "content");
    json::requireObject(map);
    for (const auto& [name, digest] : map.items())
        seal.content.emplace(name, json::asString(digest, "content"));
    seal.tag = json::requireString(value, "tag");
    return seal;
}

std::optional<SecretBytes> ClipProfileSeal::sealKey(const JournalKeyStore& keys) {
    // The journal key is asked for at every use, so a changed or revoked key counts at once;
    // only the derivation from the same key is not repeated.
    const auto journalKey = keys.key();
    SealKeyMemo& memo = SealKeyMemo::shared();
    if (!journalKey) {
        // A revoked or removed key leaves no derived key behind.
        const std::lock_guard lock(memo.mutex);
        memo.journalKey.reset();
        memo.sealKey = SecretBytes();
        return std::nullopt;
    }
    {
        const std::lock_guard lock(memo.mutex);
        if (memo.journalKey &&
            crypto::constantTimeEqual(memo.journalKey->bytes(), journalKey->bytes()))
            return memo.sealKey;
    }
    SecretBytes derived = crypto::hkdfSha256(*journalKey, {}, kSchema, kKeyBytes);
    const std::lock_guard lock(memo.mutex);
    memo.journalKey = *journalKey;
    memo.sealKey = derived;
    return derived;
}

std::string ClipProfileSeal::message(std::string_view id, MeetingPrivacyProfile profile,
                                     const Content& content) {
    std::string out(kSchema);
    out += '|';
    out += text::asciiLowercased(id);
    out += '|';
    out += rawValue(profile);
    for (const std::string_view name : boundFiles) {
        out += '|';
        out += name;
        out += '=';
        const auto entry = content.find(name);
        out += entry == content.end() ? std::string_view("-") : std::string_view(entry->second);
    }
    return out;
}

std::optional<std::string> ClipProfileSeal::denial(const ClipPackage& package,
                                                   Destination destination,
                                                   std::span<const std::string_view> files) {
    return decide(package, destination, files).denial;
}

ClipProfileSeal::Decision ClipProfileSeal::decide(const ClipPackage& package,
                                                  Destination destination,
                                                  std::span<const std::string_view> files) {
    const auto refused = [](std::string reason) {
        return Decision{.denial = std::move(reason), .seal = std::nullopt};
    };
    const bool outbound = isOutbound(destination);
    if (outbound && !package.allows(destination)) return refused(package.lockReason());

    const auto folderUUID = detail::packageFolderUUID(package.url);
    if (!folderUUID) return refused(std::string(kUnreadablePackage));
    const auto disk = detail::readPackageIdentity(package.url, package.loadedManifest.get());
    if (!disk) return refused(std::string(kUnreadablePackage));
    if (outbound && isLocalOnly(disk->profile)) {
        return {.denial = ClipSharePolicy(disk->profile).lockReason(), .seal = std::nullopt};
    }
    if (disk->id != *folderUUID || *folderUUID != canonicalOrSame(package.manifest.id) ||
        disk->profile != package.manifest.profile) {
        return refused(std::string(kMismatchedPackage));
    }
    if (!outbound) return {};

    if (!package.loadedFrom) return refused(package.lockReason());
    auto seal = readSeal(*folderUUID, package.url, *package.loadedFrom);
    if (!seal || seal->profile != package.manifest.profile) return refused(package.lockReason());
    if (isLockMarked(*folderUUID, package.loadedFrom->root()))
        return refused(std::string(kLockedHere));
    if (!filesMatch(*seal, package.url, files)) return refused(std::string(kFilesChanged));
    return {.denial = std::nullopt, .seal = std::move(seal)};
}

std::optional<std::vector<ClipTranscriptSegment>> ClipProfileSeal::sealedTranscript(
    const ClipPackage& package, Destination destination) {
    // The seal that the decision has just verified is the one the transcript must match.
    Decision decision = decide(package, destination, {});
    if (decision.denial) return std::nullopt;
    if (!package.loadedFrom) return std::nullopt;
    if (!decision.seal) {
        // A local destination decides without the seal; it is read here.
        decision.seal = readSeal(package.manifest.id, package.url, *package.loadedFrom);
    }
    const auto& seal = decision.seal;
    if (!seal || seal->profile != package.manifest.profile) return std::nullopt;

    std::optional<std::string> bytes;
    try {
        bytes = files::readRegularFile(package.transcriptURL());
    } catch (const std::exception& error) {
        if (!isFileNotFound(error)) return std::nullopt;
    }
    const auto entry = seal->content.find(ClipPackage::transcriptName);
    if (entry == seal->content.end()) {
        if (bytes) return std::nullopt;
        return std::vector<ClipTranscriptSegment>{};
    }
    if (!bytes || hexLower(crypto::sha256(*bytes)) != entry->second) return std::nullopt;
    // Decoded from the very bytes that were hashed.
    try {
        const auto value = json::parse(*bytes);
        if (!value) return std::vector<ClipTranscriptSegment>{};
        return ClipTranscript::fromJson(*value);
    } catch (const std::exception&) {
        return std::vector<ClipTranscriptSegment>{};
    }
}

bool ClipProfileSeal::isLockMarked(std::string_view id, const Path& root) {
    const auto url = lockURL(id, root);
    return url && detail::entryExists(*url);
}

std::optional<ClipProfileSeal::Path> ClipProfileSeal::lockURL(std::string_view id,
                                                              const Path& root) {
    const auto lower = lowerUUID(id);
    if (!lower) return std::nullopt;
    return root / locksName / (*lower + ".lock");
}

void ClipProfileSeal::writeSeal(std::string_view id, MeetingPrivacyProfile profile,
                                const Path& folder, const ClipStore& store) {
    writeSealOver(id, profile, folder, store, nullptr);
}

void ClipProfileSeal::writeSeal(std::string_view id, MeetingPrivacyProfile profile,
                                const Path& folder, const ClipStore& store,
                                const Content& content) {
    writeSealOver(id, profile, folder, store, &content);
}

void ClipProfileSeal::writeSealOver(std::string_view id, MeetingPrivacyProfile profile,
                                    const Path& folder, const ClipStore& store,
                                    const Content* given) {
    const auto canonical = uuid::normalised(id);
    if (!canonical) throw ClipStore::StoreError::missing();
    if (isLocalOnly(profile)) writeLockMarker(*canonical, profile, store.root());
    const auto key = sealKeyOf(store);
    if (!key) throw JournalCipher::Failure(JournalCipher::Failure::Code::keyUnavailable);
    // The folder is hashed only once the seal can be written.
    Seal seal{
        .schema = std::string(kSchema),
        .id = *canonical,
        .profile = profile,
        .content = given ? *given : content(folder),
        .tag = {},
    };
    seal.tag = base64::encode(crypto::hmacSha256(*key, message(*canonical, profile, seal.content)));
    files::writeAtomically(folder / sealName, ClipJSONCoder::encode(seal.toJson()), privateFile());
}

std::optional<ClipProfileSeal::Seal> ClipProfileSeal::readSeal(std::string_view id,
                                                               const Path& folder,
                                                               const ClipStore& store) {
    try {
        const auto canonical = uuid::normalised(id);
        if (!canonical) return std::nullopt;
        Seal seal = Seal::fromJson(ClipJSONCoder::parse(files::readRegularFile(folder / sealName)));
        if (seal.schema != kSchema || uuid::normalised(seal.id) != canonical) return std::nullopt;
        const auto tag = base64::decode(seal.tag);
        if (!tag) return std::nullopt;
        const auto key = sealKeyOf(store);
        if (!key) return std::nullopt;
        const Bytes expected =
            crypto::hmacSha256(*key, message(*canonical, seal.profile, seal.content));
        if (!crypto::constantTimeEqual(expected, *tag)) return std::nullopt;
        return seal;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ClipProfileSeal::writeLockMarker(std::string_view id, MeetingPrivacyProfile profile,
                                      const Path& root) {
    const auto lower = lowerUUID(id);
    if (!lower) throw ClipStore::StoreError::missing();
    const Path folder = root / locksName;
    files::createDirectories(folder, files::kPrivateFolderMode);
    std::string line(kSchema);
    line += "|locked|";
    line += *lower;
    line += '|';
    line += rawValue(profile);
    line += '\n';
    files::writeAtomically(folder / (*lower + ".lock"), line, privateFile());
}

ClipProfileSeal::Content ClipProfileSeal::content(const Path& folder) {
    Content out;
    for (const std::string_view name : boundFiles) {
        if (auto digest = crypto::sha256Hex(folder / name)) out.emplace(name, std::move(*digest));
    }
    return out;
}

bool ClipProfileSeal::filesMatch(const Seal& seal, const Path& folder,
                                 std::span<const std::string_view> files) {
    for (const std::string_view name : files) {
        const Path file = folder / name;
        const auto entry = seal.content.find(name);
        if (entry == seal.content.end()) {
            if (detail::entryExists(file)) return false;
        } else if (crypto::sha256Hex(file) != entry->second) {
            return false;
        }
    }
    return true;
}

}  // namespace varn
