// Deletes, protects, releases and ages out meetings across the five places a meeting lives in
// (agent share, database row, sealed journal file, audio folders, export bundles), and keeps
// every step that could not be done now as a task in the pending-cleanup file beside the
// archive (PendingCleanupFile), so that a later retry can finish it.
//
// A plain value: it owns no lock and no open file and may be copied freely; the database and
// the share store are shared references. Every operation re-reads the pending file, and every
// change of it runs under that file's locks, so cleanups in several threads or processes never
// drop each other's tasks. The share and database steps take the locks of their stores. No
// operation but recordSyncDeletes and heldFromMirroring throws.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/capture/PendingCleanupFile.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/MeetingDatabase.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/Time.h"

namespace varn {

class MeetingCleanup {
public:
    using Path = std::filesystem::path;

    // The places, the kinds of work and the tasks of the pending-cleanup file.
    using Step = PendingCleanupFile::Step;
    using Kind = PendingCleanupFile::Kind;
    using Task = PendingCleanupFile::Task;

    // The report of one operation.
    struct Outcome {
        std::vector<Step> failed{};    // attempted and not completed now
        std::vector<Step> deferred{};  // put off at the caller's request or for lack of a verdict
        bool standardChanged = false;
        bool pendingNotSaved = false;  // the pending file could not be read, decoded or written

        // A report, not a failure value: no step failed and the pending file was kept;
        // deferred steps are no failure.
        bool ok() const { return failed.empty() && !pendingNotSaved; }
        bool operator==(const Outcome&) const = default;
    };

    // The verdict on one incoming sync delete.
    enum class SyncDeleteGuard { proceed, protected_, stale, unverifiable };

    // The report of one expired-video sweep.
    struct VideoSweep {
        std::vector<std::string> removed{};  // in the order processed
        std::vector<std::string> failed{};   // own-profile video files not all removed
        std::int64_t partialsRemoved = 0;
        bool standardChanged = false;
        bool operator==(const VideoSweep&) const = default;
    };

