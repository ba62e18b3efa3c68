/*
 * Wraps the POSIX file calls that the rest of the program builds on: atomic writes, bounded reads,
 * owner-only modes, change stamps, sealed memory files, advisory locks and home-folder paths. An
 * atomic write fills a temporary file in the destination's own folder and then renames it into
 * place, so a reader sees the old content or the new, not a partial one. Descriptors are held by
 * owning types that close them on every exit path. Failures come back either as a thrown file
 * error or, where the return type is bool or optional, as a value with errno left for the caller.
 */
#include "varn/platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "varn/platform/Crypto.h"
#include "varn/platform/EnvironmentVariables.h"

namespace varn::files {

namespace {

constexpr mode_t kDefaultFileMode = 0666;

// Folders need their own mode because entering a folder takes the execute bit, which a private
// file has no use for.
mode_t privateMode(Entry entry) {
    return entry == Entry::folder ? kPrivateFolderMode : kPrivateFileMode;
}

bool setModeOf(int fd, mode_t mode) {
    return ::fchmod(fd, mode) == 0;
}

// What a sealed memory file refuses from then on.
constexpr int kMemoryFileSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
// The block in which a file is copied into memory.
constexpr std::size_t kCopyBlockBytes = 1048576;

// Sealing must be allowed at creation; without MFD_ALLOW_SEALING the later F_ADD_SEALS would be
// refused.
UniqueFd newMemoryFile(std::string_view name) {
    const std::string label(name);
    UniqueFd fd(::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) throwFileError(label, "memfd_create");
    return fd;
}

// Seals a filled memory file and rewinds it for its reader.
UniqueFd sealedForReading(UniqueFd fd, std::string_view name) {
    // Seals belong to the file and not to this descriptor, so they bind every holder of it. They
    // go on after the last write, since F_SEAL_WRITE refuses further ones. The writes left the
    // offset at the end, where a reader would get end of file at once, hence the seek to 0.
    if (::fcntl(fd.get(), F_ADD_SEALS, kMemoryFileSeals) != 0 ||
        ::lseek(fd.get(), 0, SEEK_SET) != 0)
        throwFileError(std::string(name), "seal");
    return fd;
}

// A bare name such as "a.txt" has an empty parent path, which open() would reject; "." stands for
// the current folder.
Path folderOf(const Path& file) {
    Path parent = file.parent_path();
    return parent.empty() ? Path(".") : parent;
}

// Creates the file that writeAtomically fills and reports its path through `temporary`. It lies in
// the destination's folder because rename() cannot cross file systems.
UniqueFd openTemporary(const Path& folder, const Path& destination,
                       const AtomicWriteOptions& options, Path& temporary) {
    const mode_t mode = options.mode.value_or(kDefaultFileMode);
    if (!options.temporaryName.empty()) {
        // A name given by the caller is reused: O_TRUNC empties whatever an earlier run left
        // there, and O_NOFOLLOW refuses a link in its place.
        temporary = folder / options.temporaryName;
        int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) throwFileError(temporary, "open");
        return UniqueFd(fd);
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Six random bytes give twelve hex digits, so "a.txt" becomes something like
        // ".a.txt.0a1b2c3d4e5f.tmp". O_EXCL makes open() fail on a name that exists, and only that
        // failure is worth another tag.
        const Bytes tag = crypto::randomBytes(6);
        temporary = folder / ("." + destination.filename().string() + "." + hexLower(tag) + ".tmp");
        int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EEXIST) throwFileError(temporary, "open");
    }
    // Reached after 16 collisions in a row, with errno still EEXIST from the last open().
    throwFileError(temporary, "open");
}

}  // namespace

