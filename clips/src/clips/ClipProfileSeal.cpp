/*
 * Binds a clip's id, privacy profile and file digests with an HMAC tag, and decides from that seal
 * whether a clip's files may go to a destination. writeSealOver hashes the folder and writes the
 * seal; verifiedSeal checks it under a key derived from the store's journal key; decide checks
 * manifest, seal, lock marker and files in that order, and denial, openBound and sealedTranscript
 * build on it. Decisions taken as listed reuse what the listing recorded in ClipFilesSeen, while
 * Reading::now looks at the disk again. Checked seals, digests and transcripts are kept in the
 * store's ClipReadMemory.
 */
#include "varn/clips/ClipProfileSeal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "ClipFilesSeen.h"
#include "ClipReadMemory.h"
#include "PackageFolder.h"
#include "PrivateFileWrite.h"
#include "SealReading.h"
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

// Where a decision as listed is kept: by destination and by the bound files checked. No value
// for a file that no seal binds.
std::optional<std::size_t> decisionSlot(Destination destination,
                                        std::span<const std::string_view> files) {
    // One bit per bound file, by its position in boundFiles: positions 0 and 1 give 1 | 2 = 3 in
    // either order, and naming a file twice changes nothing.
    std::size_t set = 0;
    for (const std::string_view name : files) {
        const auto bound =
            std::find(ClipProfileSeal::boundFiles.begin(), ClipProfileSeal::boundFiles.end(), name);
        if (bound == ClipProfileSeal::boundFiles.end()) return std::nullopt;
        set |= std::size_t{1} << (bound - ClipProfileSeal::boundFiles.begin());
    }
    const auto index = static_cast<std::size_t>(destination);
    if (index >= ClipFilesSeen::kDestinations) return std::nullopt;
    // Each destination owns a run of kFileSets slots, so set 3 for destination 2 lands at 2 *
    // kFileSets + 3. Slots stay apart only while kFileSets exceeds the largest possible set.
    return index * ClipFilesSeen::kFileSets + set;
}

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

// The seal key with a fingerprint that names it without revealing it (its SHA-256): what a
// store remembers of a seal it checked holds the fingerprint of the key it was checked under.
struct DerivedKey {
    SecretBytes key;
    Bytes fingerprint;
};

// The seal key of the journal key last used, held in memory only (both wiped when replaced):
// listing a library verifies several seals per clip, all under the same key.
struct SealKeyMemo {
    std::mutex mutex;
    std::optional<SecretBytes> journalKey;
    DerivedKey derived;

    static SealKeyMemo& shared() {
        static SealKeyMemo memo;
        return memo;
    }
};

// The journal key is asked for at every use, so a changed or revoked key counts at once; only
// the derivation from the same key is not repeated.
std::optional<DerivedKey> derivedKey(const JournalKeyStore& keys) {
    const auto journalKey = keys.key();
    SealKeyMemo& memo = SealKeyMemo::shared();
    if (!journalKey) {
        // A revoked or removed key leaves no derived key behind.
        const std::lock_guard lock(memo.mutex);
        memo.journalKey.reset();
        memo.derived = DerivedKey{};
        return std::nullopt;
    }
    {
        const std::lock_guard lock(memo.mutex);
        if (memo.journalKey &&
            crypto::constantTimeEqual(memo.journalKey->bytes(), journalKey->bytes()))
            return memo.derived;
    }
    // The derivation runs with the mutex released, so two threads may both do it for the same key;
    // they then store equal results.
    SecretBytes key =
        crypto::hkdfSha256(*journalKey, {}, ClipProfileSeal::kSchema, ClipProfileSeal::kKeyBytes);
    DerivedKey derived{.key = key, .fingerprint = crypto::sha256(key.data(), key.size())};
    const std::lock_guard lock(memo.mutex);
    // Key and derivation are replaced under one lock, or a reader could match the new journal key
    // and get the old seal key.
    memo.journalKey = *journalKey;
    memo.derived = derived;
    return derived;
}

std::optional<DerivedKey> derivedKeyOf(const ClipStore& store) {
    if (!store.keys()) return std::nullopt;
    return derivedKey(*store.keys());
}

