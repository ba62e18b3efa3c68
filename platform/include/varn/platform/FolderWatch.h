// What changed in a few folders since the last look, learnt from the kernel (ChangeQueue, inotify)
// instead of by stat-ing every file: a cache of what was read from a watched folder stays good
// until the folder's news names the entry, so a call that finds nothing changed touches no file.
//
//   FolderWatch watch(env.fileSystem(), "der Meeting-Ordner");
//   const auto folder = watch.watchTop(dir);     // before the folder is read
//   watch.poll();                                // at the start of every call
//   const FolderWatch::News& news = watch.news(folder);
//   if (news.everything) ... examine every entry ... else ... only news.names ...
//
// A top folder is watched with the folders above it, so a move, deletion or replacement of any
// of them counts; a folder that does not exist yet is noticed when it appears. A child folder
// (a package inside a library) is watched on its own; its parent's news tells when it appears,
// goes or is replaced. An event counts for each entry that it names: created, written, closed
// after writing, renamed in or out, deleted, its attributes changed (a time put back with touch).
//
// The news is `everything` (trust nothing kept about the folder) when the folder was just
// watched, when it or a folder above it moved, was deleted or replaced, when the kernel's queue
// overflowed, and at every poll while the folder cannot be watched: no inotify, a network or FUSE
// file system (their changes made elsewhere are never reported), the watch limit, any watch
// error. Each of these is said once in the log. A file written through a hard link outside the
// folder, or through a shared memory mapping, raises no event; callers keep stat-ing files that
// have other links.
//
// Not thread-safe: one owner polls and asks, under its own lock. Owns the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "varn/platform/ChangeQueue.h"
#include "varn/platform/FileSystem.h"

namespace varn {

// Whether a store learns about changes from the kernel or stats its files at every call.
enum class FolderWatching { off, kernel };

class FolderWatch {
public:
    using Path = std::filesystem::path;
    using Key = std::uint32_t;

    // One folder's news of the latest poll.
    struct News {
        // Nothing remembered of the folder's entries may be trusted: examine each as if it was
        // new (and keep doing so while the folder cannot be watched).
        bool everything = true;
        // The folder does not exist (known from the folder above it, which is watched).
        bool absent = false;
        // The entries that changed, sorted and unique; empty when `everything`.
        std::vector<std::string> names;
    };

    // `label` names what is watched in the log lines, with its article ("der Meeting-Ordner").
    FolderWatch(const FileSystem& files, std::string label);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `folder` and the folders above it; the same path gives the same key. Its news is
    // `everything` until the next poll, so the caller reads it in full now.
    Key watchTop(const Path& folder);
    // Watches the entry `name` of a watched folder as a folder of its own; the same name gives
    // the same key. Its news is `everything` (or `absent`) until the next poll.
    Key watchChild(Key parent, const std::string& name);
    // Stops watching a folder and its children.
    void forget(Key key);

    // Reads what the kernel queued since the last poll, without waiting, and turns it into
    // every folder's news.
    void poll();
    const News& news(Key key) const;
    // The folders whose news of the latest poll is not quiet (everything, absent or names), in
    // no order: what a caller with many folders looks at instead of asking each.
    const std::vector<Key>& withNews() const { return withNews_; }
    // Whether the folder's changes are reported (news need not be `everything` at every poll).
    bool watched(Key key) const;

    // The number of folders (top, above and children) on the kernel's watch list.
    std::size_t watches() const { return roles_.size(); }

private:
    enum class State { watched, absent, unwatched };
    enum class Concern { limit, eventless, failure, overflow, queue };

    struct Folder {
        Path path;
        std::optional<Key> parent;
        std::string name;  // in the parent folder
        int watch = -1;
        State state = State::unwatched;
        std::vector<int> guards;  // watches on the folders above a top folder
        std::unordered_map<std::string, Key> children;
        News news;
        // Collected since the last poll.
        std::vector<std::string> changed;
        bool reset = false;            // watch again at the next poll
        std::uint64_t setUpAt = 0;     // the poll during which it was last set up
        std::uint64_t composedAt = 0;  // the poll that last made its news
    };
    // What a watch descriptor stands for: a folder's own watch, or a guard of a top folder
    // (interested in the entry `entry` of the guarded folder, or only in its own moves).
    struct Role {
        Key key = 0;
        bool guard = false;
        std::string entry;
    };

    // Watches the folder anew (and its children), and notes its state.
    void setUpTop(Key key);
    void setUpChild(Key key);
    void setUpTopWatches(Key key);
    void setUpChildWatch(Key key);
    void noteState(Key key);
    // The folder is set up again at the next poll.
    void requestReset(Key key);
    void release(Key key);
    void releaseWatch(int watch, Key key);
    // Adds a watch for `key`; no value (and the concern said) when it cannot be had.
    std::optional<int> addWatch(const Path& path, std::uint32_t mask, Key key, bool guard,
                                const std::string& entry);
    void say(Concern concern, const Path& path, int error = 0);

    std::unique_ptr<ChangeQueue> queue_;
    std::string label_;
    std::size_t budget_ = 0;
    Key next_ = 1;
    std::uint64_t polls_ = 0;
    std::unordered_map<Key, Folder> folders_;
    std::unordered_map<std::string, Key> tops_;
    std::unordered_map<int, std::vector<Role>> roles_;
    std::vector<ChangeQueue::Event> events_;
    std::vector<Key> withNews_;
    // The folders whose news the next poll makes (events or a new set-up), those to set up
    // again, and those whose state keeps their news (unwatched: everything; absent).
    std::vector<Key> touched_;
    std::vector<Key> resets_;
    std::unordered_set<Key> steady_;
    unsigned said_ = 0;
};

}  // namespace varn
