/*
 * Lists named file-watching failures, each with two steps to run on a ManualEnv; the caller
 * supplies the one that limits watches.
 */
#include "varn/testing/WatchFaults.h"

#include <utility>

namespace varn::testing {

std::vector<WatchFault> watchFaults(std::function<void(ManualEnv&)> limitWatches) {
    const auto nothing = [](ManualEnv&) {};
    return {
        {"queue overflow", nothing, [](ManualEnv& env) { env.files().overflowChangeQueues(); }},
        {"watch limit", std::move(limitWatches), nothing},
        {"file system without events", [](ManualEnv& env) { env.files().withoutChangeEvents(); },
         nothing},
    };
}

}  // namespace varn::testing
