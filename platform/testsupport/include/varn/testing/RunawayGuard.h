// Test support: ends the test process with a message when the code it guards neither returns
// in time nor keeps its memory, so that a read which blocks on a FIFO or swallows /dev/zero
// fails its test instead of hanging the suite or exhausting the machine. The guard's thread
// only watches; it never touches the guarded code's state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace varn::testing {

class RunawayGuard {
public:
    // Far beyond what the guarded operations need; only a call that never ends reaches it.
    static constexpr std::chrono::seconds kDeadline{30};
    // Resident memory the guarded code may add before it counts as reading without end.
    static constexpr std::int64_t kMaxGrowthBytes = std::int64_t{1} << 30;

    explicit RunawayGuard(std::string what);
    ~RunawayGuard();
    RunawayGuard(const RunawayGuard&) = delete;
    RunawayGuard& operator=(const RunawayGuard&) = delete;

private:
    void watch(std::int64_t baseline);

    std::string what_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace varn::testing
