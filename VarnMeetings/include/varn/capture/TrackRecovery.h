// The recovery loop both capture tracks share. A notice from a device listener or an engine
// observer is checked on the track's recovery queue; when the track's route moved, the track
// tears it down, `interrupted` fires, and the route is rebuilt at once and then every
// kRetrySeconds until it works (`reconnected` with the device's name) or the track is stopped.
// Every exception of an attempt is a failed attempt (`retry` with its text): no kind of failure
// may leave a track marked as recovering with no retry pending, deaf to later changes.
//
// Each start of the track is a run of its own: `endRun` (the track's stop) drops every check
// and retry queued for the run before, so a track stopped and started again while a retry waits
// is neither rebuilt a second time by that retry nor taken for one still recovering.
//
// A member of its track; the steps are the track's and take the track's own lock. `attach`
// names the track's shared owner: notices and retries lock it first, so nothing runs once the
// track is gone. Thread-safe: the callbacks and the run count have a lock of their own, which no
// step or callback runs under; checks and attempts run one at a time on the recovery queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "varn/platform/SerialQueue.h"

namespace varn {

class TrackRecovery {
public:
    static constexpr double kRetrySeconds = 0.5;

    // What the track's owner hears; each may be empty.
    struct Callbacks {
        std::function<void()> interrupted;
        std::function<void(const std::string&)> retry;
        std::function<void(const std::optional<std::string>&)> reconnected;
    };

    // The track's side; each runs on the recovery queue and takes the track's lock.
    struct Steps {
        // Tears the route down and answers true when it must be rebuilt; false when the track
        // is stopped or its route still holds.
        std::function<bool()> interruptIfMoved;
        // Builds the route again; false when the track was stopped meanwhile. Throws when the
        // attempt fails.
        std::function<bool()> rebuild;
        // The name of the device the rebuilt route records, for `reconnected`.
        std::function<std::optional<std::string>()> deviceName;
    };

    TrackRecovery(std::string queueLabel, std::shared_ptr<QueueScheduler> scheduler, Steps steps);
    TrackRecovery(const TrackRecovery&) = delete;
    TrackRecovery& operator=(const TrackRecovery&) = delete;

    // The track's shared owner; set once by the track's factory, before its first start.
    void attach(std::weak_ptr<const void> owner);
    // A block for listeners and observers (any thread): checks the route on the recovery queue.
    std::function<void()> noticeBlock();

    // The track stopped: what is queued for this run is dropped. Called under the track's lock,
    // so a step that checks `isCurrent` under the same lock cannot act on the next run.
    void endRun();
    // For the steps, under the track's lock: false when the run the running check or attempt
    // was queued for has ended (the track may be running again, as another run).
    bool isCurrent() const;

    void setCallbacks(Callbacks callbacks);

private:
    using Run = std::uint64_t;

    Callbacks callbacks() const;
    Run currentRun() const;
    // On the recovery queue.
    void check();
    void attempt();
    // Queues `step` for `run`, run only while the owner lives and the run lasts.
    void post(double delaySeconds, Run run, void (TrackRecovery::*step)());

    const Steps steps_;
    mutable std::mutex mutex_;
    std::weak_ptr<const void> owner_;
    Callbacks callbacks_;
    Run run_ = 0;
    // Only the recovery queue writes them: the run of the step running now, and the run being
    // recovered.
    Run stepRun_ = 0;
    std::optional<Run> recovering_;

    // Last, so it goes first: work already due finds the owner gone and does nothing.
    SerialQueue queue_;
};

}  // namespace varn
