// The folder of single-take recordings under the data root ("data/recordings"): opening new
// spools, repairing the ".wav.part" files a crash left behind, listing recordings (".wav", and
// ".done.wav" once delivered), choosing one to transcribe again, marking delivery, and the
// retention rules. Stateless; file errors are swallowed (empty, absent or unchanged results)
// except in ensureDir. Callable from any thread; spools still locked by a running recording are
// never touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varn/core/RecordingSpool.h"
#include "varn/platform/Env.h"
#include "varn/platform/Time.h"

namespace varn {

struct RecordingStore {
    using Path = std::filesystem::path;

    RecordingStore() = delete;

    static constexpr int keepNewest = 20;     // for the app; no rule here uses it
    static constexpr int keepDoneNewest = 5;  // delivered ones survive only in the first 5 places
    static constexpr double maxUndeliveredSeconds = 28800;  // 8 hours in total
    static constexpr double maxAge = 604800;                // 7 days
    static constexpr double keepAbortedAbove = 3.0;         // for the app; no rule here uses it

    struct Recording {
        Path url;
        Timestamp date = 0;  // the file's creation (birth) time, else its modification time
        double seconds = 0;
        bool done = false;  // the name ends in ".done.wav"

        std::string id() const { return url.filename().string(); }
        bool operator==(const Recording&) const = default;
    };

    // The data root followed by "data/recordings".
    static Path dir();
    // Creates the folder with its parents (0700) and sets it to 0700. Throws FileError.
    static void ensureDir(const Path& url);
    // A new spool dated by the Env's wall clock, its queue on the Env's scheduler; nullptr
    // when it cannot be made.
    static std::shared_ptr<RecordingSpool> newSpool(const Path& directory,
                                                    const Env& env = Env::system());
    // Completes one ".wav.part" file; no value on any failure.
    static std::optional<Path> finalizePart(const Path& url);
    // Completes every unlocked ".wav.part" file with audio and deletes those with a header only;
    // returns the finished files in listing (name) order.
    static std::vector<Path> recoverOrphans(const Path& directory);
    // The ".wav" regular files (".done.wav" included) newest first, equal dates by name
    // descending; empty when the folder cannot be listed.
    static std::vector<Recording> list(const Path& directory);
    // Undelivered recordings in order, then the first `doneLimit` delivered ones.
    static std::vector<Recording> menuList(const std::vector<Recording>& recordings,
                                           std::size_t doneLimit);
    // The first undelivered recording, else the first; no value for an empty list.
    static std::optional<Recording> retranscribeCandidate(const std::vector<Recording>& recordings);
    // Moves "x.wav" to "x.done.wav" without replacing; returns the new name, or the old one when
    // it already was delivered or the move failed.
    static Path markDone(const Path& url);
    // Older than maxAge; undelivered beyond maxUndeliveredSeconds in total (walking the list);
    // delivered beyond index 4. In list order.
    static std::vector<Recording> toDelete(const std::vector<Recording>& recordings, Timestamp now);
    // Deletes what toDelete names in the folder's list; errors are ignored.
    static void prune(const Path& directory, Timestamp now);
    // "59 s", "1:00 min", "12:34 min" (rounded to whole seconds, halves away from zero).
    static std::string duration(double seconds);
};

}  // namespace varn
