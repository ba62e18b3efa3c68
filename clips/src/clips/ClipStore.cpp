/*
 * Keeps clips as package folders named by their UUID, from a recording in progress to a finished
 * clip with a share link. makePartial creates a sealed folder below partialRoot, and finalize
 * moves it into the root without replacing another. Loading takes the manifest through the shared
 * ClipReadMemory and adds what the seal and the lock marker say; listings come from the
 * ClipLibrary. update, modify and the transcript writers take one process-wide lock. A share link
 * is stored with an HMAC tag that readLink checks before it returns the link.
 */
#include "varn/clips/ClipStore.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "ClipLibrary.h"
#include "ClipReadMemory.h"
#include "PackageFolder.h"
#include "PrivateFileWrite.h"
#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipShareError.h"
#include "varn/clips/ClipStoredLink.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/core/JournalCipher.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/Base64.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

using Path = ClipStore::Path;

// Path fragments of folders that a cloud service keeps in sync.
constexpr std::array<std::string_view, 6> kSyncedMarkers{
    "/Library/Mobile Documents/",
    "/Library/CloudStorage/",
    "/iCloud Drive/",
    "/Dropbox/",
    "/Google Drive/",
    "/OneDrive",
};

// Details for ClipShareError::linkUnreadable; readLink picks the one that fits the step that
// failed.
constexpr std::string_view kLinkNotReadable = "nicht lesbar";
constexpr std::string_view kLinkDamaged = "beschädigt oder aus einer anderen Version";
constexpr std::string_view kLinkKeyMissing = "Schlüssel fehlt";
constexpr std::string_view kLinkForeign = "nicht von diesem Mac oder verändert";

// One lock for the whole process: rewrites by any store value are serialised.
std::mutex& writeLock() {
    // Not recursive: a method holding this lock must not call one that takes it, which is why the
    // transcript and manifest work sits in helpers that leave locking to their callers.
    static std::mutex mutex;
    return mutex;
}

// Expects an id from uuid::normalised, so that different spellings of one UUID lead to the same
// folder.
std::string packageFolderName(std::string_view canonicalID) {
    return std::string(canonicalID) + "." + std::string(ClipPackage::pathExtension);
}

// A folder moves only through renameat2(RENAME_NOREPLACE): the link+unlink fallback of files
// cannot move a folder, and a plain rename could replace an empty folder at the target.
void moveFolderNoReplace(const Path& from, const Path& to) {
    // A taken target fails here instead of being replaced; finalize then goes on with another
    // identity.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        throwFileError(to, "rename");
}

// The entries of a folder; empty when it cannot be read, and whatever was read before an error
// part-way through.
std::vector<Path> folderEntries(const Path& folder) {
    // Collected up front, so recoverPartials can move and delete folders without a directory
    // iteration running over them.
    std::vector<Path> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// A folder that is already gone is no error. A failure part-way throws and can leave some of the
// tree behind.
void removeTree(const Path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) throw FileError(error.value(), folder, "remove");
}

}  // namespace

// The message reads `path` before it is moved into path_, because the base is initialised first.
ClipStore::StoreError::StoreError(Code code, Path path)
    : Error(code == Code::syncedLocation
                ? "Clip-Speicher liegt in einem synchronisierten Ordner: " + path.string()
                : std::string("Clip nicht gefunden")),
      code_(code),
      path_(std::move(path)) {}

ClipStore::ClipStore(Path root, std::shared_ptr<const JournalKeyStore> keys,
                     IdentitySource freshIdentity, const Env& env, FolderWatching watching)
    : ClipStore(std::move(root), std::move(keys), std::move(freshIdentity), env, watching,
                env.fileSystem()) {}

// Memory and library are held by shared pointers, so copies of the store use the same ones. The
// memory keeps a reference to `env`, which must therefore outlive the store and its copies.
ClipStore::ClipStore(Path root, std::shared_ptr<const JournalKeyStore> keys,
                     IdentitySource freshIdentity, const Env& env, FolderWatching watching,
                     const FileSystem& files)
    : root_(std::move(root)),
      keys_(std::move(keys)),
      freshIdentity_(std::move(freshIdentity)),
      memory_(std::make_shared<ClipReadMemory>(env)),
      library_(std::make_shared<ClipLibrary>(watching, files)) {}

