/*
 * Remembers by path what was learned from reading a file: its digest, manifest, checked seal or
 * decoded transcript. An entry is found only while the caller's identity for the file equals the
 * one it was stored under. The reading methods vouch for an identity only when it was settled
 * before the read and unchanged after it. One mutex guards the map; it is held for lookups and
 * updates but not while files are read.
 */
#include "ClipReadMemory.h"

#include <sys/stat.h>

#include "varn/clips/ClipPackage.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"

namespace varn {

ClipReadMemory::ClipReadMemory(const Env& env) : env_(env) {}

std::shared_ptr<const ClipReadMemory::Entry> ClipReadMemory::find(
    const Path& path, const FileIdentity& identity) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(path.native());
    if (found == entries_.end() || !(found->second->identity == identity)) return nullptr;
    return found->second;
}

void ClipReadMemory::remember(const Path& path, Entry entry) {
    const std::lock_guard lock(mutex_);
    auto& kept = entries_[path.native()];
    // Same file state: facts the new entry lacks are carried over, so storing a digest doesn't
    // drop the decoded transcript. With another identity, the old facts are discarded.
    if (kept && kept->identity == entry.identity) {
        if (!entry.digest) entry.digest = kept->digest;
        if (!entry.manifest) entry.manifest = kept->manifest;
        // Fingerprint and seal move as a pair, because a fingerprint without a seal is a result in
        // itself: the check failed under that key.
        if (!entry.sealKeyFingerprint) {
            entry.sealKeyFingerprint = kept->sealKeyFingerprint;
            entry.seal = kept->seal;
        }
        if (!entry.segments) entry.segments = kept->segments;
    }
    // A new entry takes the place of the old one, which stays valid for callers that still hold
    // its pointer.
    kept = std::make_shared<const Entry>(std::move(entry));
}

std::optional<FileIdentity> ClipReadMemory::keptIdentity(const std::optional<FileIdentity>& before,
                                                         const Path& path,
                                                         Timestamp readStart) const {
    // An identity not settled when the read began gets no value, since a further write might leave
    // it looking the same.
    if (!before || !before->settledAt(readStart)) return std::nullopt;
    // Unchanged from before the read to after it: the bytes are those of this identity.
    if (FileIdentity::of(path) != before) return std::nullopt;
    return before;
}

ClipReadMemory::Read ClipReadMemory::read(const Path& path) const {
    // The clock and the identity are taken before the bytes; taken afterwards, a write during the
    // read would go unnoticed.
    const Timestamp start = env_.wallClock().now();
    const auto before = FileIdentity::of(path);
    Read out{.bytes = files::readRegularFile(path), .identity = std::nullopt};
    out.identity = keptIdentity(before, path, start);
    return out;
}

std::optional<std::string> ClipReadMemory::digest(const Path& path) {
    const Timestamp start = env_.wallClock().now();
    const auto before = FileIdentity::of(path);
    if (!before) return crypto::sha256Hex(path);
    if (const auto known = find(path, *before); known && known->digest) return known->digest;
    auto digest = crypto::sha256Hex(path);
    if (!digest) return std::nullopt;
    if (const auto identity = keptIdentity(before, path, start))
        rememberDigest(path, *identity, *digest);
    return digest;
}

std::size_t ClipReadMemory::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void ClipReadMemory::forgetPackage(const Path& folder) {
    const std::lock_guard lock(mutex_);
    for (const std::string_view name : {ClipPackage::manifestName, ClipProfileSeal::sealName,
                                        ClipPackage::transcriptName, ClipPackage::videoName}) {
        entries_.erase((folder / name).native());
    }
}

std::optional<std::string> ClipReadMemory::digestOf(const Path& path, int fd) {
    const Timestamp start = env_.wallClock().now();
    struct stat before {};
    if (::fstat(fd, &before) != 0) return std::nullopt;
    const FileIdentity identity = FileIdentity::of(before);
    if (const auto known = find(path, identity); known && known->digest) return known->digest;
    auto digest = crypto::sha256HexOfOpenFile(fd);
    if (!digest) return std::nullopt;
    struct stat after {};
    // If the file changed during the hash, the digest is returned but not remembered.
    if (identity.settledAt(start) && ::fstat(fd, &after) == 0 &&
        FileIdentity::of(after) == identity)
        rememberDigest(path, identity, *digest);
    return digest;
}

void ClipReadMemory::rememberDigest(const Path& path, const FileIdentity& identity,
                                    const std::string& digest) {
    remember(path, Entry{.identity = identity,
                         .digest = digest,
                         .manifest = nullptr,
                         .sealKeyFingerprint = std::nullopt,
                         .seal = std::nullopt,
                         .segments = nullptr});
}

bool ClipReadMemory::settled(const FileIdentity& identity) const {
    return identity.settledAt(env_.wallClock().now());
}

void ClipReadMemory::keepOnly(const std::unordered_set<std::string>& folders) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&folders](const auto& entry) {
        const std::string& path = entry.first;
        // An entry for "/clips/a/x.json" is kept when folders holds "/clips/a"; the text must
        // match exactly, without a trailing slash.
        const auto slash = path.rfind('/');
        return slash == std::string::npos || !folders.contains(path.substr(0, slash));
    });
}

}  // namespace varn
