// The kernel's queue of changes to watched folders (Linux inotify), behind one seam: a folder is
// added with the events it should report, and read() hands over what the kernel queued since,
// without waiting. The system's queue (FileSystem::changeQueue) owns one inotify descriptor; a
// test's scripted file system wraps it to lose events (an overflow), refuse watches past a limit
// or report a file system without events. FolderWatch keeps the books on top of it.
//
// One owner calls it from one thread at a time; the queue holds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "varn/platform/Expected.h"

namespace varn {

class ChangeQueue {
public:
    using Path = std::filesystem::path;

    // One event as inotify reports it.
    struct Event {
        int watch = -1;          // the descriptor add() gave; -1 for an overflow
        std::uint32_t mask = 0;  // IN_* bits
        std::string name;        // an entry of the watched folder; empty for the folder itself
    };

    virtual ~ChangeQueue() = default;

    // inotify_add_watch (links followed): the watch descriptor, or the errno when the folder
    // cannot be watched (ENOSPC at the user's watch limit, ENOENT, ENOTDIR, EACCES).
    virtual Expected<int, int> add(const Path& folder, std::uint32_t mask) = 0;
    virtual void remove(int watch) = 0;
    // Appends every event queued now; never waits. False when the queue cannot be read, which
    // loses its events.
    virtual bool read(std::vector<Event>& into) = 0;
    // Whether changes on the folder's file system reach the queue: false for network and FUSE
    // file systems (statfs), whose changes made elsewhere are never reported.
    virtual bool reportsChanges(const Path& folder) const = 0;
    // How many watches one owner may hold: a share of the user's limit, so that the other
    // programs of the user keep the rest.
    virtual std::size_t watchBudget() const = 0;

protected:
    ChangeQueue() = default;
};

}  // namespace varn
