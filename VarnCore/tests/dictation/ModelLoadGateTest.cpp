/*
 * Checks that callers on several threads share one slow load, and what they get when it times out,
 * fails or is invalidated. The loader runs apart from its callers, so a caller can give up while
 * the load goes on. Time comes from a clock moved by hand, and a latch holds the loader. The usual
 * order is to start the callers, wait until they are counted as waiting on the clock, open the
 * latch and then join.
 */
#include "varn/dictation/ModelLoadGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ClockedEnv.h"
#include "varn/platform/ManualMonotonicClock.h"

namespace varn {
namespace {

using Gate = ModelLoadGate<int>;
using GateCode = Gate::Failure::Code;

// Gives the code of a gate failure, or nothing if the load succeeded. Errors thrown by the loader
// itself are not caught here.
std::optional<GateCode> loadFailureOf(Gate& gate, double timeout, Gate::Loader loader) {
    try {
        (void)gate.load(timeout, std::move(loader));
    } catch (const Gate::Failure& failure) {
        return failure.code();
    }
    return std::nullopt;
}

TEST(ModelLoadGate, ConcurrentCallersShareOneLoad) {
    ManualMonotonicClock clock;  // never advanced: no caller times out
    testing::ClockedEnv env(clock);
    Gate gate(env);
    std::latch proceed(1);
    std::atomic<int> runs = 0;
    const auto loader = [&] {
        ++runs;
        proceed.wait();
        return 42;
    };
    // The vector has its full size before the threads start, so their references stay valid, and
    // each thread writes to its own element.
    std::vector<int> results(10, 0);
    std::vector<std::thread> callers;
    for (int& result : results) {
        callers.emplace_back([&gate, &result, loader] { result = gate.load(30, loader); });
    }
    // The load may end only after all ten callers wait on it. A caller arriving later would just
    // be handed the finished value, and sharing would not be tested.
    clock.awaitWaiters(10);
    proceed.count_down();
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(results, std::vector<int>(10, 42));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(gate.started(), 1);
    EXPECT_EQ(gate.peakConcurrent(), 1);
    EXPECT_EQ(gate.generation(), 1);
    EXPECT_EQ(gate.value(), 42);
    // Loaded: handed out at once, even with no time at all.
    EXPECT_EQ(gate.load(0, [] { return 7; }), 42);
    EXPECT_EQ(gate.started(), 1);
}

TEST(ModelLoadGate, ATimedOutCallerLeavesTheLoadRunning) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    Gate gate(env);
    std::latch proceed(1);
    EXPECT_EQ(loadFailureOf(gate, 0.5,
                            [&] {
                                // The loader itself moves the clock past the 0.5 s limit, so the
                                // timeout falls into a running load. The gate has to fix the
                                // deadline before the loader starts; computed afterwards, it would
                                // not be reached on this clock.
                                clock.advance(600);
                                proceed.wait();
                                return 5;
                            }),
              GateCode::timedOut);
    // No time at all, a negative time or one that is no number: the load gets no grace.
    for (const double timeout : {0.0, -3.0, std::nan("")}) {
        // The load from above is still held, so these loaders do not run; the count of started
        // loads stays at one.
        EXPECT_EQ(loadFailureOf(gate, timeout, [] { return 9; }), GateCode::timedOut) << timeout;
    }
    // A later caller joins the same load and gets its value.
    std::thread release([&] {
        clock.awaitWaiters(1);
        proceed.count_down();
    });
    EXPECT_EQ(gate.load(std::numeric_limits<double>::infinity(), [] { return 9; }), 5);
    release.join();
    EXPECT_EQ(gate.started(), 1);
    EXPECT_EQ(gate.value(), 5);
}

TEST(ModelLoadGate, InvalidateDuringALoadSupersedesItAndTheNextLoadWaitsForIt) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    Gate gate(env);
    std::latch proceed(1);
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::atomic<int> runs = 0;
    const auto loader = [&] {
        // The counter goes up before anything else, so a second loader entering while the first is
        // held would be noticed.
        if (++running > 1) overlapped = true;
        const int run = ++runs;
        if (run == 1) proceed.wait();
        --running;
        return run * 10;
    };

