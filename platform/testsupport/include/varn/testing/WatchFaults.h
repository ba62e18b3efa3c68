// Test support: the three ways the kernel's change queue can fail a folder watcher, for tests
// that check a watcher's fallbacks still see every change: the queue overflows between two
// changes, the watches run out, or the file system reports no events at all. Plain values; no
// GoogleTest.
#pragma once

#include <functional>
#include <vector>

#include "varn/platform/ManualEnv.h"

namespace varn::testing {

struct WatchFault {
    const char* what;
    // Before the watcher is made, and after each change the test makes.
    std::function<void(ManualEnv&)> before;
    std::function<void(ManualEnv&)> between;
};

// The three faults; `limitWatches` sets how many watches the file system grants, so that the
// watcher under test runs out where the test wants it to.
std::vector<WatchFault> watchFaults(std::function<void(ManualEnv&)> limitWatches);

}  // namespace varn::testing
