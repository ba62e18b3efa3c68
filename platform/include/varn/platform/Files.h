// File helpers on POSIX: atomic durable writes, rename without replace, stat stamps,
// the RAII flock guard, making a file or folder private, and home/tilde resolution.
// Thread-safe (no shared state).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "varn/platform/Bytes.h"
#include "varn/platform/Error.h"

namespace varn::files {

using Path = std::filesystem::path;

// The modes of private files and folders: only their owner reads and writes them.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// What a private mode is set on: a file (kPrivateFileMode) or a folder (kPrivateFolderMode).
enum class Entry { file, folder };

// Sets the private mode on an entry that exists, whatever the umask or another program left:
// the one place that changes a mode. Creating with the mode (open, mkdir) comes first wherever
// the creator can; this sets it where it could not (SQLite, FFmpeg) or again over an entry
// that was already there. False with errno set when the mode cannot be set. A caller may go
// past that only when it created the entry with the private mode itself, which the umask can
// narrow but never widen; otherwise the entry may be readable by others, which is a failure.
[[nodiscard]] bool restrictToOwner(const Path& path, Entry entry = Entry::file);
// The same through an open descriptor: the entry itself, whatever its path names by now.
[[nodiscard]] bool restrictToOwner(int fd, Entry entry = Entry::file);

struct AtomicWriteOptions {
    // Mode of the new file; no value keeps the default (0666 minus the umask).
    std::optional<mode_t> mode;
    // A fixed temporary name in the same folder; empty means a unique name created with
    // O_CREAT|O_EXCL|O_NOFOLLOW, which two writers can never share.
    std::string temporaryName;
    // false: the final rename never replaces an existing file (FileError EEXIST instead).
    bool replace = true;
    // Synchronise the file before the rename and the folder after it.
    bool durable = true;
};

// Writes to a temporary file in the destination's folder, then renames it into place.
// On failure the temporary file is removed and the destination is untouched.
void writeAtomically(const Path& destination, std::string_view data,
                     const AtomicWriteOptions& options = {});
inline void writeAtomically(const Path& destination, const Bytes& data,
                            const AtomicWriteOptions& options = {}) {
    writeAtomically(destination,
                    std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                    options);
}

// Renames `from` to `to` only when `to` does not exist: renameat2(RENAME_NOREPLACE), and where
// the file system does not support it, link + unlink (which never replaces either).
// Throws FileError (EEXIST when the destination exists).
void renameNoReplace(const Path& from, const Path& to);

// The largest file that is read whole.
constexpr std::int64_t kMaxWholeFileBytes = 64 * 1024 * 1024;

enum class FinalLink { follow, refuse };

// The one reader of whole files (settings, lists, sidecars, meeting files, secrets), so that no
// file can hang or exhaust the caller: opened with O_NONBLOCK (a FIFO never blocks the open) and
// read only when fstat shows a regular file of at most kMaxWholeFileBytes. Files that may grow
// past the bound are read in pieces (LineReader). Throws FileError: the open's errno (ENOENT for a
// missing file, ELOOP for a refused link), EINVAL for anything but a regular file, EFBIG for a
// larger one (also when it grows past the bound while being read).
std::string readRegularFile(const Path& path, FinalLink finalLink = FinalLink::follow);

// The extended attribute that tells backup tools to leave a file or folder out.
constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
// Marks a file or folder as excluded from backups. Best effort: false when the file system
// keeps no user attributes.
bool excludeFromBackup(const Path& path);

// Creates the folder and its missing parents; new folders get `mode` when given.
void createDirectories(const Path& path, std::optional<mode_t> mode = std::nullopt);
void syncDirectory(const Path& directory);
// Removes a file; false when it did not exist; throws FileError otherwise.
bool removeFile(const Path& path);

// What identifies one version of a file: device, inode, size, change and modification times.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// stat() of a path (following links); no value when it fails, with errno left set.
std::optional<FileStamp> stamp(const Path& path);
std::optional<FileStamp> stampOf(int fd);
// The stamp of a stat() already made.
FileStamp stampOf(const struct stat& status);

// A change time younger than this when a read began may still be shared by a later write: file
// systems keep it in clock ticks or whole seconds (two on some). Only a stamp taken when its change
// time was older names the same bytes for as long as it stays the same; no process can set the
// change time back, and a replacement by rename brings another inode.
inline constexpr double kStampSettleSeconds = 2.5;
// Whether a read that began at `readStart` (seconds since 1970) saw a change time that old.
bool settledAt(const FileStamp& stamp, double readStart);

// An exclusive flock on a lock file, released when the guard is destroyed.
// The file is opened write-only, created with mode 0600 when missing, without following a
// symbolic link at the last component, closed on exec. Not re-entrant.
class FileLock {
public:
    // Whether taking the lock waits for another holder to let go.
    enum class Wait { block, nonBlocking };

    // Blocks until the lock is held (EINTR retried). Throws FileError on failure.
    static FileLock exclusive(const Path& lockPath);
    // No value when the file cannot be opened or locked (errno left set).
    static std::optional<FileLock> tryExclusive(const Path& lockPath, Wait wait = Wait::block);

    // Makes the locked file itself private (not whatever its path names by now); false with
    // errno set when its mode cannot be set.
    [[nodiscard]] bool restrictToOwner() const;

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The lock file beside a store file: the extension replaced by "lock"
// ("glossary.json" -> "glossary.lock", "store" -> "store.lock").
Path lockPathReplacingExtension(const Path& file);

// The user's home: $HOME when set and not empty, else the password database.
Path homeDirectory();
// A leading "~" (the home directory) or "~user" (that user's home, from the password
// database) expanded, as a shell does; an unknown user and every other path stay unchanged.
// Every path the system takes from a user (options, environment variables) goes through here.
std::string expandTilde(std::string_view path);
// An environment variable that names a folder or file, read the one way every such variable
// is read: no value when it is unset or empty; otherwise expandTilde, and a relative path
// made absolute against the working directory.
std::optional<Path> pathVariable(const std::string& name);

// RAII file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes every byte (EINTR retried); false with errno set on failure.
bool writeAll(int fd, const void* data, std::size_t size);

// A path that opens the file behind an open descriptor of this process again
// (/proc/self/fd/<fd>): a reader that takes only paths reads that very file, whatever its name
// names by now. Valid while the descriptor stays open.
Path descriptorPath(int fd);

// A file in memory (memfd, named `name` for diagnostics only) holding `bytes`, sealed against
// writes, growth and shrinking: whoever reads it, in this process or a child it is handed to,
// reads exactly these bytes. Closed on exec. Throws FileError.
UniqueFd sealedMemoryFile(std::string_view name, std::string_view bytes);
// The same with what the open regular file `fd` holds, copied from its start (the descriptor's
// offset is moved). Throws FileError (EINVAL for anything but a regular file).
UniqueFd sealedMemoryCopy(std::string_view name, int fd);

}  // namespace varn::files
