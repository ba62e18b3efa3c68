// Turns the frequent saves of meetings being recorded or edited into few archive writes: keeps
// only the latest unsaved value per meeting id and writes it through MeetingArchive::save on
// the serial queue "varn.meetings.journal" of the Env's scheduler at background priority, one
// write at a time. It can also write synchronously, write out everything at once, wait until
// nothing is pending (polling on the Env's monotonic clock), and fence a meeting id that is being
// deleted so that no queued or later save brings its file back. Tests pass Env::manual() and run
// the queued drains with advance(). The Env must outlive the writer.
//
// Thread safety: any thread. Lock order is always `io` before `state`; `state` is never held
// while the archive is written or a callback runs. `io` is recursive, so a completion or an
// exclusive() block may call saveNow, fence or flush on the same thread. Completions and
// beforeWrite must not throw (an exception from them is dropped). Destroying the writer waits
// until its queue has written every job queued there.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/platform/Env.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

class MeetingJournalWriter final {
public:
    enum class Result { written, failed, superseded, fenced };

    struct Stats {
        std::int64_t enqueued = 0;
        std::int64_t written = 0;
        std::int64_t failed = 0;
        std::int64_t superseded = 0;
        std::int64_t fenced = 0;
        std::int64_t syncWrites = 0;
        bool operator==(const Stats&) const = default;
    };

    using Completion = std::function<void(Result)>;
    using BeforeWrite = std::function<void(const std::string& meetingID)>;

    static constexpr std::size_t maxTombstones = 512;
    static constexpr double kIdlePollSeconds = 0.005;
    static constexpr const char* kQueueLabel = "varn.meetings.journal";

    explicit MeetingJournalWriter(const Env& env = Env::system());
    ~MeetingJournalWriter();
    MeetingJournalWriter(const MeetingJournalWriter&) = delete;
    MeetingJournalWriter& operator=(const MeetingJournalWriter&) = delete;

    // Queues the meeting for an asynchronous write and returns at once; the completion is
    // called exactly once.
    void enqueue(const Meeting& meeting, const MeetingArchive& archive, Completion completion = {});
    // Writes on the calling thread; false when the id is fenced or the write failed. A pending
    // job of the id is dropped (completed as fenced).
    [[nodiscard]] bool saveNow(const Meeting& meeting, const MeetingArchive& archive);
    // Fences an id; returns when no write of it is running or pending.
    void fence(const std::string& meetingID);
    bool isFenced(const std::string& meetingID) const;
    std::size_t fencedCount() const;
    // Writes every pending job on the calling thread, in order.
    void flush();
    // Waits up to `timeout` seconds until nothing is pending (and no write runs); a timeout
    // of 0 or less is false at once.
    [[nodiscard]] bool waitIdle(double timeout);

    // Runs the body under `io`, so it never overlaps a meeting write; its errors pass through.
    template <typename Body>
    decltype(auto) exclusive(Body&& body) {
        std::lock_guard io(io_);
        return std::forward<Body>(body)();
    }

    Stats stats() const;
    // Called by the background drain (on its thread, under `io`) before each write.
    void setBeforeWrite(BeforeWrite callback);

private:
    struct Job {
        Meeting meeting;
        MeetingArchive archive;
        Completion completion;
    };

    void drain();
    static void notify(const Completion& completion, Result result) noexcept;

    const MonotonicClock& clock_;

    mutable std::recursive_mutex io_;
    mutable std::mutex state_;
    std::map<std::string, Job> pending_;
    std::deque<std::string> order_;
    bool scheduled_ = false;
    std::set<std::string> tombstones_;
    std::deque<std::string> tombstoneOrder_;
    Stats counters_;
    BeforeWrite beforeWrite_;

    // Where drains run. Last, so it goes first: its destructor runs the drains already queued
    // while the state they use is still there.
    SerialQueue queue_;
};

}  // namespace varn
