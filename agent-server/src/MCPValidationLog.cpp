/*
 * Writes one JSON line per refused tool request to a private log file that several processes may
 * share. A line is built first and then handed to append, which takes the process mutex, then an
 * exclusive flock on a lock file beside the log, and only then opens, if needed empties, and
 * writes the log. Text sent by the caller reaches the log only if it matches a known name;
 * otherwise a placeholder or null takes its place. A failed write drops the line and is not
 * reported to the caller of record.
 */
#include "varn/agent/MCPValidationLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "varn/agent/MCPValidation.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"

namespace varn {

namespace {

// One lock for every log of the process; taken before the flock, released after it.
std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

// Looks at the open descriptor, not the path, so the answer holds for the very directory that
// openat uses later. Mask 022 covers the write bits of group and others: mode 0755 passes, 0775
// does not (0775 & 022 = 020).
bool isPrivateDirectory(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

// A link count of 1 rules out a second hard link, through which a write or truncation here would
// also change a file known under another name.
bool ownedRegularFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// The exclusive flock, released (and the file closed) when the guard ends.
class Flock {
public:
    explicit Flock(int fd) : fd_(fd) {}
    bool acquire() {
        // A signal can interrupt the wait; EINTR therefore means try again, while other errors
        // give up.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) return false;
        }
        held_ = true;
        return true;
    }
    ~Flock() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    Flock(const Flock&) = delete;
    Flock& operator=(const Flock&) = delete;

private:
    int fd_;
    bool held_ = false;
};

}  // namespace

// A limit below kMinimumBytes is raised to it. The environment is kept as a pointer, so it must
// outlive the log.
MCPValidationLog::MCPValidationLog(std::filesystem::path url, std::int64_t maxBytes, const Env& env)
    : url_(std::move(url)), maxBytes_(std::max(maxBytes, kMinimumBytes)), env_(&env) {}

const std::vector<std::string>& MCPValidationLog::loggedCategories() {
    static const std::vector<std::string> categories = [] {
        std::vector<std::string> out;
        for (MCPRefusal refusal : allCases<MCPRefusal>())
            out.emplace_back(rawValue(refusal));
        return out;
    }();
    return categories;
}

std::string MCPValidationLog::line(std::string_view tool, MCPRefusal category,
                                   const std::optional<std::string>& param,
                                   const std::vector<std::string>& argKeys) const {
    const auto& known = MCPValidation::knownArgumentKeys();
    const auto& tools = MCPValidation::toolNames();
    const bool knownTool =
        tool == "rpc" || std::find(tools.begin(), tools.end(), tool) != tools.end();
    // The set sorts the keys and drops duplicates, and unknown keys collapse into one placeholder:
    // with only id known, the keys foo, id, bar, id leave two entries.
    std::set<std::string> keys;
    for (const std::string& key : argKeys)
        keys.insert(known.count(key) ? key : "<unknown>");
    const Timestamp now = env_->wallClock().now();
    const Json object{{"arg_keys", Json(std::vector<std::string>(keys.begin(), keys.end()))},
                      {"category", std::string(rawValue(category))},
                      {"param", param && known.count(*param) ? Json(*param) : Json(nullptr)},
                      {"tool", knownTool ? std::string(tool) : std::string("unknown")},
                      {"ts", iso8601::format(now)}};
    return json::dump(object);
}

void MCPValidationLog::record(std::string_view tool, MCPRefusal category,
                              const std::optional<std::string>& param,
                              const std::vector<std::string>& argKeys) const {
    try {
        std::string text = line(tool, category, param, argKeys);
        text.push_back('\n');
        // A line longer than the whole limit stops here, because append would empty the log for it
        // and still end up over the limit.
        if (static_cast<std::int64_t>(text.size()) > maxBytes_) return;
        append(text);
    } catch (const std::exception&) {
        // Best effort: the refused request is answered whatever happens here.
    }
}

bool MCPValidationLog::append(const std::string& text) const {
    const std::string name = url_.filename().string();
    // A path that ends in a slash has an empty file name, for example.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
    const std::string lockName = "." + name + ".lock";
    std::filesystem::path directory = url_.parent_path();
    if (directory.empty()) directory = ".";

    std::lock_guard process(processLock());
    try {
        files::createDirectories(directory, files::kPrivateFolderMode);
    } catch (const std::exception&) {
        return false;
    }
    files::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !isPrivateDirectory(dir.get())) return false;

    files::UniqueFd lockFile(::openat(dir.get(), lockName.c_str(),
                                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                      files::kPrivateFileMode));
    if (!lockFile || !ownedRegularFile(lockFile.get())) return false;
    if (!files::restrictToOwner(lockFile.get())) return false;
    // Declared after lockFile, so the unlock runs before the descriptor is closed.
    Flock flock(lockFile.get());
    if (!flock.acquire()) return false;
    // The lock only serialises writers that lock the same file: it must still be the one
    // that stands under the lock name.
    struct stat opened {
    }, named{};
    if (::fstat(lockFile.get(), &opened) != 0 ||
        ::fstatat(dir.get(), lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return false;
    }

    files::UniqueFd log(::openat(dir.get(), name.c_str(),
                                 O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                 files::kPrivateFileMode));
    if (!log || !ownedRegularFile(log.get())) return false;
    if (!files::restrictToOwner(log.get())) return false;
    struct stat info {};
    if (::fstat(log.get(), &info) != 0) return false;
    // Old lines are discarded, not rotated. With a limit of 1000 bytes, a log of 950 and a line of
    // 60, the sum 1010 empties the log, which then holds 60 bytes; a sum of exactly 1000 still
    // fits.
    if (static_cast<std::int64_t>(info.st_size) + static_cast<std::int64_t>(text.size()) >
        maxBytes_) {
        if (::ftruncate(log.get(), 0) != 0 || ::lseek(log.get(), 0, SEEK_SET) != 0) return false;
    }
    return files::writeAll(log.get(), text.data(), text.size());
}

}  // namespace varn
