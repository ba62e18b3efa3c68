// What code that waits, retries, expires, runs work in the background or needs a file fault in a
// test takes from its environment, in one object: the wall clock, the monotonic time line with
// its waits, the queue scheduler that runs all background work, and the file calls tests break.
// `Env::system()` is the real machine; `Env::manual()` gives tests one whose time moves only when
// told and whose file calls run the test's hooks (ManualEnv.h).
//
//   WebhookDispatcher dispatcher(..., env);        // a type keeps a reference to the Env
//   auto env = Env::manual();                      // in a test
//   env->advance(30);                              // retries, timers and waits move together
//
// An Env must outlive every object given it. The accessors are thread-safe.
#pragma once

#include <memory>

#include "varn/platform/FileSystem.h"
#include "varn/platform/MonotonicClock.h"
#include "varn/platform/QueueScheduler.h"
#include "varn/platform/Time.h"

namespace varn {

class ManualEnv;

class Env {
public:
    virtual ~Env() = default;
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // Seconds since 1970, for what is stored or shown.
    virtual const Clock& wallClock() const = 0;
    // The time line of deadlines and waits; it does not jump with the wall clock.
    virtual const MonotonicClock& monotonicClock() const = 0;
    // Runs queues and detached work; library code starts no thread of its own.
    virtual const std::shared_ptr<QueueScheduler>& scheduler() const = 0;
    virtual const FileSystem& fileSystem() const = 0;

    // The real machine. Never destroyed.
    static Env& system();
    // A test's environment: manual clocks and scheduler, scripted file calls.
    static std::shared_ptr<ManualEnv> manual();

protected:
    Env() = default;
};

}  // namespace varn