// The seal these bytes hold when they decode, name a clip UUID and carry the tag of `key`;
// no value otherwise. Never throws.
std::optional<ClipProfileSeal::Seal> checkedSeal(std::string_view bytes, const SecretBytes& key) {
    try {
        ClipProfileSeal::Seal seal = ClipProfileSeal::Seal::fromJson(ClipJSONCoder::parse(bytes));
        const auto id = uuid::normalised(seal.id);
        if (seal.schema != ClipProfileSeal::kSchema || !id) return std::nullopt;
        const auto tag = base64::decode(seal.tag);
        if (!tag) return std::nullopt;
        // The tag is recomputed over the parsed fields, with the id in canonical form, so the JSON
        // layout and the letter case of the id don't affect it. A changed profile or bound digest
        // does.
        const Bytes expected =
            crypto::hmacSha256(key, ClipProfileSeal::message(*id, seal.profile, seal.content));
        if (!crypto::constantTimeEqual(expected, *tag)) return std::nullopt;
        return seal;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Json ClipProfileSeal::Seal::toJson() const {
    Json map = Json::object();
    // Files absent at sealing have no entry here; message writes them as "-".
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
    auto derived = derivedKey(keys);
    if (!derived) return std::nullopt;
    return std::move(derived->key);
}

// The bytes the tag covers, as schema|id|profile|name=digest, with one name=digest part per bound
// file in the order of boundFiles. The writer and the checker must build the same text, so a
// change to the order, a separator or the list of names invalidates the seals already written.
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
        // An absent file is part of the message, so adding an entry for it later breaks the tag.
        out += entry == content.end() ? std::string_view("-") : std::string_view(entry->second);
    }
    return out;
}

std::optional<std::string> ClipProfileSeal::denial(const ClipPackage& package,
                                                   Destination destination,
                                                   std::span<const std::string_view> files,
                                                   Reading reading) {
    // As listed, a decision depends on the listed facts alone: made once per package object.
    const ClipFilesSeen* seen =
        reading == Reading::asListed && package.loadedManifest ? package.filesSeen.get() : nullptr;
    // Without a slot, for a reading made now or a file that is not bound, the decision is made
    // afresh and not kept.
    const auto slot = seen ? decisionSlot(destination, files) : std::nullopt;
    if (slot) {
        const std::lock_guard lock(seen->decisionsLock);
        // The slot holds an optional inside an optional: the outer one says that a decision was
        // made, the inner one is empty when it allowed the use.
        if (const auto& kept = seen->decisions[*slot]) return *kept;
    }
    std::optional<std::string> denied = decide(package, destination, files, reading).denial;
    if (slot) {
        const std::lock_guard lock(seen->decisionsLock);
        seen->decisions[*slot] = denied;
    }
    return denied;
}

// The first failed check gives the reason, and the files are compared last, after identity, seal
// and lock marker have passed. Local destinations need only the identity checks and return with
// neither denial nor seal.
ClipProfileSeal::Decision ClipProfileSeal::decide(const ClipPackage& package,
                                                  Destination destination,
                                                  std::span<const std::string_view> files,
                                                  Reading reading) {
    const auto refused = [](std::string reason) {
        return Decision{.denial = std::move(reason), .seal = nullptr};
    };
    const bool outbound = isOutbound(destination);
    if (outbound && !package.allows(destination)) return refused(package.lockReason());

    const auto folderUUID = detail::packageFolderUUID(package.url);
    if (!folderUUID) return refused(std::string(kUnreadablePackage));
    // As listed: the manifest the listing read moments ago, and the files it saw.
    const ClipFilesSeen* seen =
        reading == Reading::asListed && package.loadedManifest ? package.filesSeen.get() : nullptr;
    std::optional<ClipPackage::ManifestRead> examined;
    if (!seen) examined = detail::readPackageIdentity(package.url, package.loadedManifest.get());
    const ClipPackage::ManifestRead* disk =
        seen ? package.loadedManifest.get() : (examined ? &*examined : nullptr);
    if (!disk) return refused(std::string(kUnreadablePackage));
    // The profile on disk is checked as well as the one in memory, so a local-only manifest on
    // disk refuses even when the package object says otherwise.
    if (outbound && isLocalOnly(disk->profile)) {
        return {.denial = ClipSharePolicy(disk->profile).lockReason(), .seal = nullptr};
    }
    // The folder's UUID, the manifest on disk and the package object must agree on the clip, and
    // the last two on the profile; otherwise the checks below would be about another clip.
    if (disk->id != *folderUUID || *folderUUID != canonicalOrSame(package.manifest.id) ||
        disk->profile != package.manifest.profile) {
        return refused(std::string(kMismatchedPackage));
    }
    if (!outbound) return {};

    if (!package.loadedFrom) return refused(package.lockReason());
    auto seal = seen ? seen->seal : verifiedSeal(*folderUUID, package.url, *package.loadedFrom);
    // A seal that verifies may still have been made for another profile, so the profile is
    // compared too.
    if (!seal || seal->profile != package.manifest.profile) return refused(package.lockReason());
    // The marker lies under the store's root, outside the package folder, so putting an older
    // manifest and seal back into the package doesn't lift the lock.
    if (seen ? seen->lockMarked : isLockMarked(*folderUUID, package.loadedFrom->root()))
        return refused(std::string(kLockedHere));
    if (!filesMatchIn(*seal, package.url, files, &package.loadedFrom->readMemory(), seen))
        return refused(std::string(kFilesChanged));
    // The verified seal goes back with the decision so that the caller checks its bytes against
    // this one and doesn't read the seal again.
    return {.denial = std::nullopt, .seal = std::move(seal)};
}

