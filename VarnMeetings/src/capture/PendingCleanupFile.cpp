/*
 * Keeps a list of cleanup tasks per meeting in one JSON file. record and drop each take the lock,
 * read the whole list, change it and write it back, so concurrent callers don't lose each other's
 * tasks. read takes no lock itself and relies on the file being replaced in one step. Failures in
 * record and drop come back as false, while read throws for anything but a missing file.
 */
#include "varn/capture/PendingCleanupFile.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "varn/core/StoreFileLock.h"
#include "varn/platform/Error.h"
#include "varn/platform/Files.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnreadableList =
    "The data couldn't be read because it isn't in the correct format.";

// One mutex per pending file for the whole process: the lock file serialises processes, but
// flock does not order two threads of one process that each open the lock file.
std::mutex& processMutex(const fs::path& url) {
    static std::mutex registryLock;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code error;
    // Normalising makes different spellings share a mutex: "a/x/../b" and "a/b" give the same key.
    fs::path key = fs::absolute(url, error);
    if (error) key = url;
    std::lock_guard guard(registryLock);
    // Entries are never erased, so the returned reference stays valid after registryLock is
    // released.
    auto& slot = registry[key.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace

Json PendingCleanupFile::Task::toJson() const {
    Json out = Json::object();
    out["kind"] = rawValue(kind);
    out["meetingID"] = meetingID;
    Json list = Json::array();
    for (const Step step : steps)
        list.push_back(rawValue(step));
    out["steps"] = std::move(list);
    // Unset optional fields are left out instead of being written as null.
    if (profile) out["profile"] = rawValue(*profile);
    if (exportFolder) out["exportFolder"] = *exportFolder;
    return out;
}

// An exception here ends read for the whole list, not just for this task, and record and drop then
// leave the file unchanged.
PendingCleanupFile::Task PendingCleanupFile::Task::fromJson(const Json& value) {
    json::requireObject(value);
    Task task;
    task.kind = json::enumValue<Kind>(json::require(value, "kind"));
    task.meetingID = json::requireString(value, "meetingID");
    const Json& steps = json::require(value, "steps");
    if (!steps.is_array()) throw JsonError("Expected to decode Array but found another value.");
    for (const Json& step : steps)
        task.steps.push_back(json::enumValue<Step>(step));
    if (const Json* profile = json::optional(value, "profile")) {
        task.profile = json::enumValue<MeetingPrivacyProfile>(*profile);
    }
    task.exportFolder = json::optionalString(value, "exportFolder");
    return task;
}

PendingCleanupFile::PendingCleanupFile(Path url) : url_(std::move(url)) {}

std::vector<PendingCleanupFile::Task> PendingCleanupFile::read() const {
    std::string text;
    try {
        text = files::readRegularFile(url_);
    } catch (const std::exception& error) {
        // A missing file is the normal empty state, since write removes the file when no tasks are
        // left.
        if (isFileNotFound(error)) return {};
        throw;
    }
    const auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) throw JsonError(std::string(kUnreadableList));
    std::vector<Task> tasks;
    tasks.reserve(parsed->size());
    for (const Json& element : *parsed)
        tasks.push_back(Task::fromJson(element));
    return tasks;
}

// Takes the process mutex first and the file lock second. The mutex isn't recursive, so body must
// not call record or drop for the same file.
void PendingCleanupFile::withLock(const std::function<void()>& body) const {
    std::lock_guard guard(processMutex(url_));
    // The folder gets its private mode here, before the lock file would create it plainly.
    files::createDirectories(url_.parent_path(), files::kPrivateFolderMode);
    StoreFileLock::withExclusiveLock(url_, [&] {
        body();
        return true;
    });
}

// Replaces what is stored for the meeting, except that a stored delete outlasts a new protect: the
// delete stays, the protect isn't added and the result is still true. The other way round, a new
// delete displaces a stored protect. A task without steps just clears the meeting's old entry,
// unless a delete wins.
bool PendingCleanupFile::record(const Task& task) const {
    bool saved = false;
    try {
        withLock([&] {
            std::vector<Task> stored;
            try {
                stored = read();
            } catch (const std::exception&) {
                // saved is still false here, so the caller learns that the task wasn't stored.
                return;  // what cannot be read is left as it is
            }
            std::vector<Task> kept;
            bool deleteWins = false;
            for (Task& old : stored) {
                if (old.meetingID != task.meetingID) {
                    kept.push_back(std::move(old));
                } else if (old.kind == Kind::delete_ && task.kind == Kind::protect) {
                    deleteWins = true;
                    kept.push_back(std::move(old));
                }
            }
            if (!deleteWins && !task.steps.empty()) kept.push_back(task);
            saved = write(kept);
        });
    } catch (const std::exception&) {
        return false;
    }
    return saved;
}

// Removes only tasks that match both meeting and kind, so finishing a protect can't drop a delete
// recorded meanwhile.
bool PendingCleanupFile::drop(std::string_view meetingID, Kind kind) const {
    bool saved = false;
    try {
        withLock([&] {
            std::vector<Task> tasks;
            try {
                tasks = read();
            } catch (const std::exception&) {
                return;
            }
            // Nothing to remove counts as success and leaves the file untouched.
            if (!holds(tasks, meetingID, kind)) {
                saved = true;
                return;
            }
            std::erase_if(tasks, [&](const Task& task) {
                return task.meetingID == meetingID && task.kind == kind;
            });
            saved = write(tasks);
        });
    } catch (const std::exception&) {
        return false;
    }
    return saved;
}

// Expects the caller to hold the lock, since the list it writes replaces whatever is in the file.
bool PendingCleanupFile::write(const std::vector<Task>& tasks) const {
    // An empty list is stored as no file, which read turns back into an empty list.
    if (tasks.empty()) {
        try {
            (void)files::removeFile(url_);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    try {
        files::createDirectories(url_.parent_path(), files::kPrivateFolderMode);
        Json list = Json::array();
        for (const Task& task : tasks)
            list.push_back(task.toJson());
        // writeAtomically removes its temporary file on every failure and replaces the old file
        // only by the final rename.
        files::writeAtomically(url_, json::dump(list),
                               {.mode = files::kPrivateFileMode,
                                .temporaryName = std::string(temporaryPrefix) + uuid::v4() +
                                                 std::string(temporarySuffix)});
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool PendingCleanupFile::holds(const std::vector<Task>& tasks, std::string_view meetingID,
                               Kind kind) {
    return std::any_of(tasks.begin(), tasks.end(), [&](const Task& task) {
        return task.meetingID == meetingID && task.kind == kind;
    });
}

}  // namespace varn