ClipStore ClipStore::standard() {
    return ClipStore(VarnHome::url() / kFolderName,
                     std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                                          KeychainJournalKey::meetingsAccount));
}

// Judges by the text of the path alone. "/OneDrive" has no closing slash, so folder names that go
// on after it match as well.
bool ClipStore::isSyncedLocation(const Path& url) {
    const std::string path = url.lexically_normal().string();
    return std::any_of(kSyncedMarkers.begin(), kSyncedMarkers.end(), [&](std::string_view marker) {
        return path.find(marker) != std::string::npos;
    });
}

// A local-only profile in a synced root is refused before anything is written. The seal is written
// right away, because finalize only refreshes a seal that exists and does not create one.
Path ClipStore::makePartial(std::string_view id, MeetingPrivacyProfile profile) const {
    if (isLocalOnly(profile) && isSyncedLocation(root_)) throw StoreError::syncedLocation(root_);
    const auto canonical = uuid::normalised(id);
    if (!canonical) throw StoreError::missing();
    const Path folder = partialRoot() / packageFolderName(*canonical);
    files::createDirectories(folder, files::kPrivateFolderMode);
    ClipProfileSeal::writeSeal(*canonical, profile, folder, *this);
    return folder;
}

// Takes no lock, so that update and rewriteManifest can call it while writeLock is held.
void ClipStore::writeManifest(const ClipManifest& manifest, const Path& folder) const {
    files::writeAtomically(folder / ClipPackage::manifestName,
                           ClipJSONCoder::encode(manifest.toJson()), detail::privateFileWrite());
}

// Reads the package back at the end, so a manifest whose id is not the folder's throws
// StoreError::missing instead of giving a package that could not be loaded later.
ClipPackage ClipStore::registerPackage(const ClipManifest& manifest, const Path& folder) const {
    writeManifest(manifest, folder);
    ClipProfileSeal::writeSeal(manifest.id, manifest.profile, folder, *this);
    return loadOrMissing(folder);
}

// Each round writes the manifest, refreshes the seal and moves the folder last, so the clip
// appears in the root only with both in place. When the name is taken, the folder gets a fresh
// identity and the next round tries that one.
ClipPackage ClipStore::finalize(const Path& partial, ClipManifest manifest) const {
    files::createDirectories(root_, files::kPrivateFolderMode);
    Path current = partial;
    for (int attempt = 1; attempt <= kMaxFinalizeAttempts; ++attempt) {
        const auto canonical = uuid::normalised(manifest.id);
        if (!canonical) throw StoreError::missing();
        const Path target = root_ / packageFolderName(*canonical);
        // Only spares work on a name known to be taken. The move itself decides, since another
        // process can create the target after this check.
        if (!detail::entryExists(target)) {
            writeManifest(manifest, current);
            // Refresh a valid seal so its digests cover what the recording added; a folder
            // without one is never sealed here.
            if (const auto seal = ClipProfileSeal::readSeal(*canonical, current, *this)) {
                // A seal that cannot be refreshed does not keep the recording from being filed.
                try {
                    ClipProfileSeal::writeSeal(*canonical, seal->profile, current, *this);
                } catch (const Error&) {
                }
            }
            try {
                moveFolderNoReplace(current, target);
                return loadOrMissing(target);
            } catch (const FileError&) {
                // If the target is still absent, the move failed for another reason, such as
                // missing rights, and a new id would not help. If it exists now, someone else took
                // the name and the loop goes on.
                if (!detail::entryExists(target)) throw;
            }
        }
        giveFreshIdentity(current, manifest);
    }
    // Each attempt met a taken name; the folder still lies beside its first place, under the last
    // fresh id.
    throw StoreError::missing();
}