Expected<ClipBoundFile, std::string> ClipProfileSeal::openBound(
    const ClipPackage& package, Destination destination, std::string_view name,
    std::span<const std::string_view> files) {
    Decision decision = decide(package, destination, files, Reading::now);
    if (decision.denial) return Unexpected(std::move(*decision.denial));
    const bool outbound = isOutbound(destination);
    const Path file = package.url / name;
    // O_NOFOLLOW fails on a link in the file's place, and O_NONBLOCK keeps open from hanging on a
    // named pipe, which the fstat below then turns away as not regular.
    files::UniqueFd descriptor(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Saved before a later call can overwrite errno; ENOENT is tested further down.
    const int openError = errno;
    struct stat status {};
    const bool regular =
        descriptor && ::fstat(descriptor.get(), &status) == 0 && S_ISREG(status.st_mode);
    if (!outbound) {
        // A local destination has no seal to compare with, so a file that can't be opened comes
        // back as an empty ClipBoundFile instead of a denial.
        if (!regular) return ClipBoundFile();
        return ClipBoundFile(std::move(descriptor), FileIdentity::of(status));
    }
    // An outbound decision without a denial carries a seal, so the pointer is set here.
    const auto entry = decision.seal->content.find(name);
    // Absent on disk and absent from the seal agree, which is an empty result and no error.
    if (!descriptor && openError == ENOENT && entry == decision.seal->content.end())
        return ClipBoundFile();
    // A link, a folder or a device in the file's place, or a file the seal knows as absent.
    if (!regular || entry == decision.seal->content.end())
        return Unexpected(std::string(kFilesChanged));

    ClipReadMemory& memory = package.loadedFrom->readMemory();
    const FileIdentity identity = FileIdentity::of(status);
    if (memory.settled(identity)) {
        // Any later write moves the change time, which the holder compares (unchanged()).
        if (memory.digestOf(file, descriptor.get()) != entry->second)
            return Unexpected(std::string(kFilesChanged));
        return ClipBoundFile(std::move(descriptor), identity);
    }
    // A write in the same tick of the change-time clock could go unseen: the bytes are copied
    // into memory that cannot change, and the copy is what is checked and read.
    files::UniqueFd copy;
    try {
        copy = files::sealedMemoryCopy(name, descriptor.get());
    } catch (const std::exception&) {
        return ClipBoundFile();
    }
    if (crypto::sha256HexOfOpenFile(copy.get()) != entry->second)
        return Unexpected(std::string(kFilesChanged));
    return ClipBoundFile::copy(std::move(copy));
}

// No value means the transcript is withheld; an empty list means that the seal allows it and there
// is nothing to show, because there is no file or its bytes don't decode.
std::optional<std::vector<ClipTranscriptSegment>> ClipProfileSeal::sealedTranscript(
    const ClipPackage& package, Destination destination, Reading reading) {
    // The seal that the decision has just verified is the one the transcript must match; as
    // listed, that is the seal the listing verified.
    const ClipFilesSeen* seen =
        reading == Reading::asListed && package.loadedManifest ? package.filesSeen.get() : nullptr;
    // As listed, denial() can answer from a kept decision; it returns no seal, so the one from the
    // listing is added.
    Decision decision =
        seen ? Decision{.denial = denial(package, destination, {}, reading), .seal = seen->seal}
             : decide(package, destination, {}, reading);
    if (decision.denial) return std::nullopt;
    if (!package.loadedFrom) return std::nullopt;
    if (!decision.seal) {
        // A local destination decides without the seal; it is read here.
        decision.seal =
            seen ? seen->seal : verifiedSeal(package.manifest.id, package.url, *package.loadedFrom);
    }
    const auto& seal = decision.seal;
    // A local destination is refused here too if no seal verifies, although decide let it pass
    // without one.
    if (!seal || seal->profile != package.manifest.profile) return std::nullopt;

    ClipReadMemory& memory = package.loadedFrom->readMemory();
    const Path file = package.transcriptURL();
    const auto entry = seal->content.find(ClipPackage::transcriptName);
    const bool listed = seen && seen->transcriptSeen;
    // Listed without a transcript file: as a file that is not there now.
    if (listed && !seen->transcript) {
        if (entry == seal->content.end()) return std::vector<ClipTranscriptSegment>{};
        return std::nullopt;
    }
    // While the file keeps the identity it had when it was hashed and decoded, those results
    // stand for its bytes.
    if (const auto identity = listed ? seen->transcript : FileIdentity::of(file)) {
        if (const auto known = memory.find(file, *identity); known && known->digest) {
            // A remembered digest that disagrees with the seal refuses without reading the file. A
            // matching one without decoded segments falls through to the read below.
            if (entry == seal->content.end() || *known->digest != entry->second)
                return std::nullopt;
            if (known->segments) return *known->segments;
        }
    }
    std::optional<std::string> bytes;
    std::optional<FileIdentity> kept;
    try {
        ClipReadMemory::Read read = memory.read(file);
        bytes = std::move(read.bytes);
        kept = read.identity;
    } catch (const std::exception& error) {
        // A missing file leaves bytes empty and is judged against the seal below; any other
        // failure refuses at once.
        if (!isFileNotFound(error)) return std::nullopt;
    }
    if (entry == seal->content.end()) {
        // An existing transcript that the seal doesn't know is refused, even an empty file.
        if (bytes) return std::nullopt;
        return std::vector<ClipTranscriptSegment>{};
    }
    if (!bytes) return std::nullopt;
    std::string digest = hexLower(crypto::sha256(*bytes));
    if (digest != entry->second) {
        // The failed digest is remembered as well, so the next call refuses at the lookup above
        // while the file keeps this identity.
        if (kept) {
            memory.remember(file, {.identity = *kept,
                                   .digest = std::move(digest),
                                   .manifest = nullptr,
                                   .sealKeyFingerprint = std::nullopt,
                                   .seal = std::nullopt,
                                   .segments = nullptr});
        }
        return std::nullopt;
    }
    // Decoded from the very bytes that were hashed.
    std::vector<ClipTranscriptSegment> segments;
    try {
        if (const auto value = json::parse(*bytes)) segments = ClipTranscript::fromJson(*value);
    } catch (const std::exception&) {
        // The bytes match the seal but don't decode: the result is an empty list, kept like any
        // other, not a refusal.
        segments.clear();
    }
    if (kept) {
        memory.remember(
            file,
            {.identity = *kept,
             .digest = std::move(digest),
             .manifest = nullptr,
             .sealKeyFingerprint = std::nullopt,
             .seal = std::nullopt,
             .segments = std::make_shared<const std::vector<ClipTranscriptSegment>>(segments)});
    }
    return segments;
}

bool ClipProfileSeal::isLockMarked(std::string_view id, const Path& root) {
    const auto url = lockURL(id, root);
    // An id that isn't a UUID has no marker path and counts as unmarked; the marker's contents
    // aren't read.
    return url && detail::entryExists(*url);
}

std::optional<ClipProfileSeal::Path> ClipProfileSeal::lockURL(std::string_view id,
                                                              const Path& root) {
    const auto lower = lowerUUID(id);
    if (!lower) return std::nullopt;
    // Lowercased so that upper and lower case spellings of one UUID lead to the same marker, on
    // case-sensitive disks too.
    return root / locksName / (*lower + ".lock");
}

void ClipProfileSeal::writeSeal(std::string_view id, MeetingPrivacyProfile profile,
                                const Path& folder, const ClipStore& store) {
    // A null content makes writeSealOver hash the files in the folder; the overload below passes
    // digests that the caller has.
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
    // Written before the key is asked for, so a local-only clip is marked even when a missing key
    // makes the call throw and no seal is written.
    if (isLocalOnly(profile)) writeLockMarker(*canonical, profile, store.root());
    const auto key = derivedKeyOf(store);
    if (!key) throw JournalCipher::Failure(JournalCipher::Failure::Code::keyUnavailable);
    // The folder is hashed only once the seal can be written.
    Seal seal{
        .schema = std::string(kSchema),
        .id = *canonical,
        .profile = profile,
        .content = given ? *given : content(folder),
        .tag = {},
    };
    seal.tag =
        base64::encode(crypto::hmacSha256(key->key, message(*canonical, profile, seal.content)));
    files::writeAtomically(folder / sealName, ClipJSONCoder::encode(seal.toJson()),
                           detail::privateFileWrite());
}

std::optional<ClipProfileSeal::Seal> ClipProfileSeal::readSeal(std::string_view id,
                                                               const Path& folder,
                                                               const ClipStore& store) {
    const auto seal = verifiedSeal(id, folder, store);
    if (!seal) return std::nullopt;
    return *seal;
}

std::shared_ptr<const ClipProfileSeal::Seal> ClipProfileSeal::verifiedSeal(std::string_view id,
                                                                           const Path& folder,
                                                                           const ClipStore& store) {
    return detail::verifiedSealSeen(id, folder, store, FileIdentity::of(folder / sealName));
}

// Returns the seal if it verifies under the store's current key and names this clip. The identity
// in `seen` is the one under which a remembered check may be reused; with none, or with a check
// made under another key, the file is read and verified again. A failure, thrown or not, ends as
// null.
std::shared_ptr<const ClipProfileSeal::Seal> detail::verifiedSealSeen(
    std::string_view id, const ClipProfileSeal::Path& folder, const ClipStore& store,
    const std::optional<FileIdentity>& seen) {
    using Seal = ClipProfileSeal::Seal;
    try {
        const auto canonical = uuid::normalised(id);
        if (!canonical) return nullptr;
        // Without a key no seal verifies; the key is asked for before the file is read.
        const auto key = derivedKeyOf(store);
        if (!key) return nullptr;
        const ClipProfileSeal::Path file = folder / ClipProfileSeal::sealName;
        ClipReadMemory& memory = store.readMemory();
        std::shared_ptr<const ClipReadMemory::Entry> known;
        if (seen) known = memory.find(file, *seen);
        if (!known || known->sealKeyFingerprint != key->fingerprint) {
            ClipReadMemory::Read read = memory.read(file);
            ClipReadMemory::Entry checked{.identity = read.identity.value_or(FileIdentity{}),
                                          .digest = std::nullopt,
                                          .manifest = nullptr,
                                          .sealKeyFingerprint = key->fingerprint,
                                          .seal = checkedSeal(read.bytes, key->key),
                                          .segments = nullptr};
            // A failed check is remembered too, as a fingerprint with no seal, so a bad seal isn't
            // verified again until the file or the key changes.
            if (read.identity) memory.remember(file, checked);
            known = std::make_shared<const ClipReadMemory::Entry>(std::move(checked));
        }
        // The tag proves nothing about the folder the seal lies in: a genuine seal of another
        // clip, copied here, is caught by its id.
        if (!known->seal || uuid::normalised(known->seal->id) != canonical) return nullptr;
        // Shares the remembered entry; nothing is copied.
        return std::shared_ptr<const Seal>(known, &*known->seal);
    } catch (const std::exception&) {
        return nullptr;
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
    files::writeAtomically(folder / (*lower + ".lock"), line, detail::privateFileWrite());
}

ClipProfileSeal::Content ClipProfileSeal::content(const Path& folder) {
    Content out;
    for (const std::string_view name : boundFiles) {
        // A file without a digest, such as an absent one, gets no entry and is sealed as "-".
        if (auto digest = crypto::sha256Hex(folder / name)) out.emplace(name, std::move(*digest));
    }
    return out;
}

bool ClipProfileSeal::filesMatch(const Seal& seal, const Path& folder,
                                 std::span<const std::string_view> files) {
    return filesMatchIn(seal, folder, files, nullptr);
}

std::optional<Bytes> detail::sealKeyPrint(const ClipStore& store) {
    const auto key = derivedKeyOf(store);
    if (!key) return std::nullopt;
    return key->fingerprint;
}

bool ClipProfileSeal::filesMatchIn(const Seal& seal, const Path& folder,
                                   std::span<const std::string_view> files, ClipReadMemory* memory,
                                   const ClipFilesSeen* seen) {
    for (const std::string_view name : files) {
        const Path file = folder / name;
        const auto entry = seal.content.find(name);
        if (seen && seen->transcriptSeen && memory && name == ClipPackage::transcriptName) {
            // As listed: present with the sealed digest, or absent when the seal has none.
            if (entry == seal.content.end()) {
                if (seen->transcript) return false;
                continue;
            }
            if (!seen->transcript) return false;
            const auto known = memory->find(file, *seen->transcript);
            // The memory may have dropped that identity or hold it without a digest; then the
            // digest is taken for the file as it is now.
            const auto digest = known && known->digest ? known->digest : memory->digest(file);
            // An empty digest, from a file that couldn't be hashed, differs from any string and so
            // refuses.
            if (digest != entry->second) return false;
            continue;
        }
        if (entry == seal.content.end()) {
            if (detail::entryExists(file)) return false;
        } else if ((memory ? memory->digest(file) : crypto::sha256Hex(file)) != entry->second) {
            return false;
        }
    }
    return true;
}

}  // namespace varn
