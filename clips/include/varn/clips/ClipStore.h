// The clip library on disk: one `<UUID>.varnclip` folder per clip under `root`, recordings in
// progress (or cut short by a crash) under `.partial`, lock marks under `.locks`. Creates,
// finishes, loads, lists, rewrites and deletes packages, keeps every package's profile seal
// current and keeps its signed share link. A value that holds no files: every call goes to the
// file system. What it has decoded and verified (manifests, seals, file digests, transcripts) it
// remembers, shared by its copies, each result with the identity of the file it came from
// (FileIdentity): every call stats the file again and reads it anew when anything of its
// identity changed. Its listing keeps the packages it examined, shared by its copies too: with
// FolderWatching::kernel it learns from the kernel which packages changed and examines only
// those (an unchanged library costs no file access); otherwise each listing stats the files of
// every package once. Any thread: the manifest and transcript rewrites
// (`update`, `modify`, `setTranscriptState`, `saveTranscript`, `applyTranscript`) are serialised
// within the process by one process-wide, non-recursive lock; everything else relies on atomic
// file replacement. A `change` given to `modify` must not call those five operations.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipShareLink.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/ClipTranscriptState.h"
#include "varn/clips/FileIdentity.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/FileSystem.h"
#include "varn/platform/FolderWatch.h"
#include "varn/platform/Time.h"

namespace varn {

class ClipReadMemory;
class ClipLibrary;

class ClipStore {
public:
    using Path = std::filesystem::path;
    // Packages as a listing gives them: shared, immutable.
    using Listing = std::vector<std::shared_ptr<const ClipPackage>>;

    class StoreError : public Error {
    public:
        enum class Code {
            syncedLocation,  // a local-only clip would be written into a synchronised folder
            missing,         // no such package, or no free clip id
        };
        static StoreError syncedLocation(Path path) {
            return StoreError(Code::syncedLocation, std::move(path));
        }
        static StoreError missing() { return StoreError(Code::missing, {}); }

        Code code() const { return code_; }
        // The synchronised folder; empty for `missing`.
        const Path& path() const { return path_; }
        bool operator==(const StoreError& other) const {
            return code_ == other.code_ && path_ == other.path_;
        }

    private:
        StoreError(Code code, Path path);
        Code code_;
        Path path_;
    };

    static constexpr std::string_view kPartialFolder = ".partial";
    static constexpr std::string_view kFolderName = "Clips";  // under the data root
    static constexpr std::string_view kInterruptedReason = "Aufnahme wurde unterbrochen";
    // Finishing a partial tries this many clip ids before it gives up.
    static constexpr int kMaxFinalizeAttempts = 8;

    // Where the fresh id of a clip whose name is taken comes from: random UUIDs; tests pin it.
    using IdentitySource = std::function<std::string()>;

    // The Env's wall clock tells when a file's change time has settled enough for what was read
    // of it to be remembered; the Env must outlive the store and its copies. With `watching` the
    // listing learns about changes from the kernel through the change queue of the Env's file
    // system.
    ClipStore(Path root, std::shared_ptr<const JournalKeyStore> keys,
              IdentitySource freshIdentity = {}, const Env& env = Env::system(),
              FolderWatching watching = FolderWatching::off);
    // The same with the change queue of `files` (a test's scripted file system), which must
    // outlive the store.
    ClipStore(Path root, std::shared_ptr<const JournalKeyStore> keys, IdentitySource freshIdentity,
              const Env& env, FolderWatching watching, const FileSystem& files);
    // The data root's "Clips" folder with the meetings journal key.
    static ClipStore standard();

    const Path& root() const { return root_; }
    const std::shared_ptr<const JournalKeyStore>& keys() const { return keys_; }
    Path partialRoot() const { return root_ / kPartialFolder; }

    // The path lies in a folder that a cloud service synchronises. Never fails.
    static bool isSyncedLocation(const Path& url);

    // Creates `.partial/<UUID>.varnclip` (existing is fine) and seals it for the profile, with a
    // lock mark first for a local-only one. Throws StoreError (syncedLocation before anything
    // is created; missing for an id that is no UUID), JournalCipher::Failure, FileError.
    Path makePartial(std::string_view id, MeetingPrivacyProfile profile) const;
    // Encodes the manifest and writes `manifest.json` into the folder atomically; throws
    // JsonError (nothing written) or FileError.
    void writeManifest(const ClipManifest& manifest, const Path& folder) const;
    // A package assembled outside the partial flow: manifest written, sealed, loaded. Throws
    // like writeManifest, JournalCipher::Failure, StoreError::missing.
    ClipPackage registerPackage(const ClipManifest& manifest, const Path& folder) const;
    // Moves a partial into the library, giving it a fresh clip id when its name is taken (at
    // most kMaxFinalizeAttempts tries). Throws StoreError::missing, JsonError, FileError.
    ClipPackage finalize(const Path& partial, ClipManifest manifest) const;

