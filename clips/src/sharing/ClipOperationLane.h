// Runs the network operations on one clip (uploads, revokes, deletes) strictly one after
// another, in the order their calls reached the lane, while operations on different clips run
// side by side. The key is the clip package's folder path. A call blocks until its turn has
// come and its operation has ended; the operation runs on the calling thread and gets a stop
// token of its own. A cancellable call forwards its caller's stop to that token, and
// `cancelRunning` stops the newest cancellable call of a key; a call stopped before its turn
// never calls its operation and fails with CancellationError. A failed or cancelled call never
// holds up the calls behind it. Thread-safe: one lock guards the per-key queues, held only for
// short updates, never while an operation runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "varn/platform/CancellationError.h"

namespace varn {

class ClipOperationLane {
public:
    enum class Cancellation { cancellable, notCancellable };

    ClipOperationLane() = default;
    ClipOperationLane(const ClipOperationLane&) = delete;
    ClipOperationLane& operator=(const ClipOperationLane&) = delete;

    // The process-wide lane, made on first use.
    static ClipOperationLane& shared();

    // Waits for every earlier call on `key` to end (a stop does not shorten this wait), then
    // calls `operation(stop)` and returns its value or passes on its exception. Throws
    // CancellationError without calling the operation when the call was stopped before its
    // turn. A non-cancellable call ignores `caller`; its operation's token is never stopped.
    template <class Operation>
    auto run(const std::string& key, Cancellation cancellation, Operation&& operation,
             std::stop_token caller = {}) -> std::invoke_result_t<Operation, std::stop_token> {
        Turn turn(*this, key, cancellation);
        std::optional<std::stop_callback<StopJob>> forward;
        if (cancellation == Cancellation::cancellable) {
            forward.emplace(std::move(caller), StopJob{turn.job});
        }
        waitForTurn(key, *turn.job);
        if (turn.job->stop.stop_requested()) throw CancellationError();
        return std::forward<Operation>(operation)(turn.job->stop.get_token());
    }

    // Stops the newest cancellable call on the key that has not ended; nothing when there is
    // none.
    void cancelRunning(const std::string& key);
    // From the start of the first call on an idle key until the newest call on it has ended.
    bool isBusy(const std::string& key) const;
    // Calls on the key that have not ended, the running one included.
    std::size_t pending(const std::string& key) const;

private:
    struct Job {
        std::stop_source stop;
    };
    struct StopJob {
        std::shared_ptr<Job> job;
        void operator()() const { job->stop.request_stop(); }
    };
    // One call's place in its key's queue, left however the call ends.
    struct Turn {
        Turn(ClipOperationLane& lane, const std::string& key, Cancellation cancellation);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ClipOperationLane& lane;
        const std::string& key;
        std::shared_ptr<Job> job;
    };

    void waitForTurn(const std::string& key, const Job& job);

    mutable std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::map<std::string, std::deque<std::shared_ptr<Job>>> tails_;
    std::map<std::string, std::shared_ptr<Job>> cancels_;
};

}  // namespace varn