// Gives an unfinished package a new id in folder name, manifest, seal and lock marker. `partial`
// and `manifest` are set only at the end, so after an exception they still hold the old values
// even if the folder has already moved.
void ClipStore::giveFreshIdentity(Path& partial, ClipManifest& manifest) const {
    ClipManifest renamed = manifest;
    // Without an identity source a random UUID is made. What a source gives is normalised too, and
    // a text that is no UUID ends in StoreError::missing.
    const auto freshID = uuid::normalised(freshIdentity_ ? freshIdentity_() : uuid::v4());
    if (!freshID) throw StoreError::missing();
    renamed.id = *freshID;
    // Read before the move, while the folder still carries the id that the seal names.
    const auto oldSeal = ClipProfileSeal::readSeal(manifest.id, partial, *this);
    const Path moved = partial.parent_path() / packageFolderName(renamed.id);
    moveFolderNoReplace(partial, moved);
    writeManifest(renamed, moved);
    if (oldSeal) {
        ClipProfileSeal::writeSeal(renamed.id, oldSeal->profile, moved, *this);
    } else {
        // The stale seal names the old id.
        std::error_code ignored;
        std::filesystem::remove(moved / ClipProfileSeal::sealName, ignored);
    }
    // The marker belongs to an id, so the new id needs its own or the lock would be lost with the
    // rename. A local-only manifest gets one even if the old id had none. The sealed profile takes
    // precedence over the manifest's.
    if (ClipProfileSeal::isLockMarked(manifest.id, root_) || isLocalOnly(manifest.profile)) {
        ClipProfileSeal::writeLockMarker(renamed.id, oldSeal ? oldSeal->profile : manifest.profile,
                                         root_);
    }
    partial = moved;
    manifest = std::move(renamed);
}

// Takes the identity just before the lookup; the other overload serves a caller that already has
// one.
ClipStore::DecodedManifest ClipStore::decodedManifest(const Path& folder) const {
    return decodedManifest(folder, FileIdentity::of(folder / ClipPackage::manifestName));
}

// Answers from memory while the manifest's identity is `seen`, else reads and decodes the file.
// With no identity given it goes straight to reading. Errors in reading or decoding reach the
// caller.
ClipStore::DecodedManifest ClipStore::decodedManifest(
    const Path& folder, const std::optional<FileIdentity>& seen) const {
    const Path file = folder / ClipPackage::manifestName;
    if (const auto& identity = seen) {
        // An entry may have been kept for its digest alone, so both fields are asked for.
        if (const auto known = memory_->find(file, *identity);
            known && known->manifest && known->digest) {
            return {.manifest = known->manifest, .digest = *known->digest, .identity = identity};
        }
    }
    ClipReadMemory::Read read = memory_->read(file);
    auto manifest = std::make_shared<const ClipManifest>(
        ClipManifest::fromJson(ClipJSONCoder::parse(read.bytes)));
    // Hashed from the bytes that were just decoded, not from the file again, so digest and
    // manifest describe the same version.
    std::string digest = hexLower(crypto::sha256(read.bytes));
    // Without an identity the file changed during the read or too recently; the result is still
    // returned but not kept.
    if (read.identity) {
        memory_->remember(file, ClipReadMemory::Entry{.identity = *read.identity,
                                                      .digest = digest,
                                                      .manifest = manifest,
                                                      .sealKeyFingerprint = std::nullopt,
                                                      .seal = std::nullopt,
                                                      .segments = nullptr});
    }
    return {
        .manifest = std::move(manifest), .digest = std::move(digest), .identity = read.identity};
}

std::optional<ClipPackage> ClipStore::load(const Path& url) const {
    const auto folderUUID = detail::packageFolderUUID(url);
    if (!folderUUID) return std::nullopt;
    return loadFolder(url, *folderUUID);
}

