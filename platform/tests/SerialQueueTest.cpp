/*
 * Checks the serial queue under two schedulers, and the host clock at the end. With the manual
 * scheduler time stands still until the test moves it, so order, timers and dropped work can be
 * compared exactly. With the system scheduler tasks run on real worker threads, so results are
 * read under a mutex or after a sync or join. Tasks capture the test's locals by reference, so
 * those must outlive the work that uses them.
 */
#include "varn/platform/SerialQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "varn/platform/HostClock.h"
#include "varn/platform/Log.h"
#include "varn/platform/ManualScheduler.h"

namespace varn {
namespace {

TEST(SerialQueueManual, RunsWorkInDueOrderOnlyWhenTimeMoves) {
    auto scheduler = ManualScheduler::make(100);
    SerialQueue queue("test.order", scheduler);
    std::vector<std::string> ran;
    queue.asyncAfter(0.5, [&] { ran.push_back("retry@" + std::to_string(scheduler->now())); });
    queue.async([&] { ran.push_back("first"); });
    queue.async([&] { ran.push_back("second"); });
    // Taken literally, the deadline would be 97 and this would run first. Clamped to 100 it ties
    // with the two tasks before it and follows them in the order queued.
    queue.asyncAfter(-3, [&] { ran.push_back("negative counts as now"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(scheduler->pending(), 4u);
    // Runs what is due at 100 and leaves the clock there, so the retry due at 100.5 stays pending.
    scheduler->runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "negative counts as now"}));
    EXPECT_EQ(scheduler->nextDeadline(), 100.5);
    scheduler->advance(0.49);
    EXPECT_EQ(ran.size(), 3u);
    scheduler->advance(0.01);
    ASSERT_EQ(ran.size(), 4u);
    // Only the first nine characters count, so rounding in 100 + 0.49 + 0.01 cannot break the
    // comparison.
    EXPECT_EQ(ran.back().substr(0, 9), "retry@100");
    EXPECT_DOUBLE_EQ(scheduler->now(), 100.5);
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST(SerialQueueManual, InterleavesQueuesByDueTimeAndRunsFollowUpWork) {
    auto scheduler = ManualScheduler::make();
    SerialQueue a("test.a", scheduler);
    SerialQueue b("test.b", scheduler);
    std::vector<std::string> ran;
    a.asyncAfter(2, [&] { ran.push_back("a2"); });
    b.asyncAfter(1, [&] {
        ran.push_back("b1");
        // Work queued by a task for a time inside the step runs in the same step.
        a.asyncAfter(0.5, [&] { ran.push_back("a1.5@" + std::to_string(scheduler->now())); });
    });
    // The clock must stop at each deadline on the way: b1 runs at 1, so its follow-up falls due at
    // 1.5, ahead of a2 at 2. Jumping straight to 3 would put the follow-up at 3.5, outside this
    // step.
    scheduler->advance(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"b1", "a1.5@1.500000", "a2"}));
    EXPECT_DOUBLE_EQ(scheduler->now(), 3);
}

TEST(SerialQueueManual, RepeatingTimerFiresOnItsGridUntilCancelled) {
    auto scheduler = ManualScheduler::make();
    SerialQueue queue("test.timer", scheduler);
    std::vector<double> fired;
    auto timer = queue.repeating(1.0, 1.0, [&] { fired.push_back(scheduler->now()); });
    EXPECT_TRUE(timer.isActive());
    scheduler->advance(0.999);
    EXPECT_TRUE(fired.empty());
    // This ends at 3.0, and a firing due exactly at the end of a step still belongs to it.
    scheduler->advance(2.001);
    EXPECT_EQ(fired, (std::vector<double>{1.0, 2.0, 3.0}));
    timer.cancel();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(scheduler->pending(), 0u);
    scheduler->advance(5);
    EXPECT_EQ(fired.size(), 3u);

    // A handler may cancel its own timer; destroying the handle cancels too.
    SerialQueue::Timer self;
    int count = 0;
    // The handle is declared beforehand so the handler can reach it, and it is assigned before the
    // first firing because nothing runs until the clock moves. Uncancelled, two seconds would
    // bring nine firings.
    self = queue.repeating(0, 0.25, [&] {
        if (++count == 2) self.cancel();
    });
    {
        // Its first firing is due at once, but the handle dies at the end of this block, before
        // time moves.
        auto dropped = queue.repeating(0, 0.1, [&] { ADD_FAILURE() << "destroyed timer fired"; });
    }
    scheduler->advance(2);
    EXPECT_EQ(count, 2);

    // Intervals that would spin are raised to the minimum.
    int spins = 0;
    // With an interval of zero the next firing would stay at the same instant and advance could
    // not get past it. The bounds below fit a minimum of one millisecond: ten intervals in 0.01 s,
    // both ends included.
    auto fast = queue.repeating(0, 0, [&] { ++spins; });
    scheduler->advance(0.01);
    // Eleven firings from now to now + 0.01, give or take the rounding of the grid.
    EXPECT_GE(spins, 10);
    EXPECT_LE(spins, 11);
}

TEST(SerialQueueManual, SyncRunsDueWorkFirstAndKnowsItsQueue) {
    auto scheduler = ManualScheduler::make();
    SerialQueue queue("test.sync", scheduler);
    SerialQueue other("test.other", scheduler);
    std::vector<std::string> ran;
    queue.async([&] { ran.push_back("queued"); });
    queue.asyncAfter(1, [&] { ran.push_back("later"); });
    other.async([&] { ran.push_back("other queue"); });
    EXPECT_EQ(SerialQueue::current(), nullptr);
    // Sync first runs what is already due on this queue, hence "queued" before "nested". "later"
    // is not due yet, and the other queue's work waits until that queue is synced in turn.
    const int value = queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        EXPECT_FALSE(other.isCurrent());
        EXPECT_EQ(SerialQueue::current(), &queue);
        // Sync onto the queue that runs the task runs inline.
        queue.sync([&] { ran.push_back("nested"); });
        other.sync([&] { EXPECT_EQ(SerialQueue::current(), &other); });
        // The inner sync must put the outer queue back as the current one.
        EXPECT_EQ(SerialQueue::current(), &queue);
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"queued", "nested", "other queue"}));
    EXPECT_FALSE(queue.isCurrent());
    // Sync hands an exception to its caller, while a throwing async task is only logged.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SerialQueueManual, DestructionRunsDueWorkAndDropsTheRest) {
    auto scheduler = ManualScheduler::make();
    std::vector<std::string> ran;
    SerialQueue::Timer timer;
    {
        SerialQueue queue("test.gone", scheduler);
        queue.async([&] { ran.push_back("due"); });
        queue.asyncAfter(1, [&] { ran.push_back("delayed"); });
        timer = queue.repeating(0.5, 0.5, [&] { ran.push_back("tick"); });
    }
    // The destructor runs the due task, so the vector it writes to is declared before the queue.
    EXPECT_EQ(ran, (std::vector<std::string>{"due"}));
    // The scheduler outlives the queue, so neither the delayed task nor the timer may stay behind
    // in it.
    EXPECT_EQ(scheduler->pending(), 0u);
    scheduler->advance(5);
    EXPECT_EQ(ran.size(), 1u);
    timer.cancel();  // outliving its queue is harmless
}

