// Loads one expensive resource (a speech or language model) for many concurrent callers: one
// load runs at a time, callers that arrive during a load wait for that same load, each caller
// waits at most its own time-out, a loaded value is handed out at once from then on, and
// invalidate() declares it stale, after which the next caller starts a fresh load (behind any
// older one still running) and results of older loads are refused.
//
// The gate keeps its state under one mutex. Every load runs as detached work of the Env's
// scheduler (a thread of its own on the system scheduler) that records the result on the gate
// when it ends (also when every caller has given up) and holds the gate only weakly: a gate may
// be destroyed while a load runs; the load then runs to its end and nothing is recorded.
// Time-outs count on the Env's monotonic clock. All members are thread-safe.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>

#include "varn/platform/Env.h"
#include "varn/platform/Error.h"

namespace varn {

template <class T>
class ModelLoadGate {
public:
    class Failure : public Error {
    public:
        enum class Code {
            timedOut,    // the caller's time-out passed before the load finished
            superseded,  // the load succeeded, but the value was declared stale meanwhile
        };
        explicit Failure(Code code)
            : Error(code == Code::timedOut ? "Das Modell wurde nicht rechtzeitig geladen."
                                           : "Das geladene Modell ist nicht mehr aktuell."),
              code_(code) {}
        Code code() const { return code_; }
        bool operator==(const Failure& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    using Loader = std::function<T()>;

    // Time-outs lie between these (seconds); one that is not a number counts as the shortest.
    // The longest stays below 2^64 nanoseconds.
    static constexpr double kShortestTimeoutSeconds = 0.0;
    static constexpr double kLongestTimeoutSeconds = 18'446'744'073.0;

    // The label of the detached work that runs a load.
    static constexpr const char* kLoadLabel = "varn.model.load";

    // `env` must run detached work while callers wait (the system scheduler does).
    explicit ModelLoadGate(Env& env = Env::system()) : core_(std::make_shared<Core>()), env_(env) {}
    ModelLoadGate(const ModelLoadGate&) = delete;
    ModelLoadGate& operator=(const ModelLoadGate&) = delete;

    // The kept value at once; otherwise joins the running load of the current generation or
    // starts one, and waits for it at most `timeoutSeconds`. Throws Failure (timedOut,
    // superseded) or, passed through as it is, the error of the loader that this call waited
    // for; after a failed load the next call loads again.
    T load(double timeoutSeconds, Loader loader);
    // Empties the kept value and makes every unfinished load stale; a running load goes on.
    void invalidate();

    // Raised when a load starts and by invalidate().
    std::int64_t generation() const;
    std::optional<T> value() const;
    // Loads started over the gate's life.
    std::int64_t started() const;
    // The most loaders that ever ran at the same moment (1 once anything was loaded).
    std::int64_t peakConcurrent() const;

private:
    // One load: its outcome, delivered once by its worker.
    struct Load {
        std::mutex lock;
        std::condition_variable ended;
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::stop_source done;  // requested once the outcome is there; wakes timed waiters

        void deliver(std::optional<T> loaded, std::exception_ptr failure) {
            {
                std::lock_guard guard(lock);
                finished = true;
                value = std::move(loaded);
                error = std::move(failure);
            }
            ended.notify_all();
            done.request_stop();
        }
        void awaitEnd() {
            std::unique_lock guard(lock);
            ended.wait(guard, [this] { return finished; });
        }
    };

    struct Running {
        std::int64_t generation = 0;
        std::shared_ptr<Load> load;
    };

    // Lock order: the core's lock, then a load's lock.
    struct Core {
        mutable std::mutex lock;
        std::int64_t generation = 0;
        std::optional<T> value;
        std::int64_t started = 0;
        std::int64_t peakConcurrent = 0;
        std::int64_t active = 0;
        std::optional<Running> running;

        // Records a load's outcome for its generation: the worker does it before it hands the
        // outcome to the waiters, and every waiter again (only the first store counts). Needs
        // `lock` held.
        void finish(std::int64_t loadGeneration, const std::optional<T>& loaded) {
            if (running && running->generation == loadGeneration) running.reset();
            if (loadGeneration != generation || !loaded) return;
            if (!value) value = loaded;
        }
    };

    static double clampTimeout(double seconds) {
        if (std::isnan(seconds)) return kShortestTimeoutSeconds;
        return std::clamp(seconds, kShortestTimeoutSeconds, kLongestTimeoutSeconds);
    }

    static void work(std::weak_ptr<Core> gate, std::int64_t loadGeneration,
                     std::shared_ptr<Load> load, std::shared_ptr<Load> previous, Loader loader);

    std::shared_ptr<Core> core_;
    Env& env_;
};

template <class T>
void ModelLoadGate<T>::work(std::weak_ptr<Core> gate, std::int64_t loadGeneration,
                            std::shared_ptr<Load> load, std::shared_ptr<Load> previous,
                            Loader loader) {
    // A new load never overlaps a stale one that still runs.
    if (previous) previous->awaitEnd();
    previous.reset();
    if (const auto core = gate.lock()) {
        std::lock_guard guard(core->lock);
        ++core->active;
        core->peakConcurrent = std::max(core->peakConcurrent, core->active);
    }
    std::optional<T> loaded;
    std::exception_ptr failure;
    try {
        loaded.emplace(loader());
    } catch (...) {
        failure = std::current_exception();  // handed to every waiter, never across the thread
    }
    loader = nullptr;
    if (const auto core = gate.lock()) {
        std::lock_guard guard(core->lock);
        --core->active;
        core->finish(loadGeneration, loaded);
    }
    load->deliver(std::move(loaded), std::move(failure));
}

template <class T>
T ModelLoadGate<T>::load(double timeoutSeconds, Loader loader) {
    // The time-out counts from the call.
    const double deadline = env_.monotonicClock().nowMs() + clampTimeout(timeoutSeconds) * 1000.0;
    std::shared_ptr<Load> load;
    std::int64_t loadGeneration = 0;
    {
        std::lock_guard guard(core_->lock);
        if (core_->value) return *core_->value;
        if (core_->running && core_->running->generation == core_->generation) {
            load = core_->running->load;
            loadGeneration = core_->running->generation;
        } else {
            loadGeneration = ++core_->generation;
            ++core_->started;
            load = std::make_shared<Load>();
            std::shared_ptr<Load> previous = core_->running ? core_->running->load : nullptr;
            core_->running = Running{loadGeneration, load};
            try {
                env_.scheduler()->runDetached(
                    kLoadLabel,
                    [gate = std::weak_ptr<Core>(core_), loadGeneration, load,
                     previous = std::move(previous), loader = std::move(loader)]() mutable {
                        // Moved on, so the loader's captures go when the load ends.
                        work(std::move(gate), loadGeneration, std::move(load), std::move(previous),
                             std::move(loader));
                    });
            } catch (const std::system_error&) {
                // No worker: the load fails at once, for this caller like any loader error.
                load->deliver(std::nullopt, std::current_exception());
                core_->running.reset();
            }
        }
    }

    env_.monotonicClock().waitUntil(deadline, load->done.get_token());
    std::optional<T> loaded;
    std::exception_ptr failure;
    {
        std::lock_guard guard(load->lock);
        if (!load->finished) throw Failure(Failure::Code::timedOut);
        loaded = load->value;
        failure = load->error;
    }
    std::lock_guard guard(core_->lock);
    core_->finish(loadGeneration, loaded);
    if (failure) std::rethrow_exception(failure);  // also when the load is stale
    if (loadGeneration != core_->generation) throw Failure(Failure::Code::superseded);
    return core_->value ? *core_->value : std::move(*loaded);
}

template <class T>
void ModelLoadGate<T>::invalidate() {
    std::lock_guard guard(core_->lock);
    ++core_->generation;
    core_->value.reset();
}

template <class T>
std::int64_t ModelLoadGate<T>::generation() const {
    std::lock_guard guard(core_->lock);
    return core_->generation;
}

template <class T>
std::optional<T> ModelLoadGate<T>::value() const {
    std::lock_guard guard(core_->lock);
    return core_->value;
}

template <class T>
std::int64_t ModelLoadGate<T>::started() const {
    std::lock_guard guard(core_->lock);
    return core_->started;
}

template <class T>
std::int64_t ModelLoadGate<T>::peakConcurrent() const {
    std::lock_guard guard(core_->lock);
    return core_->peakConcurrent;
}

}  // namespace varn
