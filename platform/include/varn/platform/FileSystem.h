// The file calls that tests need to break, behind one seam: reading a file whole, writing one
// atomically, creating a new file, renaming without replacing, and the kernel's queue of folder
// changes (ChangeQueue). `system()` is the files:: helpers and inotify themselves;
// `ScriptedFileSystem` (in ManualEnv.h) runs a test's hooks around the same calls, so a disk-full
// write, a failed rename or a file changed between stat and read is a test fixture, not a resource
// limit or a hook in the type under test. Everything else keeps calling files:: directly.
// Implementations are thread-safe.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "varn/platform/Files.h"

namespace varn {

class ChangeQueue;

class FileSystem {
public:
    using Path = files::Path;

    virtual ~FileSystem() = default;

    // files::readRegularFile: a regular file of at most files::kMaxWholeFileBytes, whole.
    // Throws FileError.
    virtual std::string readRegularFile(
        const Path& path, files::FinalLink finalLink = files::FinalLink::follow) const;
    // files::writeAtomically. Throws FileError.
    virtual void writeAtomically(const Path& destination, std::string_view data,
                                 const files::AtomicWriteOptions& options = {}) const;
    // Creates `path` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, `mode`), writes `data` and
    // synchronises it. Throws FileError (EEXIST when the path exists); a failed write leaves
    // no file behind.
    virtual void createFile(const Path& path, std::string_view data, mode_t mode) const;
    // files::renameNoReplace. Throws FileError.
    virtual void renameNoReplace(const Path& from, const Path& to) const;
    // A new queue of change events for the folders it is given (inotify); null when the kernel
    // gives none (the user's instance limit, no inotify).
    virtual std::unique_ptr<ChangeQueue> changeQueue() const;

    // The real file system.
    static const FileSystem& system();

protected:
    FileSystem() = default;
    FileSystem(const FileSystem&) = default;
    FileSystem& operator=(const FileSystem&) = default;
};

}  // namespace varn
