/*
 * Keeps the packages of a store's root folder current and hands them out as a sorted list or
 * singly by id. Both entry points lock, then refresh: news from the folder watch, or a full
 * reading of the root, adds and drops slots and clears their examined flags, and the slots left
 * unexamined are then read from disk. A slot's package is replaced only if the files behind it
 * differ. Steps that alter the set of packages also drop the cached listing, which the next call
 * rebuilds.
 */
#include "ClipLibrary.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "ClipFilesSeen.h"
#include "ClipReadMemory.h"
#include "PackageFolder.h"
#include "SealReading.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/FileIdentity.h"
#include "varn/platform/Text.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

// The package files the store remembers something of (manifest, seal, transcript, video), and
// how many files of other folders may be remembered beside them.
constexpr std::size_t kFilesPerPackage = 4;
constexpr std::size_t kLooseFiles = 256;

// The canonical UUID of a lock mark's name, "<uuid lower case>.lock".
std::optional<std::string> lockMarkUUID(std::string_view name) {
    constexpr std::string_view kSuffix = ".lock";
    // A bare ".lock" has no id in front of it and is refused along with names that have another
    // ending.
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    return uuid::normalised(name.substr(0, name.size() - kSuffix.size()));
}

}  // namespace

ClipLibrary::ClipLibrary(FolderWatching watching, const FileSystem& files)
    : watching_(watching), files_(files) {}

ClipLibrary::~ClipLibrary() = default;

// Returns the cached vector itself while nothing has changed. A later change only lets go of this
// reference, so a caller can go on reading the listing it holds.
std::shared_ptr<const ClipLibrary::Listing> ClipLibrary::listing(const ClipStore& store) {
    const std::lock_guard lock(mutex_);
    refresh(store, nullptr);
    if (listing_) return listing_;
    auto listing = std::make_shared<Listing>();
    listing->reserve(slots_.size());
    for (const auto& [name, slot] : slots_) {
        if (slot.package) listing->push_back(slot.package);
    }
    // The slots are walked in folder name order, and the sort has to be stable to keep that order
    // among equal times.
    std::stable_sort(listing->begin(), listing->end(), [](const auto& a, const auto& b) {
        return a->manifest.createdAt > b->manifest.createdAt;
    });
    listing_ = std::move(listing);
    return listing_;
}

std::optional<ClipPackage> ClipLibrary::package(const ClipStore& store,
                                                const std::string& canonicalID) {
    const std::lock_guard lock(mutex_);
    refresh(store, &canonicalID);
    // The first of the listing's order among the folders named by the id (in any letter case).
    const ClipPackage* first = nullptr;
    for (const auto& [name, slot] : slots_) {
        if (slot.uuid != canonicalID || !slot.package) continue;
        // The strict comparison keeps the earlier folder name when times are equal, which matches
        // the stable sort of the listing.
        if (!first || slot.package->manifest.createdAt > first->manifest.createdAt)
            first = slot.package.get();
    }
    if (!first) return std::nullopt;
    return *first;
}

// Clears only the flags. The packages stay in their slots, so an examination that finds the same
// files can keep the same object.
void ClipLibrary::forgetExamined() {
    for (auto& [name, slot] : slots_)
        slot.examined = false;
}

