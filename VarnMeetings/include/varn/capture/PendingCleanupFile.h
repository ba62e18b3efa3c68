// The pending-cleanup file of MeetingCleanup (".pending-cleanup.json" beside the meeting
// archive): the cleanup steps that could not be done yet, as tasks in the order they were
// recorded, one compact JSON array with sorted keys. It owns the file's format, its read rule
// (a missing file is an empty list) and its writes (atomic, mode 0600 in a folder created
// 0700; an empty list removes the file). A file that cannot be read or decoded is never
// rewritten.
//
// A plain value naming the file: it owns no lock and no open file and may be copied freely.
// Every read-change-write runs under a process-wide mutex per file and the exclusive lock file
// beside it (the file's extension replaced by "lock"), so writers in several threads or
// processes never drop each other's tasks. Any thread.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

class PendingCleanupFile {
public:
    using Path = std::filesystem::path;

    // The five places of a meeting, in the order of allCases.
    enum class Step { share, database, journal, audio, export_ };
    // What a task does.
    enum class Kind { delete_, protect, syncDelete };

    // One outstanding piece of work. Delete and sync-delete tasks carry no profile; protect
    // tasks carry the target profile and no export folder.
    struct Task {
        Kind kind = Kind::delete_;
        std::string meetingID{};
        std::vector<Step> steps{};
        std::optional<MeetingPrivacyProfile> profile{};
        std::optional<std::string> exportFolder{};  // the plain path of the caller's folder

        // Absent optional fields are left out.
        Json toJson() const;
        // Strict: required keys, types and raw values; unknown keys ignored. Throws JsonError.
        static Task fromJson(const Json& value);
        bool operator==(const Task&) const = default;
    };

    static constexpr std::string_view fileName = ".pending-cleanup.json";
    static constexpr std::string_view temporaryPrefix = ".pending-cleanup.";
    static constexpr std::string_view temporarySuffix = ".tmp";

    explicit PendingCleanupFile(Path url);

    const Path& url() const { return url_; }

    // The stored tasks in file order; a missing file is an empty list. Throws the read error
    // (FileError) or the decode error (JsonError) of a file that exists.
    std::vector<Task> read() const;

    // Records the task for its meeting: the meeting's earlier entries go (a pending delete
    // wins over a new protect, which is then not stored), and the task is appended unless it
    // has no steps, so a task without steps only clears them. False when the file could not
    // be read, decoded, locked or written; the file is then as it was.
    [[nodiscard]] bool record(const Task& task) const;
    // Rewrites the list without the meeting's tasks of `kind`, when it holds any. False like
    // record.
    [[nodiscard]] bool drop(std::string_view meetingID, Kind kind) const;
    // Replaces the file's content by the list, or removes the file for an empty list. False on
    // failure, leaving the previous file whole and no temporary file. The caller holds the lock.
    [[nodiscard]] bool write(const std::vector<Task>& tasks) const;
    // Runs `body` under the process-wide mutex of the file and its lock file, creating the
    // folder (0700) first; throws FileError when the folder or the lock cannot be had. Not
    // re-entrant.
    void withLock(const std::function<void()>& body) const;

    // Whether the list holds a task of that meeting and kind.
    static bool holds(const std::vector<Task>& tasks, std::string_view meetingID, Kind kind);

private:
    Path url_;
};

template <>
struct EnumTraits<PendingCleanupFile::Step> {
    static constexpr std::string_view name = "Step";
    static constexpr std::array cases{
        EnumCase{PendingCleanupFile::Step::share, "share"},
        EnumCase{PendingCleanupFile::Step::database, "database"},
        EnumCase{PendingCleanupFile::Step::journal, "journal"},
        EnumCase{PendingCleanupFile::Step::audio, "audio"},
        EnumCase{PendingCleanupFile::Step::export_, "export"},
    };
};

template <>
struct EnumTraits<PendingCleanupFile::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr std::array cases{
        EnumCase{PendingCleanupFile::Kind::delete_, "delete"},
        EnumCase{PendingCleanupFile::Kind::protect, "protect"},
        EnumCase{PendingCleanupFile::Kind::syncDelete, "syncDelete"},
    };
};

}  // namespace varn
