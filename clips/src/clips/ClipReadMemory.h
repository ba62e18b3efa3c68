// What a clip store has read and verified of its package files, each result kept with the
// identity (FileIdentity) of the file it came from: a decoded manifest, a seal checked under the
// seal key of one fingerprint, a file's digest, a transcript decoded from bytes of that digest.
// Every use stats the file again and takes a result only while the identity is unchanged, so a
// changed file is always read anew; a result is kept only when the file stayed the same during
// its read and its change time had settled (FileIdentity::settledAt). Owned by a ClipStore and
// shared by its copies; entries of folders that a listing no longer finds are dropped.
// Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/FileIdentity.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Env.h"
#include "varn/platform/Time.h"

namespace varn {

class ClipReadMemory {
public:
    using Path = std::filesystem::path;

    // What is known of one version of one file; a field left empty was not learnt.
    struct Entry {
        FileIdentity identity;
        // Lower-case hex SHA-256 of the bytes.
        std::optional<std::string> digest;
        // `manifest.json` decoded.
        std::shared_ptr<const ClipManifest> manifest;
        // `profile.seal` checked under the seal key of this fingerprint: the seal when it
        // verified, no value when it did not.
        std::optional<Bytes> sealKeyFingerprint;
        std::optional<ClipProfileSeal::Seal> seal;
        // The transcript decoded from the bytes of `digest` (empty when they do not decode).
        std::shared_ptr<const std::vector<ClipTranscriptSegment>> segments;
    };

    // A file read with the identity it kept throughout; `identity` has no value when the
    // result may not be kept (changed during the read, or too recently changed).
    struct Read {
        std::string bytes;
        std::optional<FileIdentity> identity;
    };

    // The Env's wall clock tells whether a change time has settled; the Env must outlive the
    // memory.
    explicit ClipReadMemory(const Env& env);

    // The entry of the file at `path` while its identity is `identity`.
    std::shared_ptr<const Entry> find(const Path& path, const FileIdentity& identity) const;
    // Keeps `entry` for `path`; its identity must be one that `read` (or `digest`) gave, so
    // that it names the bytes the entry was learnt from. Fields it leaves empty are taken from
    // a kept entry of the same identity.
    void remember(const Path& path, Entry entry);

    // The file whole (files::readRegularFile), with its identity when it may be kept. Throws
    // FileError like the reader.
    Read read(const Path& path) const;
    // sha256Hex of the file, from memory while its identity is unchanged. Never throws.
    std::optional<std::string> digest(const Path& path);
    // The digest of what the open file `fd`, opened at `path`, holds: from memory while the open
    // file's identity is the one known for that path, else hashed through the descriptor and
    // remembered under the path. Never throws.
    std::optional<std::string> digestOf(const Path& path, int fd);
    // Whether a file of this identity, read from now on, can change only by taking another
    // identity (FileIdentity::settledAt the clock's present).
    bool settled(const FileIdentity& identity) const;

    // Drops what is known of files outside these folders (paths as `native()` gives them).
    void keepOnly(const std::unordered_set<std::string>& folders);
    // Drops what is known of the package files in this folder (a package that is gone).
    void forgetPackage(const Path& folder);
    // The number of files something is known of.
    std::size_t size() const;

private:
    // The identity before and after a read that began at `readStart`, when it may be kept.
    std::optional<FileIdentity> keptIdentity(const std::optional<FileIdentity>& before,
                                             const Path& path, Timestamp readStart) const;
    void rememberDigest(const Path& path, const FileIdentity& identity, const std::string& digest);

    const Env& env_;
    mutable std::mutex mutex_;
    // By the file's path as `native()` gives it.
    std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;
};

}  // namespace varn
