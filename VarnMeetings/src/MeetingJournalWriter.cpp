/*
 * Writes meeting snapshots to an archive, holding at most one waiting job per meeting id. enqueue
 * files a job and starts a background drain when none is scheduled; drain and flush empty the same
 * queue, while saveNow writes directly. order_ and pending_ hold the same ids and change together
 * under state_. io_ is held across each archive write and is taken before state_ wherever both are
 * held. fence leaves a tombstone that makes later saves of an id be refused.
 */
#include "varn/meetings/MeetingJournalWriter.h"

#include <algorithm>

namespace varn {

namespace {

constexpr double kJournalMillisecondsPerSecond = 1000;

// An id stands in the order at most once, so erasing the first match is enough.
void removeFromOrder(std::deque<std::string>& order, const std::string& id) {
    const auto found = std::find(order.begin(), order.end(), id);
    if (found != order.end()) order.erase(found);
}

// A save that throws counts as failed, so one bad meeting does not keep the drain from the jobs
// behind it.
bool writeToArchive(const MeetingArchive& archive, const Meeting& meeting) {
    try {
        return archive.save(meeting);
    } catch (...) {
        return false;
    }
}

}  // namespace

// Drains run below the callers' priority: on the system scheduler the queue's worker thread is
// lowered, and only that thread.
MeetingJournalWriter::MeetingJournalWriter(const Env& env)
    : clock_(env.monotonicClock()),
      queue_(kQueueLabel, env.scheduler(), SerialQueue::Priority::background) {}

// The queue's destructor runs every drain it was given before it returns, so no queued job is
// lost.
MeetingJournalWriter::~MeetingJournalWriter() = default;

void MeetingJournalWriter::notify(const Completion& completion, Result result) noexcept {
    if (!completion) return;
    try {
        completion(result);
    } catch (...) {
        // A caller's callback cannot be allowed to break the writer or its worker.
    }
}

// --- Operations ---

void MeetingJournalWriter::enqueue(const Meeting& meeting, const MeetingArchive& archive,
                                   Completion completion) {
    // Filled under the lock but called after its release, so the callback may enqueue again.
    std::optional<Completion> replaced;
    bool startDrain = false;
    {
        std::unique_lock state(state_);
        ++counters_.enqueued;
        if (tombstones_.count(meeting.id)) {
            ++counters_.fenced;
            state.unlock();
            notify(completion, Result::fenced);
            return;
        }
        auto found = pending_.find(meeting.id);
        if (found == pending_.end()) {
            order_.push_back(meeting.id);
            pending_.emplace(meeting.id, Job{meeting, archive, std::move(completion)});
        } else {
            // The id keeps its place: with A and B waiting, a new A is still written before B,
            // with the newer content.
            ++counters_.superseded;
            replaced = std::move(found->second.completion);
            found->second = Job{meeting, archive, std::move(completion)};
        }
        // The flag stays set until a drain finds the order empty, so three quick calls start one
        // drain, not three.
        if (!scheduled_) {
            scheduled_ = true;
            startDrain = true;
        }
    }
    if (replaced) notify(*replaced, Result::superseded);
    if (startDrain) queue_.async([this] { drain(); });
}

void MeetingJournalWriter::drain() {
    for (;;) {
        std::unique_lock io(io_);
        std::unique_lock state(state_);
        if (order_.empty()) {
            // Cleared under the lock that saw the empty order, so the next enqueue starts a new
            // drain and its job is not left waiting.
            scheduled_ = false;
            return;
        }
        const std::string id = order_.front();
        order_.pop_front();
        auto node = pending_.extract(id);
        Job job = std::move(node.mapped());
        const BeforeWrite before = beforeWrite_;
        // Callers can enqueue during the hook and the write; a newer snapshot of this id then
        // becomes a fresh job for a later pass.
        state.unlock();

        if (before) {
            try {
                before(id);
            } catch (...) {
                // See notify().
            }
        }

        Result result;
        state.lock();
        if (tombstones_.count(id)) {
            ++counters_.fenced;
            result = Result::fenced;
            state.unlock();
        } else {
            state.unlock();
            const bool ok = writeToArchive(job.archive, job.meeting);
            state.lock();
            ++(ok ? counters_.written : counters_.failed);
            result = ok ? Result::written : Result::failed;
            state.unlock();
        }
        // Released first because the callback may call saveNow, fence or flush, which take io_
        // themselves.
        io.unlock();
        notify(job.completion, result);
    }
}

bool MeetingJournalWriter::saveNow(const Meeting& meeting, const MeetingArchive& archive) {
    std::lock_guard io(io_);
    std::optional<Job> dropped;
    bool fenced = false;
    {
        std::lock_guard state(state_);
        // Without this, the older waiting snapshot would later be written over the one saved here.
        if (auto node = pending_.extract(meeting.id)) {
            dropped.emplace(std::move(node.mapped()));
            removeFromOrder(order_, meeting.id);
        }
        ++counters_.syncWrites;
        fenced = tombstones_.count(meeting.id) > 0;
    }
    if (dropped) notify(dropped->completion, Result::fenced);
    if (fenced) return false;
    return writeToArchive(archive, meeting);
}

// Taking io_ waits out a running write, so an earlier save of the id cannot land after this
// returns.
void MeetingJournalWriter::fence(const std::string& meetingID) {
    std::lock_guard io(io_);
    std::optional<Job> dropped;
    {
        std::lock_guard state(state_);
        if (tombstones_.insert(meetingID).second) {
            tombstoneOrder_.push_back(meetingID);
            // Past the limit the oldest tombstone goes, and its id can be saved again. Fencing a
            // known id again does not renew its place.
            if (tombstoneOrder_.size() > maxTombstones) {
                tombstones_.erase(tombstoneOrder_.front());
                tombstoneOrder_.pop_front();
            }
        }
        if (auto node = pending_.extract(meetingID)) {
            dropped.emplace(std::move(node.mapped()));
            removeFromOrder(order_, meetingID);
            ++counters_.fenced;
        }
    }
    if (dropped) notify(dropped->completion, Result::fenced);
}

bool MeetingJournalWriter::isFenced(const std::string& meetingID) const {
    std::lock_guard state(state_);
    return tombstones_.count(meetingID) > 0;
}

std::size_t MeetingJournalWriter::fencedCount() const {
    std::lock_guard state(state_);
    return tombstones_.size();
}

// Writes on the calling thread until the order is empty. Tombstones need no check here: enqueue
// refuses fenced ids and fence removes their waiting job.
void MeetingJournalWriter::flush() {
    for (;;) {
        std::unique_lock io(io_);
        std::optional<Job> job;
        {
            std::lock_guard state(state_);
            if (order_.empty()) return;
            const std::string id = order_.front();
            order_.pop_front();
            job.emplace(std::move(pending_.extract(id).mapped()));
        }
        const bool ok = writeToArchive(job->archive, job->meeting);
        {
            std::lock_guard state(state_);
            ++(ok ? counters_.written : counters_.failed);
        }
        io.unlock();
        notify(job->completion, ok ? Result::written : Result::failed);
    }
}

// The timeout is in seconds: 0.5 puts the deadline 500 ms ahead. Zero or less gives false without
// a look at the queue, and waiting for io_ during a long write can outlast the deadline.
bool MeetingJournalWriter::waitIdle(double timeout) {
    const double deadline = clock_.nowMs() + timeout * kJournalMillisecondsPerSecond;
    while (clock_.nowMs() < deadline) {
        std::size_t pending = 0;
        {
            // Holding `io` as well means a true result also proves that no write runs.
            std::lock_guard io(io_);
            std::lock_guard state(state_);
            pending = pending_.size();
        }
        if (pending == 0) return true;
        clock_.sleepFor(kIdlePollSeconds * kJournalMillisecondsPerSecond);
    }
    return false;
}

MeetingJournalWriter::Stats MeetingJournalWriter::stats() const {
    std::lock_guard state(state_);
    return counters_;
}

void MeetingJournalWriter::setBeforeWrite(BeforeWrite callback) {
    std::lock_guard state(state_);
    beforeWrite_ = std::move(callback);
}

}  // namespace varn