// The descriptor held so far is closed before the other one is taken over. The self-check keeps a
// move onto itself from closing the descriptor it is about to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Hands ownership to the caller: the destructor sees -1 afterwards and closes nothing.
int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated; on any other error the result is false with errno set, and part of
// the data may already be written.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void writeAtomically(const Path& destination, std::string_view data,
                     const AtomicWriteOptions& options) {
    const Path folder = folderOf(destination);
    Path temporary;
    UniqueFd fd = openTemporary(folder, destination, options, temporary);
    try {
        // The mode passed to open() is reduced by the umask and ignored for a file that already
        // exists; fchmod sets exactly the mode asked for.
        if (options.mode && !setModeOf(fd.get(), *options.mode))
            throwFileError(temporary, "fchmod");
        if (!writeAll(fd.get(), data.data(), data.size())) throwFileError(temporary, "write");
        // The data must reach the disk before the rename does, or a crash could leave the new name
        // on a file with missing content.
        if (options.durable && ::fsync(fd.get()) != 0) throwFileError(temporary, "fsync");
        // The descriptor is released before close() runs, so the destructor does not close the
        // same number again if close() reports an error. Late write errors can surface here, which
        // is why the result is checked before the rename.
        if (::close(fd.release()) != 0) throwFileError(temporary, "close");
        if (options.replace) {
            if (::rename(temporary.c_str(), destination.c_str()) != 0) {
                throwFileError(destination, "rename");
            }
        } else {
            renameNoReplace(temporary, destination);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Makes the rename itself durable. It stands outside the try block because the temporary name
    // is gone by now; a failure here throws although the new content is already in place.
    if (options.durable) syncDirectory(folder);
}

bool restrictToOwner(const Path& path, Entry entry) {
    return ::chmod(path.c_str(), privateMode(entry)) == 0;
}

bool restrictToOwner(int fd, Entry entry) {
    return setModeOf(fd, privateMode(entry));
}

// Moves a file but fails with EEXIST if the target exists. The kernel checks and renames in one
// step, so no other process can create the target in between.
void renameNoReplace(const Path& from, const Path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // These three codes mean that the flag or the call is not supported; every other error is
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throwFileError(to, "rename");
    // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST instead of replacing.
    if (::link(from.c_str(), to.c_str()) != 0) throwFileError(to, "link");
    // Between link() and this call the file has both names. Content is not at risk, since unlink
    // removes only the old name.
    if (::unlink(from.c_str()) != 0) throwFileError(from, "unlink");
}

std::string readRegularFile(const Path& path, FinalLink finalLink) {
    const int noFollow = finalLink == FinalLink::refuse ? O_NOFOLLOW : 0;
    // O_NONBLOCK keeps open() from hanging on a FIFO without a writer; such a file is then turned
    // away by the S_ISREG check. Checking the open descriptor and not the path means that the file
    // checked is the file read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow));
    if (!fd) throwFileError(path, "open");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwFileError(path, "fstat");
    if (!S_ISREG(st.st_mode)) throw FileError(EINVAL, path, "read");
    if (st.st_size > kMaxWholeFileBytes) throw FileError(EFBIG, path, "read");
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(path, "read");
        }
        if (n == 0) break;
        // The size from fstat is only a starting point: the file may grow while it is read, so the
        // limit is checked again before each block is appended.
        if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxWholeFileBytes))
            throw FileError(EFBIG, path, "read");
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Creates missing parents first by calling itself, until it meets a folder that exists. A relative
// path ends at an empty parent and the root is its own parent; both stop the recursion. The mode
// applies to every folder created here, less the umask, and leaves existing ones alone.
void createDirectories(const Path& path, std::optional<mode_t> mode) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw FileError(ENOTDIR, path, "mkdir");
    }
    const Path parent = path.parent_path();
    if (!parent.empty() && parent != path) createDirectories(parent, mode);
    // EEXIST is accepted because another process may have created the folder since the stat above.
    if (::mkdir(path.c_str(), mode.value_or(0777)) != 0 && errno != EEXIST) {
        throwFileError(path, "mkdir");
    }
}

bool excludeFromBackup(const Path& path) {
    static constexpr char kNo[] = "false";
    // The attribute value is stored without the closing NUL, so five bytes. Flags of 0 create the
    // attribute or replace it.
    return ::setxattr(path.c_str(), kBackupAttribute, kNo, sizeof kNo - 1, 0) == 0;
}

void syncDirectory(const Path& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwFileError(directory, "open");
    // EINVAL is how a file system says that it cannot sync a folder, and it does not count as a
    // failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) throwFileError(directory, "fsync");
}

// A file that is already missing gives false and no exception, so removing twice is harmless.
bool removeFile(const Path& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throwFileError(path, "unlink");
}

namespace {
// Nanoseconds since 1970, saturated: times beyond the year 2262 (or before 1678) do not fit a
// signed 64-bit count and must not overflow. Saturated stamps still differ in size and inode.
std::int64_t timespecNanoseconds(const struct timespec& time) {
    std::int64_t scaled = 0;
    std::int64_t total = 0;
    // Either step can overflow by itself, so both are checked; the sign of the seconds then
    // decides which end the result sticks to.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), std::int64_t{1'000'000'000},
                               &scaled) ||
        __builtin_add_overflow(scaled, static_cast<std::int64_t>(time.tv_nsec), &total)) {
        return time.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

FileStamp fromStat(const struct stat& st) {
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modifiedNs = timespecNanoseconds(st.st_mtim);
    // The change time is kept beside the modification time because a program can set the latter
    // back with utimensat, while the kernel advances the former.
    s.changedNs = timespecNanoseconds(st.st_ctim);
    return s;
}
}  // namespace

std::optional<FileStamp> stamp(const Path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return fromStat(st);
}

std::optional<FileStamp> stampOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return fromStat(st);
}