    // recordSyncDeletes could not write the pending file.
    class Failure : public Error {
    public:
        enum class Code { fileWriteUnknown };
        explicit Failure(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // Whether protect may move the meeting's audio now.
    enum class AudioReady { no, yes };
    // Which of the two video files.
    enum class VideoFile { finished, partial };

    static constexpr std::array<Step, 5> deleteSteps{Step::share, Step::database, Step::journal,
                                                     Step::audio, Step::export_};
    static constexpr std::array<Step, 4> protectSteps{Step::share, Step::journal, Step::database,
                                                      Step::audio};

    // No pending URL: ".pending-cleanup.json" in the archive's folder. A retried protect caps
    // the video expiry at the Env's wall-clock time; the Env must outlive the cleanup and its
    // copies.
    MeetingCleanup(MeetingArchive archive, std::shared_ptr<MeetingDatabase> database,
                   std::shared_ptr<AgentShareStore> shares, Path audioRoot,
                   std::optional<Path> pendingURL = std::nullopt, const Env& env = Env::system());

    const MeetingArchive& archive() const { return archive_; }
    const Path& audioRoot() const { return audioRoot_; }
    const Path& pendingURL() const { return pendingFile_.url(); }

    // <audioRoot>/<profile raw value>/<id>; no value for an id that may not name a folder.
    std::optional<Path> audioDirectory(MeetingPrivacyProfile profile,
                                       std::string_view meetingID) const;

    // --- The pending file ---
    // The stored tasks in file order; empty for a missing, unreadable or undecodable file.
    std::vector<Task> pending() const;
    // Meeting ids of the stored delete tasks (that kind only); empty like pending().
    std::set<std::string> pendingDeletes() const;
    // Meeting ids of all stored tasks. Empty for a missing file; throws the read error
    // (FileError) or the decode error (JsonError) of a file that exists.
    std::set<std::string> heldFromMirroring() const;

    // --- Delete, protect, release (never throw) ---
    // Removes the meeting everywhere: share, database, journal, audio, export.
    Outcome delete_(std::string_view meetingID, const std::optional<Path>& exportFolder,
                    Timestamp now) const;
    // Brings every place in line with a meeting that already carries its new, stricter profile.
    Outcome protect(const Meeting& meeting, AudioReady audioReady, Timestamp now) const;
    // Journal, database and audio of a finished meeting routed to the standard database;
    // records nothing in the pending file.
    Outcome releaseToStandard(const Meeting& meeting, Timestamp now) const;

    // Moves a file or folder into place, merging folders entry by entry; a clashing file lands
    // under freeName. Nothing at the source is success. Never replaces; throws the file error
    // (FileError or std::filesystem::filesystem_error), leaving moved entries moved.
    static void moveMerging(const Path& source, const Path& destination);
    // The first of "<base>-2[.ext]", "<base>-3[.ext]", … beside `url` at which nothing exists.
    static Path freeName(const Path& url);

    // --- Sync deletes ---
    // Records a sync-delete task with all five steps for every safe id that has no pending
    // delete or sync delete yet. Throws the pending file's read or decode error, the lock's
    // FileError, or Failure(fileWriteUnknown) when the list could not be written.
    void recordSyncDeletes(const std::vector<std::string>& meetingIDs,
                           const std::optional<Path>& exportFolder) const;
    // Whether a sync delete of the meeting may proceed; every error gives unverifiable.
    SyncDeleteGuard syncDeleteGuard(std::string_view meetingID) const;
    // Judges, and on proceed calls willDelete once before deleting anything.
    std::pair<SyncDeleteGuard, Outcome> applySyncDelete(
        std::string_view meetingID, const std::optional<Path>& exportFolder, Timestamp now,
        const std::function<void()>& willDelete) const;

    // --- Retries and expired videos (never throw) ---
    // Retries the stored tasks (all, or those of `only`, without `except`, of the given kinds);
    // one outcome per meeting retried.
    std::map<std::string, Outcome> retryPending(const std::optional<std::string>& only,
                                                const std::optional<std::string>& except,
                                                const std::optional<std::set<Kind>>& kinds,
                                                Timestamp now) const;
    // Removes expired finished videos (records cleared unless held from mirroring) and every
    // unfinished video file, leaving `except`'s files and record alone.
    VideoSweep sweepExpiredVideos(Timestamp now,
                                  const std::optional<std::string>& except = std::nullopt) const;
    // "video.mp4" or "video.part.mp4" in the meeting's folder of that profile; no value for an
    // unsafe id.
    std::optional<Path> videoURL(MeetingPrivacyProfile profile, std::string_view meetingID,
                                 VideoFile file) const;
    // Removes both video files where present; false when a needed removal failed. True for an
    // unsafe id.
    [[nodiscard]] bool removeVideoFiles(MeetingPrivacyProfile profile,
                                        std::string_view meetingID) const;

private:
    // PendingCleanupFile::record, setting pendingNotSaved when the file was not saved.
    void recordPending(const Task& task, Outcome& outcome) const;
    // One step of a delete or protect task with the working profile and the (possibly
    // changed) meeting; true when it is done.
    bool retryStep(Step step, Kind kind, std::string_view meetingID,
                   const std::optional<Meeting>& meeting,
                   std::optional<MeetingPrivacyProfile> profile,
                   const std::optional<std::string>& exportFolder, Timestamp now,
                   Outcome& outcome) const;
    bool revoke(std::string_view meetingID, Timestamp now) const;
    bool removeAudioFolders(std::string_view meetingID) const;
    bool mergeAudioInto(MeetingPrivacyProfile profile, std::string_view meetingID) const;
    bool removeExportBundles(std::string_view meetingID, const std::string& exportFolder) const;

    MeetingArchive archive_;
    std::shared_ptr<MeetingDatabase> database_;
    std::shared_ptr<AgentShareStore> shares_;
    Path audioRoot_;
    PendingCleanupFile pendingFile_;
    const Env* env_;  // never null
};

template <>
struct EnumTraits<MeetingCleanup::SyncDeleteGuard> {
    static constexpr std::string_view name = "SyncDeleteGuard";
    static constexpr std::array cases{
        EnumCase{MeetingCleanup::SyncDeleteGuard::proceed, "proceed"},
        EnumCase{MeetingCleanup::SyncDeleteGuard::protected_, "protected"},
        EnumCase{MeetingCleanup::SyncDeleteGuard::stale, "stale"},
        EnumCase{MeetingCleanup::SyncDeleteGuard::unverifiable, "unverifiable"},
    };
};

}  // namespace varn