    std::optional<GateCode> first;
    std::thread firstCaller([&] { first = loadFailureOf(gate, 30, loader); });
    clock.awaitWaiters(1);
    // The first load is still held by the latch here. Its caller must later get superseded, and
    // its result of 10 must not become the value.
    gate.invalidate();
    EXPECT_EQ(gate.value(), std::nullopt);
    int second = 0;
    std::thread secondCaller([&] { second = gate.load(30, loader); });
    clock.awaitWaiters(2);
    proceed.count_down();
    firstCaller.join();
    secondCaller.join();

    EXPECT_EQ(first, GateCode::superseded);
    EXPECT_EQ(second, 20);
    EXPECT_FALSE(overlapped);
    // Both loads and the invalidation each raise the generation: 1 for the first load, 2 for the
    // invalidation, 3 for the second load.
    EXPECT_EQ(gate.generation(), 3);
    EXPECT_EQ(gate.started(), 2);
    EXPECT_EQ(gate.peakConcurrent(), 1);
    EXPECT_EQ(gate.value(), 20);
}

TEST(ModelLoadGate, ALoaderErrorReachesEveryWaiterAndTheNextCallLoadsAgain) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    Gate gate(env);
    std::latch proceed(1);
    // The return type has to be written out: a lambda that just throws would be deduced as void
    // and not fit a loader for int.
    const auto failing = [&]() -> int {
        proceed.wait();
        throw std::runtime_error("Modell defekt");
    };
    std::vector<std::string> errors(2);
    std::vector<std::thread> callers;
    for (std::string& error : errors) {
        callers.emplace_back([&gate, &error, failing] {
            try {
                (void)gate.load(30, failing);
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        });
    }
    clock.awaitWaiters(2);
    proceed.count_down();
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(errors, (std::vector<std::string>{"Modell defekt", "Modell defekt"}));
    EXPECT_EQ(gate.value(), std::nullopt);

    // A failed load is not remembered, so this call starts a second one. The failure itself did
    // not raise the generation, which is 2 after two loads.
    EXPECT_EQ(gate.load(30, [] { return 3; }), 3);
    EXPECT_EQ(gate.started(), 2);
    EXPECT_EQ(gate.generation(), 2);
}

TEST(ModelLoadGate, AGateDroppedDuringALoadRecordsNothing) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    // Held by pointer so that the gate can be destroyed in the middle of a load.
    auto gate = std::make_unique<Gate>(env);
    std::latch proceed(1);
    // Shared: the worker may still be inside count_down() when the wait returns.
    const auto ended = std::make_shared<std::latch>(1);
    const auto value = std::make_shared<int>(0);
    EXPECT_EQ(loadFailureOf(*gate, 0.1,
                            [&, value, ended] {
                                clock.advance(200);
                                proceed.wait();
                                *value = 1;
                                ended->count_down();
                                return 1;
                            }),
              GateCode::timedOut);
    // Destroying the gate must not wait for the worker: the latch that holds it is opened on the
    // next line, so a join here would hang.
    gate.reset();
    proceed.count_down();
    // The loader uses the clock and the first latch by reference, so the test may not leave before
    // it is done with them.
    ended->wait();
    EXPECT_EQ(*value, 1);
}

TEST(ModelLoadGate, FailuresCompareByCase) {
    EXPECT_EQ(Gate::Failure(GateCode::timedOut), Gate::Failure(GateCode::timedOut));
    EXPECT_FALSE(Gate::Failure(GateCode::timedOut) == Gate::Failure(GateCode::superseded));
}

}  // namespace
}  // namespace varn
