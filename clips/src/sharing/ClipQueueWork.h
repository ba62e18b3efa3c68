// Work handed to a serial queue whose result, or failure, the caller collects later through a
// future: how an upload overlaps reading and hashing with sending. Header only; the work runs
// where the queue's scheduler runs it, the future may be waited on from any thread.
#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "varn/platform/SerialQueue.h"

namespace varn::sharing {

// Runs `work` on `queue`; its result or failure arrives through the future.
template <class Work>
std::future<std::invoke_result_t<Work&>> later(SerialQueue& queue, Work work) {
    auto task =
        std::make_shared<std::packaged_task<std::invoke_result_t<Work&>()>>(std::move(work));
    auto result = task->get_future();
    queue.async([task] { (*task)(); });
    return result;
}

}  // namespace varn::sharing
