/*
 * Clears or moves what is stored for a meeting across agent share, database, journal, audio
 * folders and export bundles when it is deleted, protected, released or deleted through sync.
 * Delete, protect and sync delete run their steps through retryStep and hand the failed ones to
 * the pending file, from which retryPending runs them again later. A sync delete must first pass
 * syncDeleteGuard, which looks for signs that the meeting is protected or still in use. The video
 * sweep reads the same pending file so that it does not rewrite records of meetings with
 * outstanding work.
 */
#include "varn/capture/MeetingCleanup.h"

#include <algorithm>
#include <system_error>

#include "varn/core/MeetingID.h"
#include "varn/core/VarnDatabase.h"
#include "varn/meetings/MeetingVideo.h"
#include "varn/notes/GranolaBundleExporter.h"
#include "varn/platform/Files.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

// Whether anything, a dangling link included, is at the path.
bool existsAt(const fs::path& path) {
    // symlink_status looks at the link itself and not at its target, and the error code overload
    // keeps a failed lookup from throwing.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::vector<MeetingCleanup::Step> allSteps() {
    return {MeetingCleanup::deleteSteps.begin(), MeetingCleanup::deleteSteps.end()};
}

// Tasks store the export folder as a string; retryPending turns it back into a path for sync
// deletes.
std::optional<std::string> plainPath(const std::optional<fs::path>& folder) {
    if (!folder) return std::nullopt;
    return folder->string();
}

}  // namespace

MeetingCleanup::Failure::Failure(Code code)
    : Error("Die offenen Aufräumarbeiten konnten nicht gespeichert werden."), code_(code) {}

// --- Construction and places ---

MeetingCleanup::MeetingCleanup(MeetingArchive archive, std::shared_ptr<MeetingDatabase> database,
                               std::shared_ptr<AgentShareStore> shares, Path audioRoot,
                               std::optional<Path> pendingURL, const Env& env)
    : archive_(std::move(archive)),
      database_(std::move(database)),
      shares_(std::move(shares)),
      audioRoot_(std::move(audioRoot)),
      pendingFile_(pendingURL ? std::move(*pendingURL)
                              : archive_.dir() / std::string(PendingCleanupFile::fileName)),
      env_(&env) {}

// The ID becomes a path component, so it must pass isSafe before it is joined to the root. Callers
// that dereference the result directly have to rule out an unsafe ID first.
std::optional<MeetingCleanup::Path> MeetingCleanup::audioDirectory(
    MeetingPrivacyProfile profile, std::string_view meetingID) const {
    if (!MeetingID::isSafe(meetingID)) return std::nullopt;
    return audioRoot_ / std::string(rawValue(profile)) / std::string(meetingID);
}

// --- The pending file ---

std::vector<MeetingCleanup::Task> MeetingCleanup::pending() const {
    // A read failure looks like an empty list here. Code that must tell the two apart, such as
    // heldFromMirroring and syncDeleteGuard, reads the pending file directly.
    try {
        return pendingFile_.read();
    } catch (const std::exception&) {
        return {};
    }
}

// Only local deletes are collected; sync deletes are a separate kind and stay out of this set.
std::set<std::string> MeetingCleanup::pendingDeletes() const {
    std::set<std::string> ids;
    for (const Task& task : pending()) {
        if (task.kind == Kind::delete_) ids.insert(task.meetingID);
    }
    return ids;
}

// Tasks of every kind count. A read error is passed on to the caller, because an empty set would
// wrongly say that no meeting is held.
std::set<std::string> MeetingCleanup::heldFromMirroring() const {
    std::set<std::string> ids;
    for (const Task& task : pendingFile_.read())
        ids.insert(task.meetingID);
    return ids;
}

// The flag is only ever set, so a later successful save cannot hide an earlier failure in the same
// outcome.
void MeetingCleanup::recordPending(const Task& task, Outcome& outcome) const {
    if (!pendingFile_.record(task)) outcome.pendingNotSaved = true;
}