    // Never fail: a folder that is no readable package of this store gives no value / is left
    // out.
    std::optional<ClipPackage> load(const Path& url) const;
    // Newest `createdAt` first; equal times in the order of the folder names. Every package is
    // loaded as `load` does; a manifest whose identity is unchanged is not read again.
    std::vector<ClipPackage> list() const;
    // list() without a copy: a package that did not change since the last listing is the same
    // object. Each carries what the listing found of its files (ClipPackage::filesSeen), for
    // the checks of the same call (ClipProfileSeal::Reading::asListed).
    std::shared_ptr<const Listing> listing() const;
    // The first package of `list()` whose manifest has this id (any letter case), loading only
    // the folders named by it. No value for an id that is no UUID or that no clip has.
    std::optional<ClipPackage> listedPackage(std::string_view id) const;
    std::optional<ClipPackage> package(std::string_view id) const;

    // Writes the package's manifest, under the folder's UUID as id. Changing a cloud-capable
    // profile on disk to a local-only one writes the lock mark first (errors thrown, nothing
    // written) and re-seals for it. Throws StoreError::missing for a folder that is not named
    // by a UUID, JsonError, JournalCipher::Failure, FileError.
    void update(const ClipPackage& package) const;
    // Re-reads the manifest from disk, runs the change, puts back the folder's id and the
    // profile, writes it and loads the package again. Throws StoreError::missing, the change's
    // own error (nothing written), JsonError, FileError.
    ClipPackage modify(const ClipPackage& package,
                       const std::function<void(ClipManifest&)>& change) const;
    ClipPackage setTranscriptState(ClipTranscriptState state, const ClipPackage& package) const;
    // Writes `transcript.json` and refreshes a valid seal's transcript digest. Throws JsonError,
    // FileError.
    void saveTranscript(const std::vector<ClipTranscriptSegment>& segments,
                        const ClipPackage& package) const;
    // saveTranscript, then the markers get their quotes and the state becomes ready.
    ClipPackage applyTranscript(const std::vector<ClipTranscriptSegment>& segments,
                                const ClipPackage& package) const;
    // Removes the package folder with everything in it; the lock mark stays. Throws FileError.
    void remove(const ClipPackage& package) const;
    // Finishes what a crash left in `.partial`: a folder with video becomes a partial clip, one
    // with a manifest but no video is removed, one without a loadable manifest stays; a folder
    // whose `<UUID>.lock` beside it another process holds is a recording in progress and stays.
    // Never fails.
    std::vector<ClipPackage> recoverPartials() const;

    // Signs the link for the package's clip id and writes `link.json` (0600). Throws
    // JournalCipher::Failure (keyUnavailable), JsonError, FileError.
    void saveLink(const ClipShareLink& link, const ClipPackage& package) const;
    // What this store and its copies remember of their files; for the seal checks.
    ClipReadMemory& readMemory() const { return *memory_; }

    // No value without `link.json`; throws ClipShareError::linkUnreadable for a file that cannot
    // be read, decoded or verified; the file is left as it is.
    std::optional<ClipShareLink> readLink(const ClipPackage& package) const;
    // Removes `link.json`; true when it is gone (also when there was none), false when it could
    // not be removed. Never throws.
    [[nodiscard]] bool removeLink(const ClipPackage& package) const;

private:
    friend class ClipLibrary;

    std::optional<ClipManifest> readManifest(const Path& folder) const;
    ClipManifest rewriteManifest(const Path& folder,
                                 const std::function<void(ClipManifest&)>& change) const;
    void writeTranscriptAndReseal(const std::vector<ClipTranscriptSegment>& segments,
                                  const ClipPackage& package) const;
    void giveFreshIdentity(Path& partial, ClipManifest& manifest) const;
    ClipPackage loadOrMissing(const Path& url) const;
    // A package's manifest as `load` reads it, with the digest of its bytes and the identity of
    // the file when it may be remembered.
    struct DecodedManifest {
        std::shared_ptr<const ClipManifest> manifest;
        std::string digest;  // of the bytes it was decoded from
        std::optional<FileIdentity> identity;
    };
    // From memory while the file is unchanged, else read and decoded. Throws FileError,
    // JsonError.
    DecodedManifest decodedManifest(const Path& folder) const;
    // The same for a file whose identity was just taken (`seen`).
    DecodedManifest decodedManifest(const Path& folder,
                                    const std::optional<FileIdentity>& seen) const;
    // The package at `url` named by `folderUUID`; `loader` is the copy of this store it names as
    // its loader (a fresh one when not given). No value on any failure.
    std::optional<ClipPackage> loadFolder(const Path& url, const std::string& folderUUID,
                                          std::shared_ptr<const ClipStore> loader = {}) const;

    Path root_;
    std::shared_ptr<const JournalKeyStore> keys_;
    IdentitySource freshIdentity_;
    std::shared_ptr<ClipReadMemory> memory_;
    // Null in the copy that a library's packages name as their loader.
    std::shared_ptr<ClipLibrary> library_;
};

}  // namespace varn
