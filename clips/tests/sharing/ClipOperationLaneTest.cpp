/*
 * Checks a lane that runs operations one after another for the same key and side by side for
 * different keys, and that can cancel a running or waiting call. Operations run on threads of
 * their own and are held at a gate, while the test waits on latches and on the lane's count of
 * pending calls, so the order is forced without sleeping. Results and exceptions come back through
 * futures, and a shared log shows which operations were really called and when.
 */
#include "sharing/ClipOperationLane.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varn {
namespace {

using Cancellation = ClipOperationLane::Cancellation;

// Waits, without sleeping, until `count` calls on the key have reached the lane.
void awaitPending(const ClipOperationLane& lane, const std::string& key, std::size_t count) {
    // The count includes the running call as well as the waiting ones: with one held at its gate,
    // 2 means that the next is queued behind it.
    while (lane.pending(key) < count)
        std::this_thread::yield();
}

// A lane operation that holds until released, recording when it begins and ends.
class Gate {
public:
    // May be called once per gate; a promise throws if its value is set again.
    void open() { release_.set_value(); }
    // Returns at once if the gate is already open, so it does not matter which side gets there
    // first.
    void hold() { opened_.wait(); }

private:
    std::promise<void> release_;
    // Initialised from release_, so it must stay declared after it.
    std::shared_future<void> opened_ = release_.get_future().share();
};

// Collects entries from several threads in the order in which they took the lock.
class Log {
public:
    void add(std::string entry) {
        const std::lock_guard guard(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can compare it while operations go on
    // writing.
    std::vector<std::string> entries() const {
        const std::lock_guard guard(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

TEST(ClipOperationLaneTest, CallsOnOneKeyRunInOrderEvenAfterAFailure) {
    ClipOperationLane lane;
    Log log;
    Gate gate;
    std::latch started(1);
    // launch::async forces a new thread. A deferred call would not start before get(), and
    // started.wait() below would never return.
    auto first = std::async(std::launch::async, [&] {
        return lane.run("/clips/a.varnclip", Cancellation::cancellable,
                        [&](std::stop_token) -> int {
                            log.add("A begins");
                            started.count_down();
                            gate.hold();
                            log.add("A ends");
                            throw std::runtime_error("A failed");
                        });
    });
    // A must hold the lane before B is handed in, or B could come first.
    started.wait();
    EXPECT_TRUE(lane.isBusy("/clips/a.varnclip"));
    auto second = std::async(std::launch::async, [&] {
        return lane.run("/clips/a.varnclip", Cancellation::cancellable, [&](std::stop_token) {
            log.add("B begins");
            return 2;
        });
    });
    awaitPending(lane, "/clips/a.varnclip", 2);
    // B has reached the lane by now but has not been called.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"A begins"}));
    gate.open();
    // The exception goes to A's own caller; B behind it still runs and gives its result.
    EXPECT_THROW(first.get(), std::runtime_error);
    EXPECT_EQ(second.get(), 2);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"A begins", "A ends", "B begins"}));
    EXPECT_FALSE(lane.isBusy("/clips/a.varnclip"));
}

TEST(ClipOperationLaneTest, DifferentKeysRunSideBySide) {
    ClipOperationLane lane;
    std::latch bothRunning(2);
    const auto operation = [&](std::stop_token) {
        // If the lane ran the two keys in turn, the first operation would wait here for ever, so
        // that fault shows as a hang and not as a failed check.
        bothRunning.arrive_and_wait();  // returns only once the other key's operation runs too
        return true;
    };
    auto a = std::async(std::launch::async,
                        [&] { return lane.run("a", Cancellation::cancellable, operation); });
    auto b = std::async(std::launch::async,
                        [&] { return lane.run("b", Cancellation::notCancellable, operation); });
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
}

TEST(ClipOperationLaneTest, CancelRunningStopsTheNewestCancellableCallOnly) {
    ClipOperationLane lane;
    Log log;
    Gate gate;
    std::latch started(1);
    // Nothing to cancel on an idle key.
    lane.cancelRunning("k");

    auto upload = std::async(std::launch::async, [&] {
        return lane.run("k", Cancellation::cancellable, [&](std::stop_token stop) {
            started.count_down();
            gate.hold();
            log.add("A ends");
            return stop.stop_requested();
        });
    });
    started.wait();
    auto queued = std::async(std::launch::async, [&] {
        return lane.run("k", Cancellation::cancellable, [&](std::stop_token) {
            log.add("B called");
            return true;
        });
    });
    // B must be in the lane before the cancel, or the cancel would hit the running upload.
    awaitPending(lane, "k", 2);
    lane.cancelRunning("k");  // B is the newest cancellable call
    // Queued after the cancel, behind both others; it shows that a cancelled call in the middle
    // does not block the line.
    auto revoke = std::async(std::launch::async, [&] {
        return lane.run("k", Cancellation::notCancellable, [&](std::stop_token stop) {
            log.add("revoke");
            return stop.stop_requested();
        });
    });
    awaitPending(lane, "k", 3);
    gate.open();
    EXPECT_FALSE(upload.get());  // A ran on, never stopped
    EXPECT_THROW(queued.get(), CancellationError);
    EXPECT_FALSE(revoke.get());
    // "B called" is missing: a call cancelled while waiting is dropped without running its
    // operation.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"A ends", "revoke"}));
    EXPECT_FALSE(lane.isBusy("k"));
}

TEST(ClipOperationLaneTest, CancelDoesNotReachANonCancellableCall) {
    ClipOperationLane lane;
    Gate gate;
    std::latch started(1);
    // Passed to run as its last argument, as the caller's own means of stopping the call.
    std::stop_source caller;
    auto revoke = std::async(std::launch::async, [&] {
        return lane.run(
            "k", Cancellation::notCancellable,
            [&](std::stop_token stop) {
                started.count_down();
                gate.hold();
                // Looks at the token after the gate, when both stop requests have been made, so a
                // stop that got through would show in the result.
                return stop.stop_requested() ? std::string("stopped") : std::string("done");
            },
            caller.get_token());
    });
    started.wait();
    lane.cancelRunning("k");  // no cancel entry
    caller.request_stop();    // the caller's stop is not forwarded
    gate.open();
    EXPECT_EQ(revoke.get(), "done");
}

TEST(ClipOperationLaneTest, CallersStopReachesACancellableOperation) {
    ClipOperationLane lane;
    std::stop_source caller;
    std::latch started(1);
    auto upload = std::async(std::launch::async, [&] {
        return lane.run(
            "k", Cancellation::cancellable,
            [&](std::stop_token stop) {
                started.count_down();
                std::mutex mutex;
                std::condition_variable_any woken;
                std::unique_lock lock(mutex);
                // The predicate is always false, so the wait can end only through the stop token
                // and then returns false. If the caller's stop were not passed on, it would hang.
                return woken.wait(lock, stop, [] { return false; });
            },
            caller.get_token());
    });
    started.wait();
    caller.request_stop();
    EXPECT_FALSE(upload.get());

    // Stopped before it began: the operation is never called.
    bool called = false;
    // A stop_source cannot be reset, so this second call starts with a stop already requested.
    EXPECT_THROW(lane.run(
                     "k", Cancellation::cancellable,
                     [&](std::stop_token) {
                         called = true;
                         return 0;
                     },
                     caller.get_token()),
                 CancellationError);
    EXPECT_FALSE(called);
    // The call that was turned away leaves no entry behind on the key.
    EXPECT_FALSE(lane.isBusy("k"));
}

TEST(ClipOperationLaneTest, KeyStaysBusyUntilTheNewestCallEnds) {
    ClipOperationLane lane;
    Gate gateA;
    Gate gateB;
    std::latch started(1);
    auto a = std::async(std::launch::async, [&] {
        lane.run("k", Cancellation::cancellable, [&](std::stop_token) {
            started.count_down();
            gateA.hold();
        });
    });
    started.wait();
    auto b = std::async(std::launch::async, [&] {
        lane.run("k", Cancellation::notCancellable, [&](std::stop_token) { gateB.hold(); });
    });
    // B has to be queued before A ends, or the key could be free for a moment and the check below
    // would prove nothing.
    awaitPending(lane, "k", 2);
    gateA.open();
    a.get();
    // A has ended, but B is still held at its gate and keeps the key busy.
    EXPECT_TRUE(lane.isBusy("k"));
    gateB.open();
    b.get();
    // Checked after b.get(), when the newest call has returned and nothing is left on the key.
    EXPECT_FALSE(lane.isBusy("k"));
}

}  // namespace
}  // namespace varn
