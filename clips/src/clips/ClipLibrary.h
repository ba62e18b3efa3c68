// What a clip store knows of its library between two listings: one slot per package folder of
// the root, with the package as last examined. A slot stays examined, with the root watched
// (FolderWatch), until the kernel names the package folder, its lock mark or its entry in the
// root; without a watch, only within the listing that examined it. A listing examines the
// packages that may have changed (all of them without a watch: one stat per file they rely on,
// what the checks of the same call then take as found, see ClipFilesSeen) and gives the same
// package objects for the others, so an unchanged library costs no file access and no copy.
//
// Owned by a store and shared by its copies, but not by the copy that its packages name as their
// loader (which would keep it alive through its own packages). Thread-safe: one mutex is held for
// a whole listing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/FileIdentity.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/FileSystem.h"
#include "varn/platform/FolderWatch.h"

namespace varn {

class ClipStore;
struct ClipFilesSeen;

class ClipLibrary {
public:
    using Listing = std::vector<std::shared_ptr<const ClipPackage>>;

    ClipLibrary(FolderWatching watching, const FileSystem& files);
    ~ClipLibrary();
    ClipLibrary(const ClipLibrary&) = delete;
    ClipLibrary& operator=(const ClipLibrary&) = delete;

    // Every loadable package of the store's root, newest `createdAt` first (equal times in
    // folder name order).
    std::shared_ptr<const Listing> listing(const ClipStore& store);
    // The first package of the listing with this canonical id, examining only its folders.
    std::optional<ClipPackage> package(const ClipStore& store, const std::string& canonicalID);

private:
    struct Slot {
        std::string uuid;  // canonical, from the folder name
        std::optional<FolderWatch::Key> key;
        std::shared_ptr<const ClipPackage> package;  // null: no loadable package
        // The decoded manifest the package was made from, to tell an unchanged one.
        std::shared_ptr<const ClipManifest> manifest;
        bool examined = false;  // since the last news of it
        bool trusted = false;   // examined stays true across listings
    };
    // What examining a folder found; a package is made of it only when it differs from the
    // slot's.
    struct Found {
        std::shared_ptr<const ClipManifest> manifest;  // null: no loadable package
        std::optional<FileIdentity> manifestIdentity;  // when it may be remembered
        std::string digest;
        std::shared_ptr<const ClipFilesSeen> seen;
        bool trustworthy = false;  // no links, no files with other links
    };

    // Brings the slots up to date with the news, then examines those that need it (only those
    // of `onlyID` when given).
    void refresh(const ClipStore& store, const std::string* onlyID);
    // Adds or drops the slot of a root entry as it is on disk now.
    void entryChanged(const ClipStore& store, const std::string& name);
    void addSlot(const ClipStore& store, const std::string& name, std::string uuid);
    void dropSlot(const ClipStore& store, const std::string& name);
    void examine(const ClipStore& store, const std::string& name, Slot& slot);
    Found examineFolder(const ClipStore& store, const std::filesystem::path& url,
                        const std::string& folderUUID) const;
    void forgetExamined();

    std::mutex mutex_;
    const FolderWatching watching_;
    const FileSystem& files_;
    std::unique_ptr<FolderWatch> watch_;
    FolderWatch::Key rootKey_ = 0;
    FolderWatch::Key locksKey_ = 0;
    bool locksAbsent_ = false;
    std::optional<Bytes> keyPrint_;
    std::map<std::string, Slot> slots_;  // by folder name
    std::unordered_map<FolderWatch::Key, std::string> byKey_;
    std::shared_ptr<const Listing> listing_;  // null: to be made again
    // The store its packages name as loader: a copy without this library.
    std::shared_ptr<const ClipStore> loader_;
};

}  // namespace varn