// Callers must hold the mutex. The order matters: the loader has to exist before a folder is
// examined, because the seal check uses it, and the slots must match the root before the last loop
// walks them.
void ClipLibrary::refresh(const ClipStore& store, const std::string* onlyID) {
    if (!loader_) {
        ClipStore loader = store;
        loader.library_.reset();
        loader_ = std::make_shared<const ClipStore>(std::move(loader));
    }
    // Seals verified under another key may not verify under this one.
    if (auto print = detail::sealKeyPrint(store); print != keyPrint_) {
        keyPrint_ = std::move(print);
        forgetExamined();
    }

    // Stays true without a kernel watch, so each call then reads the root afresh.
    bool resync = true;
    bool rootAbsent = false;
    if (watching_ == FolderWatching::kernel) {
        if (!watch_) {
            watch_ = std::make_unique<FolderWatch>(files_, "die Clip-Bibliothek");
            rootKey_ = watch_->watchTop(store.root());
            // Needs the root's key, so the root is watched first. Lock marks live in this one
            // folder, not in the packages, and so need a watch of their own.
            locksKey_ = watch_->watchChild(rootKey_, std::string(ClipProfileSeal::locksName));
        } else {
            watch_->poll();
        }
        const FolderWatch::News& root = watch_->news(rootKey_);
        rootAbsent = root.absent;
        // An absent root also resyncs: nothing is found below, and so each slot is dropped.
        resync = root.everything || root.absent;
        if (!resync) {
            for (const std::string& name : root.names)
                entryChanged(store, name);
        }
        const FolderWatch::News& locks = watch_->news(locksKey_);
        // Losing the locks folder can change the mark of any package, so all are examined again.
        // This happens once, when it disappears; while it stays absent, the remembered flag keeps
        // the slots at rest.
        if (locks.everything || (locks.absent && !locksAbsent_)) {
            forgetExamined();
        } else {
            for (const std::string& name : locks.names) {
                const auto id = lockMarkUUID(name);
                if (!id) continue;
                // Goes through all slots because folder names that differ only in letter case
                // share one canonical id.
                for (auto& [folder, slot] : slots_) {
                    if (slot.uuid == *id) slot.examined = false;
                }
            }
        }
        locksAbsent_ = locks.absent;
        for (const FolderWatch::Key key : watch_->withNews()) {
            // The keys of the root and the locks folder are not in this map and are passed over
            // here, having been dealt with above.
            const auto found = byKey_.find(key);
            if (found != byKey_.end()) slots_.at(found->second).examined = false;
        }
    }
    if (resync) {
        std::unordered_set<std::string> present;
        std::map<std::string, std::string> found;  // name -> canonical UUID
        if (!rootAbsent) {
            for (std::string& name : detail::folderNames(store.root())) {
                if (name.empty() || name.front() == '.') continue;
                if (auto id = detail::packageNameUUID(name)) found.emplace(std::move(name), *id);
            }
        }
        // Names are collected first because dropSlot erases from the map this loop is walking.
        std::vector<std::string> gone;
        for (const auto& [name, slot] : slots_) {
            if (!found.contains(name)) gone.push_back(name);
        }
        for (const std::string& name : gone)
            dropSlot(store, name);
        for (auto& [name, id] : found) {
            if (!slots_.contains(name)) addSlot(store, name, std::move(id));
        }
        // A full reading shows which folders exist, not whether their contents changed, so each
        // one must be looked at again.
        forgetExamined();
        // What the memory holds of folders loaded on their own (partials, packages outside the
        // root) goes once it outgrows the library's own files.
        ClipReadMemory& memory = store.readMemory();
        // With 10 packages the limit is 4 * 10 + 256 = 296 remembered files; from 297 on, only the
        // folders of current slots are kept.
        if (memory.size() > kFilesPerPackage * slots_.size() + kLooseFiles) {
            std::unordered_set<std::string> folders;
            for (const auto& [name, slot] : slots_)
                folders.insert((store.root() / name).native());
            memory.keepOnly(folders);
        }
    }

    for (auto& [name, slot] : slots_) {
        // Slots passed over here keep their cleared flag, so a later listing still examines them.
        if (onlyID && slot.uuid != *onlyID) continue;
        // Being examined is not enough: if changes to a slot's files might go unreported, it is
        // read again on each call.
        if (slot.examined && slot.trusted) continue;
        examine(store, name, slot);
    }
}

void ClipLibrary::entryChanged(const ClipStore& store, const std::string& name) {
    if (name.empty() || name.front() == '.') return;  // `.partial`, `.locks`: not packages
    auto id = detail::packageNameUUID(name);
    if (!id) return;
    // News gives only a name, not what happened to it, so the disk decides whether the entry was
    // removed, changed or added.
    if (!detail::entryExists(store.root() / name)) {
        dropSlot(store, name);
        return;
    }
    if (const auto slot = slots_.find(name); slot != slots_.end()) {
        slot->second.examined = false;
        return;
    }
    addSlot(store, name, std::move(*id));
}

void ClipLibrary::addSlot(const ClipStore& store, const std::string& name, std::string uuid) {
    (void)store;
    // A new slot starts unexamined and without a package, so the loop at the end of the same
    // refresh fills it.
    Slot& slot = slots_[name];
    slot.uuid = std::move(uuid);
    if (watch_) {
        // Watched before it is examined, so a change from now on is news.
        slot.key = watch_->watchChild(rootKey_, name);
        byKey_[*slot.key] = name;
    }
    listing_.reset();
}

void ClipLibrary::dropSlot(const ClipStore& store, const std::string& name) {
    const auto slot = slots_.find(name);
    if (slot == slots_.end()) return;
    // The key leaves both the watch and the map before the slot goes. A key left in the map would
    // lead refresh to look up a slot that no longer exists, and that lookup throws.
    if (slot->second.key) {
        watch_->forget(*slot->second.key);
        byKey_.erase(*slot->second.key);
    }
    store.readMemory().forgetPackage(store.root() / name);
    slots_.erase(slot);
    listing_.reset();
}