TEST(SerialQueueManual, AThrowingTaskIsLoggedAndTheQueueGoesOn) {
    log::Capture lines;
    auto scheduler = ManualScheduler::make();
    SerialQueue queue("test.throw", scheduler);
    bool after = false;
    queue.async([] { throw std::runtime_error("kaputt"); });
    queue.async([&] { after = true; });
    scheduler->runUntilIdle();
    EXPECT_TRUE(after);
    // The line carries the queue's label and the exception's text. The exception itself must not
    // leave runUntilIdle, or the second task would not run.
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{"Varn: Aufgabe auf test.throw fehlgeschlagen: kaputt"}));
}

TEST(SerialQueueSystem, RunsSeriallyOnItsOwnThread) {
    SerialQueue queue("test.system", QueueScheduler::system());
    EXPECT_EQ(queue.label(), "test.system");
    std::vector<int> order;
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            // fetch_add returns the count before this task entered, so anything but zero means
            // another task was still inside.
            if (concurrent.fetch_add(1) != 0) overlapped = true;
            EXPECT_NE(std::this_thread::get_id(), caller);
            EXPECT_TRUE(queue.isCurrent());
            // The vector needs no lock: the tasks run one at a time, and the caller reads it only
            // after the sync below.
            order.push_back(i);
            concurrent.fetch_sub(1);
        });
    }
    // Waits behind the 100 tasks queued before it, so the size it returns is final.
    const auto size = queue.sync([&] {
        // Inline, not a deadlock.
        queue.sync([] {});
        return order.size();
    });
    EXPECT_EQ(size, 100u);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_THROW(queue.sync([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST(SerialQueueSystem, TimerAndDelayedWorkFireOnHostTime) {
    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;
    bool delayed = false;
    {
        SerialQueue queue("test.ticks", QueueScheduler::system());
        const double start = HostClock::seconds();
        auto timer = queue.repeating(0, 0.002, [&] {
            std::lock_guard lock(mutex);
            ++ticks;
            changed.notify_all();
        });
        queue.asyncAfter(0.005, [&] {
            std::lock_guard lock(mutex);
            delayed = true;
            changed.notify_all();
        });
        // Declared after the queue and so released before the queue is destroyed. Otherwise a task
        // waiting for the mutex could hold up the destructor.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ticks >= 3 && delayed; });
        // A lower bound only, a little under the 5 ms delay, since a busy machine may fire late by
        // any amount.
        EXPECT_GE(HostClock::seconds() - start, 0.004);
        // The lock has to go before the sync: a tick waiting for it would keep the worker busy and
        // the sync would never return.
        lock.unlock();
        timer.cancel();
        // Lets a firing that was under way at the cancel finish, so the count read next is final.
        // The second sync gives a stray tick its chance to show.
        queue.sync([] {});
        lock.lock();
        const int frozen = ticks;
        lock.unlock();
        queue.sync([] {});
        lock.lock();
        EXPECT_EQ(ticks, frozen);
    }
}

TEST(SerialQueueSystem, DestroyedFromItsOwnTask) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    auto* queue = new SerialQueue("test.self", QueueScheduler::system());
    queue->async([&] {
        // The destructor runs on the queue's own worker, so it cannot wait for that thread to end.
        // The task still uses its captures afterwards, so it must outlive the queue object.
        delete queue;
        std::lock_guard lock(mutex);
        finished = true;
        // Notified with the lock held, so the test cannot wake, return and destroy the condition
        // variable during the call.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

// A queue first given work by a thread that blocks every signal (as libpulse's callbacks do):
// faults on its worker must still reach their handler, or a crash there leaves no report.
TEST(SerialQueueSystem, WorkersLetFaultsThroughWhateverThreadStartedThem) {
    SerialQueue queue("test.signals", QueueScheduler::system());
    sigset_t seen;
    sigemptyset(&seen);
    // A thread of its own, because the mask is set per thread and the test's must stay as it is.
    std::thread starter([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        // The first work for this queue, given with everything blocked. A null set changes nothing
        // and only reads the worker's mask.
        queue.sync([&] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); });
    });
    starter.join();
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_EQ(sigismember(&seen, fault), 0) << fault;
    EXPECT_EQ(sigismember(&seen, SIGTERM), 1) << "other signals keep the starter's mask";
}

// Writes nobody waits for run on a worker below the callers' priority; other queues keep it.
TEST(SerialQueueSystem, ABackgroundQueueRunsBelowTheCallersPriority) {
    // Linux keeps niceness per thread, so the thread id is passed to read the thread that runs
    // this.
    const auto niceness = [] {
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    };
    const int caller = niceness();
    // From 10 upwards the caller would not be above the background worker, and there would be no
    // difference to see.
    if (caller >= 10) GTEST_SKIP() << "the test runs at background priority already";
    SerialQueue background("test.background", QueueScheduler::system(),
                           SerialQueue::Priority::background);
    SerialQueue normal("test.normal", QueueScheduler::system());
    EXPECT_EQ(background.sync(niceness), 10);
    EXPECT_EQ(normal.sync(niceness), caller);
    EXPECT_EQ(niceness(), caller);
}

TEST(HostClock, MonotonicNanosecondsWithUnitRatio) {
    const auto a = HostClock::now();
    const auto b = HostClock::now();
    EXPECT_LE(a, b);
    EXPECT_EQ(HostClock::timebase().numer, 1u);
    EXPECT_EQ(HostClock::timebase().denom, 1u);
    // The two sides read the clock at different moments, so a second of slack is allowed. The
    // check is about the unit: nanoseconds over 1e9 are seconds.
    EXPECT_NEAR(HostClock::seconds(), static_cast<double>(HostClock::now()) / 1e9, 1.0);
}

}  // namespace
}  // namespace varn