// Any failure on the way gives no value. The package remembers the store that loaded it: a given
// `loader` is shared, otherwise a copy of this store is made for it.
std::optional<ClipPackage> ClipStore::loadFolder(const Path& url, const std::string& folderUUID,
                                                 std::shared_ptr<const ClipStore> loader) const {
    try {
        const DecodedManifest decoded = decodedManifest(url);
        // Refuses a folder that was copied or renamed to another UUID, which would otherwise show
        // up as a second clip with the same id.
        if (decoded.manifest->id != folderUUID) return std::nullopt;
        ClipPackage package(url, *decoded.manifest);
        package.loadedManifest = std::make_shared<const ClipPackage::ManifestRead>(
            ClipPackage::ManifestRead{.identity = decoded.identity,
                                      .digest = decoded.digest,
                                      .id = decoded.manifest->id,
                                      .profile = decoded.manifest->profile});
        // The sealed profile is kept beside the manifest's own and does not replace it, so the two
        // can be compared. Without a readable seal it stays unset.
        if (const auto seal = ClipProfileSeal::readSeal(folderUUID, url, *this))
            package.sealedProfile = seal->profile;
        package.lockMarked = ClipProfileSeal::isLockMarked(folderUUID, root_);
        package.loadedFrom = loader ? std::move(loader) : std::make_shared<const ClipStore>(*this);
        return package;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// load gives no reason, so an absent folder, an undecodable manifest and a foreign id all become
// StoreError::missing.
ClipPackage ClipStore::loadOrMissing(const Path& url) const {
    auto package = load(url);
    if (!package) throw StoreError::missing();
    return std::move(*package);
}

// Copies each package out of the shared listing; a caller that only reads can take listing and
// save the copies.
std::vector<ClipPackage> ClipStore::list() const {
    std::vector<ClipPackage> packages;
    const auto listed = listing();
    packages.reserve(listed->size());
    for (const auto& package : *listed)
        packages.push_back(*package);
    return packages;
}

std::shared_ptr<const ClipStore::Listing> ClipStore::listing() const {
    // The listing has shared ownership, so it stays valid after the temporary store is gone.
    if (!library_) {
        // The loader copy of a library lists without keeping anything.
        return ClipStore(root_, keys_, freshIdentity_).listing();
    }
    return library_->listing(*this);
}

std::optional<ClipPackage> ClipStore::listedPackage(std::string_view id) const {
    const auto canonical = uuid::normalised(id);
    if (!canonical) return std::nullopt;
    // As in listing, a copy without a library asks a temporary store that has one.
    if (!library_) return ClipStore(root_, keys_, freshIdentity_).listedPackage(id);
    return library_->package(*this, *canonical);
}

// Goes straight to the folder of this id, whereas listedPackage asks the library.
std::optional<ClipPackage> ClipStore::package(std::string_view id) const {
    const auto canonical = uuid::normalised(id);
    if (!canonical) return std::nullopt;
    return load(root_ / packageFolderName(*canonical));
}

// Does not consult ClipReadMemory, so update and rewriteManifest start from the file itself.
std::optional<ClipManifest> ClipStore::readManifest(const Path& folder) const {
    return detail::readPackageManifest(folder);
}

// Writes the caller's manifest as a whole; modify is the way to keep changes saved since the
// package was loaded. The folder's id replaces the one in the manifest.
void ClipStore::update(const ClipPackage& package) const {
    const std::lock_guard lock(writeLock());
    // Another id than the folder's would hide the clip from list().
    const auto folderUUID = detail::packageFolderUUID(package.url);
    if (!folderUUID) throw StoreError::missing();
    ClipManifest manifest = package.manifest;
    manifest.id = *folderUUID;
    if (isLocalOnly(manifest.profile)) {
        const auto onDisk = readManifest(package.url);
        // Only the step from a cloud-capable to a local-only profile needs this. The marker is
        // written before the manifest, so an interruption between the two leaves the clip locked
        // rather than open.
        if (onDisk && !isLocalOnly(onDisk->profile)) {
            // A clip turned local-only keeps its lock mark even if the manifest is edited back,
            // and its seal no longer vouches for the old cloud-capable profile.
            ClipProfileSeal::writeLockMarker(*folderUUID, manifest.profile, root_);
            if (const auto seal = ClipProfileSeal::readSeal(*folderUUID, package.url, *this)) {
                try {
                    // Passing on the old content changes only the profile; the digests stay those
                    // of the existing seal, and no file is hashed anew.
                    ClipProfileSeal::writeSeal(*folderUUID, manifest.profile, package.url, *this,
                                               seal->content);
                } catch (const Error&) {
                }
            }
        }
    }
    writeManifest(manifest, package.url);
}

// The caller must hold writeLock, since this reads, changes and writes back. Id and profile are
// restored after `change`, so a callback cannot alter them; a new profile goes through update.
ClipManifest ClipStore::rewriteManifest(const Path& folder,
                                        const std::function<void(ClipManifest&)>& change) const {
    const auto folderUUID = detail::packageFolderUUID(folder);
    if (!folderUUID) throw StoreError::missing();
    auto manifest = readManifest(folder);
    if (!manifest || manifest->id != *folderUUID) throw StoreError::missing();
    const MeetingPrivacyProfile profile = manifest->profile;
    change(*manifest);
    manifest->id = *folderUUID;
    manifest->profile = profile;
    writeManifest(*manifest, folder);
    return std::move(*manifest);
}

// Uses only the package's folder: the change applies to the manifest on disk, not to the one in
// `package`. `change` runs under writeLock, so it must not call a store method that takes the
// lock, or it would deadlock.
ClipPackage ClipStore::modify(const ClipPackage& package,
                              const std::function<void(ClipManifest&)>& change) const {
    {
        const std::lock_guard lock(writeLock());
        rewriteManifest(package.url, change);
    }
    // Loaded after the lock is released, so other writers need not wait for it; the package may
    // already show a later change of theirs.
    return loadOrMissing(package.url);
}

ClipPackage ClipStore::setTranscriptState(ClipTranscriptState state,
                                          const ClipPackage& package) const {
    return modify(package, [state](ClipManifest& manifest) { manifest.transcript = state; });
}

// The caller must hold writeLock. The transcript is written first, then its digest is replaced in
// the existing seal; a package without a seal stays without one.
void ClipStore::writeTranscriptAndReseal(const std::vector<ClipTranscriptSegment>& segments,
                                         const ClipPackage& package) const {
    files::writeAtomically(package.transcriptURL(),
                           ClipJSONCoder::encode(ClipTranscript::toJson(segments)),
                           detail::privateFileWrite());
    const auto seal = ClipProfileSeal::readSeal(package.manifest.id, package.url, *this);
    if (!seal) return;
    // Only the transcript's digest changes: hashing the video again would seal a video that
    // was replaced since the seal was made.
    ClipProfileSeal::Content content = seal->content;
    const std::string transcriptName(ClipPackage::transcriptName);
    if (auto digest = crypto::sha256Hex(package.transcriptURL())) {
        content[transcriptName] = std::move(*digest);
    } else {
        // A transcript that cannot be hashed loses its entry, so the digest of the former text
        // does not stay in the seal.
        content.erase(transcriptName);
    }
    // The transcript is already saved by now, so a failure to seal is not reported to the caller.
    try {
        ClipProfileSeal::writeSeal(package.manifest.id, seal->profile, package.url, *this, content);
    } catch (const Error&) {
    }
}

// Leaves the manifest alone; applyTranscript also updates the markers and the transcript state.
void ClipStore::saveTranscript(const std::vector<ClipTranscriptSegment>& segments,
                               const ClipPackage& package) const {
    const std::lock_guard lock(writeLock());
    writeTranscriptAndReseal(segments, package);
}

// The transcript goes first, so if writing it throws, the manifest is not marked ready. The lock
// is free between the two steps, but rewriteManifest reads the manifest anew and so keeps what
// another writer changed meanwhile.
ClipPackage ClipStore::applyTranscript(const std::vector<ClipTranscriptSegment>& segments,
                                       const ClipPackage& package) const {
    {
        const std::lock_guard lock(writeLock());
        writeTranscriptAndReseal(segments, package);
    }
    {
        const std::lock_guard lock(writeLock());
        rewriteManifest(package.url, [&segments](ClipManifest& manifest) {
            manifest.markers = ClipTranscript::annotate(manifest.markers, segments);
            manifest.transcript = ClipTranscriptState::ready;
        });
    }
    return loadOrMissing(package.url);
}

void ClipStore::remove(const ClipPackage& package) const {
    removeTree(package.url);
}

// Goes through the folders that interrupted recordings left behind: one with a video is filed as a
// partial clip, one without is deleted. Returns only the clips that were filed.
std::vector<ClipPackage> ClipStore::recoverPartials() const {
    std::vector<ClipPackage> recovered;
    for (const Path& folder : folderEntries(partialRoot())) {
        if (!detail::packageFolderUUID(folder)) continue;
        // A recording or import in progress holds this lock; its folder is not abandoned.
        const Path lockPath = files::lockPathReplacingExtension(folder);
        // Held until the end of the round, so nobody else who takes this lock can work on the
        // folder while it is moved or deleted.
        auto lock = files::FileLock::tryExclusive(lockPath, files::FileLock::Wait::nonBlocking);
        if (!lock) continue;
        auto package = load(folder);
        // A folder that does not load is left as it is, not deleted, since it may still hold a
        // video.
        if (!package) continue;
        if (detail::entryExists(package->videoURL())) {
            ClipManifest manifest = package->manifest;
            manifest.state = ClipState::partial(std::string(kInterruptedReason));
            try {
                // A clip that cannot be filed is passed over, so the remaining folders still get
                // their turn.
                recovered.push_back(finalize(folder, std::move(manifest)));
            } catch (const std::exception&) {
            }
        } else {
            try {
                removeTree(folder);
            } catch (const Error&) {
            }
        }
        std::error_code ignored;
        // The lock is still held here and is released only when the round ends.
        std::filesystem::remove(lockPath, ignored);
    }
    return recovered;
}

// The tag covers the link together with the clip's id, so a link file copied into another package
// does not pass readLink. Without a key it throws before writing, so no link is stored untagged.
void ClipStore::saveLink(const ClipShareLink& link, const ClipPackage& package) const {
    const auto key = keys_ ? ClipStoredLink::linkKey(*keys_) : std::nullopt;
    if (!key) throw JournalCipher::Failure(JournalCipher::Failure::Code::keyUnavailable);
    const ClipStoredLink stored{
        .schema = std::string(ClipStoredLink::kSchema),
        .link = link,
        .tag = base64::encode(
            crypto::hmacSha256(*key, ClipStoredLink::message(link, package.manifest.id))),
    };
    files::writeAtomically(package.linkURL(), ClipJSONCoder::encode(stored.toJson()),
                           detail::privateFileWrite());
}

// No value means that there is no link file. Other trouble throws linkUnreadable, so a caller does
// not take a damaged or foreign link for an absent one and replace it.
std::optional<ClipShareLink> ClipStore::readLink(const ClipPackage& package) const {
    std::string data;
    try {
        data = files::readRegularFile(package.linkURL());
    } catch (const std::exception& error) {
        if (isFileNotFound(error)) return std::nullopt;
        throw ClipShareError::linkUnreadable(std::string(kLinkNotReadable));
    }
    std::optional<ClipStoredLink> stored;
    std::optional<Bytes> tag;
    std::string message;
    try {
        stored = ClipStoredLink::fromJson(ClipJSONCoder::parse(data));
        tag = base64::decode(stored->tag);
        // Built anew from the decoded link and this package's id, so a change to either gives
        // another HMAC than the stored tag.
        message = ClipStoredLink::message(stored->link, package.manifest.id);
    } catch (const std::exception&) {
        throw ClipShareError::linkUnreadable(std::string(kLinkDamaged));
    }
    if (stored->schema != ClipStoredLink::kSchema || !tag)
        throw ClipShareError::linkUnreadable(std::string(kLinkDamaged));
    // Asked for only once the file has proved well-formed, so an absent or damaged link is
    // reported without needing the key.
    const auto key = keys_ ? ClipStoredLink::linkKey(*keys_) : std::nullopt;
    if (!key) throw ClipShareError::linkUnreadable(std::string(kLinkKeyMissing));
    // Compared in constant time, so the duration does not tell how much of a tag matches.
    if (!crypto::constantTimeEqual(crypto::hmacSha256(*key, message), *tag))
        throw ClipShareError::linkUnreadable(std::string(kLinkForeign));
    return std::move(stored->link);
}

bool ClipStore::removeLink(const ClipPackage& package) const {
    // Only a missing file counts as removed: a revoke must never succeed while link.json
    // still reads live.
    if (::unlink(package.linkURL().c_str()) == 0) return true;
    // errno must be read right after unlink, before another call can overwrite it.
    return errno == ENOENT;
}

}  // namespace varn
