#include "varn/platform/QueueScheduler.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>

#include "FaultSignals.h"
#include "QueueCore.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/Log.h"

namespace varn {

namespace {

using detail::QueueCore;

// The longest single wait of a worker; it re-reads its queue afterwards anyway.
constexpr double kLongestWaitSeconds = 3600;
// Thread names are at most 15 bytes on Linux.
constexpr std::size_t kThreadNameBytes = 15;
// The niceness of a background queue's worker (a "utility" worker).
constexpr int kBackgroundNiceness = 10;

// Names the new thread; a worker starts on the first thread that gives its queue work, which
// may be a libpulse callback's, so it lets faults through again.
void prepareThread(const std::string& label) {
    const std::string name = label.substr(0, kThreadNameBytes);
    pthread_setname_np(pthread_self(), name.c_str());
    letFaultsThrough();
}

// Lowers only the calling thread: Linux keeps a niceness per thread. Best effort.
void lowerPriority() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)),
                        kBackgroundNiceness);
}

// One worker thread per queue, started when the queue first gets work; delays count on the
// host clock.
class SystemScheduler final : public QueueScheduler {
public:
    double now() const override { return HostClock::seconds(); }

    void runDetached(std::string label, std::function<void()> work) override {
        std::thread([label = std::move(label), work = std::move(work)] {
            prepareThread(label);
            try {
                work();
            } catch (const std::exception& error) {
                log::line("Varn: Aufgabe auf " + label + " fehlgeschlagen: " + error.what());
            } catch (...) {
                log::line("Varn: Aufgabe auf " + label + " fehlgeschlagen");
            }
        }).detach();
    }

private:
    void attach(const std::shared_ptr<QueueCore>&) override {}

    void wake(QueueCore& core) override {
        std::lock_guard lock(core.mutex);
        if (!core.worker.joinable() && !core.items.empty()) {
            core.worker = std::thread([this, keep = core.shared_from_this()] { work(*keep); });
        }
        core.wakeUp.notify_one();
    }

    void runSync(QueueCore& core, const std::function<void()>& work) override {
        if (detail::currentQueue() == &core) {
            work();
            return;
        }
        struct Completion {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            std::exception_ptr error;
        };
        auto completion = std::make_shared<Completion>();
        auto run = [&work, completion] {
            try {
                work();
            } catch (...) {
                completion->error = std::current_exception();
            }
            std::lock_guard lock(completion->mutex);
            completion->finished = true;
            completion->done.notify_all();
        };
        const bool queued = core.add(now(), detail::QueueItem{std::move(run), {}});
        if (!queued) {
            // The queue is being torn down by another thread; nothing else runs on it any more.
            detail::CurrentQueueScope scope(&core);
            work();
            return;
        }
        wake(core);
        std::unique_lock lock(completion->mutex);
        completion->done.wait(lock, [&] { return completion->finished; });
        if (completion->error) std::rethrow_exception(completion->error);
    }

    void detach(QueueCore& core) override {
        core.close(now());
        std::thread worker;
        {
            std::lock_guard lock(core.mutex);
            core.wakeUp.notify_one();
            worker = std::move(core.worker);
        }
        if (!worker.joinable()) return;
        if (worker.get_id() == std::this_thread::get_id()) {
            // Destroyed from its own task: the worker owns a reference and ends by itself.
            worker.detach();
        } else {
            worker.join();
        }
    }

    void work(QueueCore& core) {
        prepareThread(core.label);
        if (core.background) lowerPriority();
        std::unique_lock lock(core.mutex);
        for (;;) {
            const double current = now();
            if (auto due = core.takeDueLocked(current)) {
                lock.unlock();
                core.run(due->first, std::move(due->second));
                lock.lock();
                continue;
            }
            if (core.closed) return;
            if (const auto first = core.firstKeyLocked()) {
                const double wait = std::clamp(first->first - current, 0.0, kLongestWaitSeconds);
                core.wakeUp.wait_for(lock, std::chrono::duration<double>(wait));
            } else {
                core.wakeUp.wait(lock);
            }
        }
    }
};

}  // namespace

std::shared_ptr<QueueScheduler> QueueScheduler::system() {
    // Never destroyed: worker threads may still read it while the process exits.
    static auto* const scheduler = new std::shared_ptr<QueueScheduler>(new SystemScheduler());
    return *scheduler;
}

}  // namespace varn