void ClipLibrary::examine(const ClipStore& store, const std::string& name, Slot& slot) {
    const std::filesystem::path url = store.root() / name;
    Found found = examineFolder(store, url, slot.uuid);
    // Set even if no package comes out of it, so a broken folder can also rest until there is news
    // of it.
    slot.examined = true;
    // An absent locks folder counts as known, because its appearance would be reported; one that
    // exists but is not watched could change unnoticed.
    const bool locksKnown = watch_ && (watch_->watched(locksKey_) || locksAbsent_);
    slot.trusted = watch_ && slot.key && watch_->watched(*slot.key) && watch_->watched(rootKey_) &&
                   locksKnown && found.trustworthy;
    if (!found.manifest) {
        // There was no package before and there is none now, so the cached listing still holds.
        if (!slot.package) return;
        slot.package.reset();
        slot.manifest.reset();
        listing_.reset();
        return;
    }
    // The same manifest with the same seal, lock mark and transcript: the same package.
    if (slot.package && slot.manifest == found.manifest &&
        slot.package->filesSeen->sameAs(*found.seen)) {
        return;
    }
    // Builds a new object instead of altering the old one, which earlier listings may still share.
    auto package = std::make_shared<ClipPackage>(url, *found.manifest);
    package->loadedManifest = std::make_shared<const ClipPackage::ManifestRead>(
        ClipPackage::ManifestRead{.identity = found.manifestIdentity,
                                  .digest = std::move(found.digest),
                                  .id = found.manifest->id,
                                  .profile = found.manifest->profile});
    // Reads from the seen record must come before it is moved into the package below.
    if (found.seen->seal) package->sealedProfile = found.seen->seal->profile;
    package->lockMarked = found.seen->lockMarked;
    package->loadedFrom = loader_;
    package->filesSeen = std::move(found.seen);
    slot.package = std::move(package);
    slot.manifest = std::move(found.manifest);
    listing_.reset();
}

ClipLibrary::Found ClipLibrary::examineFolder(const ClipStore& store,
                                              const std::filesystem::path& url,
                                              const std::string& folderUUID) const {
    // Each file the checks rely on is stat'ed once (lstat: a link is followed but never
    // trusted to report its changes here); only a changed one is read.
    Found out;
    const auto manifestFile = FileIdentity::examine(url / ClipPackage::manifestName);
    // A folder without a manifest, or with one that does not decode, stays so until an event
    // names the file.
    out.trustworthy = !manifestFile || manifestFile->trustworthy;
    if (!manifestFile) return out;
    try {
        ClipStore::DecodedManifest decoded = store.decodedManifest(url, manifestFile->identity);
        // The manifest must carry the id of its folder name, so a folder renamed to another id
        // yields no package.
        if (decoded.manifest->id != folderUUID) return out;
        const auto sealFile = FileIdentity::examine(url / ClipProfileSeal::sealName);
        const auto transcriptFile = FileIdentity::examine(url / ClipPackage::transcriptName);
        // errno is saved at once, before later calls can overwrite it.
        const int transcriptError = transcriptFile ? 0 : errno;
        auto seen = std::make_shared<ClipFilesSeen>();
        seen->seal = detail::verifiedSealSeen(
            folderUUID, url, *loader_, sealFile ? std::optional(sealFile->identity) : std::nullopt);
        seen->lockMarked = ClipProfileSeal::isLockMarked(folderUUID, store.root());
        if (transcriptFile) seen->transcript = transcriptFile->identity;
        // Only ENOENT proves that there is no transcript. Another error, such as denied access,
        // leaves its state recorded as unseen.
        seen->transcriptSeen = transcriptFile || transcriptError == ENOENT;
        out.trustworthy = out.trustworthy && (!sealFile || sealFile->trustworthy) &&
                          (!transcriptFile || transcriptFile->trustworthy);
        out.manifest = std::move(decoded.manifest);
        out.manifestIdentity = decoded.identity;
        out.digest = std::move(decoded.digest);
        out.seen = std::move(seen);
        return out;
    } catch (const std::exception&) {
        // Drops whatever was gathered before the exception but keeps the trust found so far, so an
        // undecodable manifest is not read again on each call.
        return Found{.manifest = nullptr,
                     .manifestIdentity = std::nullopt,
                     .digest = {},
                     .seen = nullptr,
                     .trustworthy = out.trustworthy};
    }
}

}  // namespace varn