// --- Steps shared by every operation ---

bool MeetingCleanup::revoke(std::string_view meetingID, Timestamp now) const {
    return shares_->revoke(meetingID, now);
}

// Audio can lie under more than one profile, so all of them are visited. An unsafe ID has no
// folder and counts as done. The first folder that cannot be removed ends the step as failed; on a
// retry the folders already gone are skipped.
bool MeetingCleanup::removeAudioFolders(std::string_view meetingID) const {
    for (const MeetingPrivacyProfile profile : allCases<MeetingPrivacyProfile>()) {
        const auto folder = audioDirectory(profile, meetingID);
        if (!folder) return true;
        if (!existsAt(*folder)) continue;
        std::error_code error;
        fs::remove_all(*folder, error);
        if (error) return false;
    }
    return true;
}

// Gathers the folders of all other profiles into the one for the given profile. Running it again
// after a failure is fine: folders already moved no longer exist, and moveMerging returns early
// for them.
bool MeetingCleanup::mergeAudioInto(MeetingPrivacyProfile profile,
                                    std::string_view meetingID) const {
    const auto target = audioDirectory(profile, meetingID);
    if (!target) return true;
    try {
        for (const MeetingPrivacyProfile other : allCases<MeetingPrivacyProfile>()) {
            if (other == profile) continue;
            moveMerging(*audioDirectory(other, meetingID), *target);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Success is judged by the search after the removal and not by what removeExport returns. An
// exception from either call leaves the step failed.
bool MeetingCleanup::removeExportBundles(std::string_view meetingID,
                                         const std::string& exportFolder) const {
    try {
        const Path folder(exportFolder);
        (void)GranolaBundleExporter::removeExport(meetingID, folder);
        // A bundle that reappeared or could not be seen to go keeps the step open.
        return GranolaBundleExporter::exportURLs(meetingID, folder).empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Runs one step and returns true when nothing is left to do for it, which includes steps that do
// not apply. Any kind other than protect is handled as a deletion. The meeting and profile matter
// only when protecting. Database and journal exceptions become false here, and adding the step to
// the failed list is left to the caller.
bool MeetingCleanup::retryStep(Step step, Kind kind, std::string_view meetingID,
                               const std::optional<Meeting>& meeting,
                               std::optional<MeetingPrivacyProfile> profile,
                               const std::optional<std::string>& exportFolder, Timestamp now,
                               Outcome& outcome) const {
    const std::string id(meetingID);
    const bool protecting = kind == Kind::protect;
    switch (step) {
        case Step::share:
            // A meeting that may still reach cloud models keeps its agent share.
            if (protecting && meeting &&
                capabilities(meeting->profile).cloudLLM != CloudLLMRule::never) {
                return true;
            }
            // Protecting without a loaded record also ends up here, so the share is revoked when
            // there is no meeting to justify keeping it.
            return revoke(meetingID, now);
        case Step::database:
            try {
                if (!protecting) {
                    // The result only tells whether the standard store changed. Having nothing to
                    // delete still completes the step; only an exception fails it.
                    if (database_->delete_(id)) outcome.standardChanged = true;
                    return true;
                }
                // Only a meeting that has ended is saved to the database. For one still running,
                // or one whose record is not at hand, just the standard copy is taken out.
                if (meeting && meeting->endedAt) {
                    if (database_->save(*meeting, now) == MeetingDatabase::StandardStore::changed) {
                        outcome.standardChanged = true;
                    }
                } else if (database_->removeStandardCopy(id)) {
                    outcome.standardChanged = true;
                }
                // For a profile routed to the protected store, the step is done only once no
                // standard copy can be found, whatever the calls above reported.
                if (profile && VarnDatabase::route(*profile) == VarnDatabase::Kind::protected_) {
                    return !database_->hasStandardCopy(id);
                }
                return true;
            } catch (const std::exception&) {
                return false;
            }
        case Step::journal:
            if (!protecting) {
                try {
                    archive_.remove(meetingID);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            }
            // With a record at hand, saving it is the whole step. Without one, the archive is read
            // again: the step is done if nothing is stored or if the stored record already has the
            // wanted profile.
            if (meeting) return archive_.save(*meeting);
            try {
                const auto stored = archive_.loadMeeting(meetingID);
                if (!stored) return true;
                return profile && stored->profile == *profile;
            } catch (const std::exception&) {
                return false;
            }
        case Step::audio:
            if (!protecting) return removeAudioFolders(meetingID);
            // Without a target profile there is no folder to merge into, so nothing is left to do.
            if (!profile) return true;
            return mergeAudioInto(*profile, meetingID);
        case Step::export_:
            if (protecting || !exportFolder) return true;
            return removeExportBundles(meetingID, *exportFolder);
    }
    // Only a value outside the cases above gets here; reporting it as failed keeps it from being
    // taken for finished work.
    return false;
}

// --- Delete, protect, release ---

MeetingCleanup::Outcome MeetingCleanup::delete_(std::string_view meetingID,
                                                const std::optional<Path>& exportFolder,
                                                Timestamp now) const {
    Outcome outcome;
    const auto folder = plainPath(exportFolder);
    // A failure does not stop the loop, so one store that cannot be reached does not keep the
    // others from being cleared. If only the audio step fails, the recorded task holds just that
    // step.
    for (const Step step : deleteSteps) {
        if (!retryStep(step, Kind::delete_, meetingID, std::nullopt, std::nullopt, folder, now,
                       outcome)) {
            outcome.failed.push_back(step);
        }
    }
    recordPending(Task{.kind = Kind::delete_,
                       .meetingID = std::string(meetingID),
                       .steps = outcome.failed,
                       .exportFolder = folder},
                  outcome);
    return outcome;
}

MeetingCleanup::Outcome MeetingCleanup::protect(const Meeting& meeting, AudioReady audioReady,
                                                Timestamp now) const {
    Outcome outcome;
    // Audio that is not ready is deferred and not attempted, which keeps it apart from real
    // failures in the outcome.
    if (audioReady == AudioReady::no) outcome.deferred.push_back(Step::audio);
    for (const Step step : protectSteps) {
        if (step == Step::audio && audioReady == AudioReady::no) continue;
        if (!retryStep(step, Kind::protect, meeting.id, meeting, meeting.profile, std::nullopt, now,
                       outcome)) {
            outcome.failed.push_back(step);
        }
    }
    // The pending file does not distinguish failed from deferred. With a failed journal step and
    // audio not ready, failed holds journal, deferred holds audio, and the task lists both in that
    // order.
    std::vector<Step> steps = outcome.failed;
    steps.insert(steps.end(), outcome.deferred.begin(), outcome.deferred.end());
    recordPending(Task{.kind = Kind::protect,
                       .meetingID = meeting.id,
                       .steps = std::move(steps),
                       .profile = meeting.profile},
                  outcome);
    return outcome;
}

MeetingCleanup::Outcome MeetingCleanup::releaseToStandard(const Meeting& meeting,
                                                          Timestamp now) const {
    Outcome outcome;
    // Both preconditions return an empty outcome with nothing touched: the meeting must have
    // ended, and its profile must not route to the protected store.
    if (!meeting.endedAt) return outcome;
    if (VarnDatabase::route(meeting.profile) == VarnDatabase::Kind::protected_) return outcome;
    // Each of the three steps runs even if an earlier one failed. Failures are reported in the
    // outcome only; no pending task is recorded here.
    if (!archive_.save(meeting)) outcome.failed.push_back(Step::journal);
    try {
        outcome.standardChanged =
            database_->save(meeting, now) == MeetingDatabase::StandardStore::changed;
    } catch (const std::exception&) {
        outcome.failed.push_back(Step::database);
    }
    if (!mergeAudioInto(meeting.profile, meeting.id)) outcome.failed.push_back(Step::audio);
    return outcome;
}

// Moves source to destination without replacing what is already there, calling itself for folders
// that exist on both sides. A missing source is not an error, which is what makes repeated merges
// harmless.
void MeetingCleanup::moveMerging(const Path& source, const Path& destination) {
    std::error_code error;
    const fs::file_status from = fs::symlink_status(source, error);
    if (!fs::exists(from)) {
        // A missing path may set the error too, so that code is let through. Any other error means
        // the state is unknown and must not pass for absence.
        if (error && error != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("stat", source, error);
        }
        return;
    }
    // The rename needs an existing parent folder, and the target profile may not have one yet.
    files::createDirectories(destination.parent_path(), files::kPrivateFolderMode);
    const fs::file_status to = fs::symlink_status(destination, error);
    if (!fs::exists(to)) {
        if (error && error != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("stat", destination, error);
        }
        // The destination could appear between the check above and this call, so the move must not
        // replace it.
        files::renameNoReplace(source, destination);
        return;
    }
    // Both statuses describe the entry itself, so a link to a folder does not count as a directory
    // and is moved whole under a free name below.
    if (fs::is_directory(from) && fs::is_directory(to)) {
        // Collect first: moving entries while iterating would disturb the listing.
        std::vector<Path> entries;
        for (const auto& entry : fs::directory_iterator(source))
            entries.push_back(entry.path());
        for (const Path& entry : entries)
            moveMerging(entry, destination / entry.filename());
        // remove deletes only an empty folder. If an entry arrived during the loop this throws,
        // and mergeAudioInto reports failure instead of losing the entry.
        fs::remove(source);
        return;
    }
    files::renameNoReplace(source, freeName(destination));
}

// Numbers start at 2 and rise until a name is free. For "talk.wav" with "talk-2.wav" already
// present, base is "talk" and ext is "wav", n = 2 is taken, and n = 3 gives "talk-3.wav". A name
// without an extension, "talk", becomes "talk-2".
MeetingCleanup::Path MeetingCleanup::freeName(const Path& url) {
    const std::string base = url.stem().string();
    std::string ext = url.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (std::uint64_t n = 2;; ++n) {
        std::string name = base + "-" + std::to_string(n);
        if (!ext.empty()) name += "." + ext;
        Path candidate = url.parent_path() / name;
        if (!existsAt(candidate)) return candidate;
    }
}

// --- Sync deletes ---

void MeetingCleanup::recordSyncDeletes(const std::vector<std::string>& meetingIDs,
                                       const std::optional<Path>& exportFolder) const {
    // Unsafe IDs are left out without an error, and if none remain the pending file is not
    // touched.
    std::vector<std::string> safe;
    for (const std::string& id : meetingIDs) {
        if (MeetingID::isSafe(id)) safe.push_back(id);
    }
    if (safe.empty()) return;
    bool saved = false;
    // Reading and writing happen under one lock, so a task added by someone else in between is not
    // overwritten.
    pendingFile_.withLock([&] {
        std::vector<Task> tasks = pendingFile_.read();
        for (const std::string& id : safe) {
            // An existing sync delete keeps its own steps, so a partly finished one is not reset
            // to the full list, and a pending delete already covers the same work. Because tasks
            // grows inside the loop, an ID passed twice is added once.
            if (PendingCleanupFile::holds(tasks, id, Kind::syncDelete) ||
                PendingCleanupFile::holds(tasks, id, Kind::delete_)) {
                continue;
            }
            tasks.push_back(Task{.kind = Kind::syncDelete,
                                 .meetingID = id,
                                 .steps = allSteps(),
                                 .exportFolder = plainPath(exportFolder)});
        }
        saved = pendingFile_.write(tasks);
    });
    // The caller has to learn that the deletes were not stored, so this throws where recordPending
    // would only set a flag.
    if (!saved) throw Failure(Failure::Code::fileWriteUnknown);
}

// Decides whether a sync delete may go ahead. The checks run in a fixed order and the first clear
// sign wins. A lookup that fails gives unverifiable, so proceed is returned only when each check
// has been answered.
MeetingCleanup::SyncDeleteGuard MeetingCleanup::syncDeleteGuard(std::string_view meetingID) const {
    if (!MeetingID::isSafe(meetingID)) return SyncDeleteGuard::stale;
    const std::string id(meetingID);
    try {
        if (database_->hasStandardCopy(id)) return SyncDeleteGuard::stale;
    } catch (const std::exception&) {
        return SyncDeleteGuard::unverifiable;
    }
    try {
        // Checked ahead of the protected copy, because a protection with steps still open may not
        // have reached the database yet.
        if (PendingCleanupFile::holds(pendingFile_.read(), id, Kind::protect)) {
            return SyncDeleteGuard::protected_;
        }
    } catch (const std::exception&) {
        return SyncDeleteGuard::unverifiable;
    }
    try {
        if (database_->hasProtectedCopy(id)) return SyncDeleteGuard::protected_;
    } catch (const std::exception&) {
        return SyncDeleteGuard::unverifiable;
    }
    for (const MeetingPrivacyProfile profile : allCases<MeetingPrivacyProfile>()) {
        if (VarnDatabase::route(profile) != VarnDatabase::Kind::protected_) continue;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(*audioDirectory(profile, id), error);
        // The folder alone is enough, even if it is empty. A missing folder moves on to the next
        // profile, while any other lookup error leaves the question open.
        if (fs::exists(status)) return SyncDeleteGuard::protected_;
        if (error && error != std::errc::no_such_file_or_directory) {
            return SyncDeleteGuard::unverifiable;
        }
    }
    try {
        const auto stored = archive_.loadMeeting(id);
        // Without a journal record, and with nothing found above, no sign of protection is left.
        if (!stored) return SyncDeleteGuard::proceed;
        if (capabilities(stored->profile).cloudLLM == CloudLLMRule::never) {
            return SyncDeleteGuard::protected_;
        }
        return SyncDeleteGuard::proceed;
    } catch (const std::exception&) {
        return SyncDeleteGuard::unverifiable;
    }
}

std::pair<MeetingCleanup::SyncDeleteGuard, MeetingCleanup::Outcome> MeetingCleanup::applySyncDelete(
    std::string_view meetingID, const std::optional<Path>& exportFolder, Timestamp now,
    const std::function<void()>& willDelete) const {
    const SyncDeleteGuard verdict = syncDeleteGuard(meetingID);
    Outcome outcome;
    switch (verdict) {
        case SyncDeleteGuard::protected_:
        case SyncDeleteGuard::stale:
            // These verdicts are final: nothing is removed, and the stored task is dropped so that
            // retryPending does not ask again.
            if (!pendingFile_.drop(meetingID, Kind::syncDelete)) outcome.pendingNotSaved = true;
            return {verdict, outcome};
        case SyncDeleteGuard::unverifiable: {
            // The delete is kept for a later try, and added only if it is not listed yet. An
            // unreadable file looks empty to pending(), so recording is attempted and its
            // exception sets the flag.
            if (!PendingCleanupFile::holds(pending(), meetingID, Kind::syncDelete)) {
                try {
                    recordSyncDeletes({std::string(meetingID)}, exportFolder);
                } catch (const std::exception&) {
                    outcome.pendingNotSaved = true;
                }
            }
            outcome.deferred = allSteps();
            return {verdict, outcome};
        }
        case SyncDeleteGuard::proceed:
            break;
    }
    // Called only after the guard has agreed, and before the first step removes anything.
    if (willDelete) willDelete();
    std::vector<Step> steps = allSteps();
    try {
        const std::vector<Task> tasks = pendingFile_.read();
        const auto stored = std::find_if(tasks.begin(), tasks.end(), [&](const Task& task) {
            return task.meetingID == meetingID && task.kind == Kind::syncDelete;
        });
        // A stored task resumes with the steps it still lists. If an earlier run left only audio,
        // only audio runs now; without a stored task all steps do.
        if (stored != tasks.end()) steps = stored->steps;
    } catch (const std::exception&) {
        // If the remaining steps cannot be read, none is run and all are reported as deferred.
        outcome.deferred = allSteps();
        return {SyncDeleteGuard::unverifiable, outcome};
    }
    const auto folder = plainPath(exportFolder);
    for (const Step step : steps) {
        // The steps run as a plain delete, but the task below is recorded as syncDelete, so the
        // guard is asked again before the next retry.
        if (!retryStep(step, Kind::delete_, meetingID, std::nullopt, std::nullopt, folder, now,
                       outcome)) {
            outcome.failed.push_back(step);
        }
    }
    recordPending(Task{.kind = Kind::syncDelete,
                       .meetingID = std::string(meetingID),
                       .steps = outcome.failed,
                       .exportFolder = folder},
                  outcome);
    return {SyncDeleteGuard::proceed, outcome};
}

// --- Retries ---

std::map<std::string, MeetingCleanup::Outcome> MeetingCleanup::retryPending(
    const std::optional<std::string>& only, const std::optional<std::string>& except,
    const std::optional<std::set<Kind>>& kinds, Timestamp now) const {
    std::map<std::string, Outcome> results;
    std::vector<Task> tasks;
    try {
        // The loop works on a copy of the list, because recordPending and applySyncDelete change
        // the file while it runs. An unreadable file gives an empty result, as if nothing were
        // pending.
        tasks = pendingFile_.read();
    } catch (const std::exception&) {
        return results;
    }
    for (const Task& task : tasks) {
        if (except && task.meetingID == *except) continue;
        if (only && task.meetingID != *only) continue;
        if (kinds && !kinds->contains(task.kind)) continue;
        if (task.kind == Kind::syncDelete) {
            std::optional<Path> folder;
            if (task.exportFolder) folder = Path(*task.exportFolder);
            // The guard runs again here because the meeting may have been protected or come back
            // since the task was stored.
            results[task.meetingID] = applySyncDelete(task.meetingID, folder, now, {}).second;
            continue;
        }
        Outcome outcome;
        std::optional<Meeting> meeting;
        if (task.kind == Kind::protect) {
            try {
                meeting = archive_.loadMeeting(task.meetingID);
            } catch (const std::exception&) {
                // Without a record the steps still run; retryStep has its own branches for a
                // missing meeting.
                meeting.reset();
            }
        }
        // The profile stored with the task wins, and the record's own profile is used only if the
        // task has none.
        std::optional<MeetingPrivacyProfile> profile = task.profile;
        if (!profile && meeting) profile = meeting->profile;
        if (task.profile && meeting && meeting->profile != *task.profile) {
            // A looser target leaves the record as it is; the steps still use the task's profile.
            (void)meeting->changeProfile(*task.profile, *env_);
        }
        for (const Step step : task.steps) {
            if (!retryStep(step, task.kind, task.meetingID, meeting, profile, task.exportFolder,
                           now, outcome)) {
                outcome.failed.push_back(step);
            }
        }
        // The new list holds only what failed this time. A task with journal and audio, where
        // journal now succeeds and audio fails, is recorded with audio alone.
        recordPending(Task{.kind = task.kind,
                           .meetingID = task.meetingID,
                           .steps = outcome.failed,
                           .profile = task.profile,
                           .exportFolder = task.exportFolder},
                      outcome);
        results[task.meetingID] = outcome;
    }
    return results;
}

// --- Videos ---

std::optional<MeetingCleanup::Path> MeetingCleanup::videoURL(MeetingPrivacyProfile profile,
                                                             std::string_view meetingID,
                                                             VideoFile file) const {
    auto folder = audioDirectory(profile, meetingID);
    if (!folder) return std::nullopt;
    return *folder / std::string(file == VideoFile::partial ? MeetingVideo::partialFileName
                                                            : MeetingVideo::fileName);
}

bool MeetingCleanup::removeVideoFiles(MeetingPrivacyProfile profile,
                                      std::string_view meetingID) const {
    // An unsafe ID has no files, so it counts as done. The check also guarantees that videoURL
    // below returns a value.
    if (!MeetingID::isSafe(meetingID)) return true;
    bool removedAll = true;
    // Both files are tried even if the first cannot be removed, and a file that is already missing
    // does not count as a failure.
    for (const VideoFile file : {VideoFile::finished, VideoFile::partial}) {
        const Path path = *videoURL(profile, meetingID, file);
        if (!existsAt(path)) continue;
        try {
            (void)files::removeFile(path);
        } catch (const std::exception&) {
            removedAll = false;
        }
    }
    return removedAll;
}

MeetingCleanup::VideoSweep MeetingCleanup::sweepExpiredVideos(
    Timestamp now, const std::optional<std::string>& except) const {
    VideoSweep sweep;
    // An empty optional means the pending file could not be read, which differs from an empty set.
    // In that case every meeting is treated as held and no record is changed.
    std::optional<std::set<std::string>> held;
    try {
        held = heldFromMirroring();
    } catch (const std::exception&) {
        held.reset();
    }

    // Unfinished videos are never worth keeping once nobody writes them, whatever their age.
    for (const MeetingPrivacyProfile profile : allCases<MeetingPrivacyProfile>()) {
        std::error_code error;
        fs::directory_iterator entries(audioRoot_ / std::string(rawValue(profile)), error);
        // A profile folder that is missing or cannot be opened is skipped. Errors while listing
        // end the loop for that profile without throwing.
        if (error) continue;
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const Path folder = entries->path();
            if (except && folder.filename() == *except) continue;
            const Path partial = folder / std::string(MeetingVideo::partialFileName);
            if (!existsAt(partial)) continue;
            try {
                if (files::removeFile(partial)) ++sweep.partialsRemoved;
            } catch (const std::exception&) {
                // Left for the next sweep.
            }
        }
    }

    for (Meeting& meeting : archive_.loadAll().meetings) {
        if (except && meeting.id == *except) continue;
        if (!meeting.videoFileName || !meeting.videoExpiresAt) continue;
        // The expiry moment itself counts as expired: with an expiry of 1000 and now at 1000, 1000
        // > 1000 is false and the video is removed.
        if (*meeting.videoExpiresAt > now) continue;
        // On failure the record keeps its video fields, so the next sweep picks the meeting up
        // again.
        if (!removeVideoFiles(meeting.profile, meeting.id)) {
            sweep.failed.push_back(meeting.id);
            continue;
        }
        for (const MeetingPrivacyProfile other : allCases<MeetingPrivacyProfile>()) {
            // Clears copies left under other profiles. Their result is ignored and does not decide
            // whether the meeting counts as swept.
            if (other != meeting.profile) (void)removeVideoFiles(other, meeting.id);
        }
        // Added before the record is updated, so a meeting listed here may still name its video.
        // The next sweep then finds no files and tries the record again.
        sweep.removed.push_back(meeting.id);
        // A meeting with outstanding cleanup work must not be mirrored with a changed record.
        if (!held || held->contains(meeting.id)) continue;
        meeting.clearVideo();
        // The journal is saved first. If that fails, the database is left alone so that it does
        // not get ahead of the journal.
        if (!archive_.save(meeting)) continue;
        if (!meeting.endedAt) continue;
        try {
            if (database_->save(meeting, now) == MeetingDatabase::StandardStore::changed) {
                sweep.standardChanged = true;
            }
        } catch (const std::exception&) {
            // The database row keeps the video until the next save of the meeting.
        }
    }
    return sweep;
}

}  // namespace varn