FileStamp stampOf(const struct stat& status) {
    return fromStat(status);
}

bool settledAt(const FileStamp& stamp, double readStart) {
    constexpr double kNanosPerSecond = 1e9;
    // With a change at 5,000,000,000 ns and a read begun at 7.0 s the age is 2.0 s, which must
    // exceed the settle time strictly. A change time later than the read gives a negative age and
    // so false.
    return readStart - static_cast<double>(stamp.changedNs) / kNanosPerSecond > kStampSettleSeconds;
}

// Descriptor 7 gives "/proc/self/fd/7". The path holds only within this process and while the
// descriptor stays open.
Path descriptorPath(int fd) {
    return Path("/proc/self/fd") / std::to_string(fd);
}

UniqueFd sealedMemoryFile(std::string_view name, std::string_view bytes) {
    UniqueFd fd = newMemoryFile(name);
    if (!writeAll(fd.get(), bytes.data(), bytes.size())) throwFileError(std::string(name), "write");
    return sealedForReading(std::move(fd), name);
}

UniqueFd sealedMemoryCopy(std::string_view name, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwFileError(std::string(name), "fstat");
    if (!S_ISREG(st.st_mode)) throw FileError(EINVAL, std::string(name), "copy");
    // Copies from the start wherever the caller's offset stood; that offset is shared with the
    // caller and stays moved afterwards.
    if (::lseek(fd, 0, SEEK_SET) != 0) throwFileError(std::string(name), "lseek");
    UniqueFd copy = newMemoryFile(name);
    const auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockBytes);
    for (;;) {
        const ssize_t n = ::read(fd, block.get(), kCopyBlockBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(std::string(name), "read");
        }
        if (n == 0) break;
        if (!writeAll(copy.get(), block.get(), static_cast<std::size_t>(n)))
            throwFileError(std::string(name), "write");
    }
    return sealedForReading(std::move(copy), name);
}

FileLock FileLock::exclusive(const Path& lockPath) {
    auto lock = tryExclusive(lockPath, Wait::block);
    if (!lock) throwFileError(lockPath, "flock");
    return std::move(*lock);
}

// Opens the lock file anew each time, and flock ties the lock to that opening, so two locks on one
// path exclude each other even within one process. O_CLOEXEC keeps a started program from
// inheriting the descriptor and holding the lock on.
std::optional<FileLock> FileLock::tryExclusive(const Path& lockPath, Wait wait) {
    int fd =
        ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return std::nullopt;
    const int operation = LOCK_EX | (wait == Wait::block ? 0 : LOCK_NB);
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        // close() may overwrite errno, but callers such as exclusive() report the reason that
        // flock gave.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return std::nullopt;
    }
    return FileLock(fd);
}

bool FileLock::restrictToOwner() const {
    return files::restrictToOwner(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// "data.json" and "data.db" both give "data.lock" and so share one lock. A name without an
// extension gets one added.
Path lockPathReplacingExtension(const Path& file) {
    Path lock = file;
    lock.replace_extension("lock");
    return lock;
}

// HOME comes first, then the user database entry of the real user id, and at last "/", so the
// result is not empty even without either.
Path homeDirectory() {
    if (const auto home = environment::nonEmpty("HOME")) return *home;
    struct passwd pwd {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pwd, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/";
}

std::string expandTilde(std::string_view path) {
    if (path.empty() || path[0] != '~') return std::string(path);
    const std::size_t slash = path.find('/');
    // For "~user/x" the slash is at 5, so four characters from index 1 give "user". For "~/x" the
    // slash is at 1 and the name is empty, meaning the current user.
    const std::string_view user =
        path.substr(1, slash == std::string_view::npos ? slash : slash - 1);
    // The rest from the slash on, kept as written (a home of "/" gives "/x", not "//x").
    const auto joined = [&](const Path& home) {
        std::string text = home.string();
        if (slash == std::string_view::npos) return text;
        if (!text.empty() && text.back() == '/') text.pop_back();
        return text + std::string(path.substr(slash));
    };
    if (user.empty()) return joined(homeDirectory());
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(std::string(user).c_str(), &entry, buffer.data(), buffer.size(), &found) !=
            0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::string(path);  // an unknown user stays as written, as the shell does
    }
    return joined(found->pw_dir);
}

std::optional<Path> pathVariable(const std::string& name) {
    const std::optional<std::string> value = environment::nonEmpty(name);
    if (!value) return std::nullopt;
    std::error_code error;
    // A relative value is resolved against the current folder. If that folder cannot be
    // determined, the expanded value is returned as it is.
    Path path = std::filesystem::absolute(expandTilde(*value), error);
    return error ? Path(expandTilde(*value)) : path;
}

}  // namespace varn::files
