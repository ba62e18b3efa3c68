#include "varn/agent/MCPFrameReader.h"

#include <poll.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

#include "varn/platform/Env.h"
#include "varn/platform/Text.h"

namespace varn {

// Not in an anonymous namespace: MCPFrameReader::State has linkage, and so must the types of
// its members.
namespace framereader {

// A POSIX counting semaphore: post() makes one system call only when someone sleeps in
// wait(), and wait() sleeps at once instead of spinning and yielding first (which costs a
// loaded machine more than the sleep it tries to save).
class Semaphore {
public:
    explicit Semaphore(unsigned int count) {
        if (::sem_init(&semaphore_, 0, count) != 0)
            throw std::system_error(errno, std::generic_category());
    }
    ~Semaphore() { ::sem_destroy(&semaphore_); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void post() { ::sem_post(&semaphore_); }
    void wait() {
        while (::sem_wait(&semaphore_) != 0 && errno == EINTR) {
        }
    }

private:
    sem_t semaphore_;
};

}  // namespace framereader

// The hand-over between the reader thread and the consumer. Two counting semaphores carry the
// waiting; the mutex only guards the queue for a few instructions at a time.
//
// `gate` decides who may answer a frame: its low bits count the frames in flight (queued or
// held by the consumer), kAnswering marks the reader thread running the shortcut, kStopped a
// stopped stream. Only the reader thread adds frames, so when it sees no frame in flight the
// consumer is idle until the reader hands over the next one; the compare-and-swap from 0 to
// kAnswering makes the reader the only thread that may handle and write until it clears the
// bit again. The consumer's release of a frame (after its reply is written) is a release
// operation, the reader's swap an acquire one: the reader's reply follows the consumer's.
struct MCPFrameReader::State {
    static constexpr std::uint32_t kAnswering = 1U << 30;
    static constexpr std::uint32_t kStopped = 1U << 31;

    explicit State(int slotCount) : slots(static_cast<unsigned int>(slotCount)) {}

    std::atomic<std::uint32_t> gate{0};
    std::mutex mutex;
    std::deque<MCPFrame> frames;
    std::size_t produced = 0;
    bool finished = false;
    bool stopped = false;
    // One release per frame handed over, and one for the end or a stop.
    framereader::Semaphore news{0};
    // The frames that may still be handed over before the consumer is done with one.
    framereader::Semaphore slots;

    // Hands one frame over, waiting for a slot; false when the consumer has stopped the stream.
    bool send(MCPFrame frame) {
        gate.fetch_add(1, std::memory_order_relaxed);
        slots.wait();
        {
            std::lock_guard lock(mutex);
            if (stopped) return false;
            ++produced;
            frames.push_back(std::move(frame));
        }
        news.post();
        return true;
    }

    // Lets the shortcut answer the frame when the consumer is idle. Returns whether the frame
    // is done with; false leaves it to send().
    bool answer(const MCPFrame& frame, const Shortcut& shortcut) {
        std::uint32_t idle = 0;
        if (!gate.compare_exchange_strong(idle, kAnswering, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return false;
        }
        ShortcutResult result = ShortcutResult::declined;
        try {
            result = shortcut(frame.text);
        } catch (...) {
            // Not to happen; the consumer then handles the frame as any other.
        }
        gate.fetch_and(~kAnswering, std::memory_order_release);
        gate.notify_all();
        if (result == ShortcutResult::outputClosed) closeFromReader();
        return result != ShortcutResult::declined;
    }

    // Nobody takes the replies any more: the stream stops as if the consumer had stopped it.
    void closeFromReader() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        gate.fetch_or(kStopped, std::memory_order_relaxed);
        news.post();
    }

    void finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        news.post();
    }
};

namespace {

// A blocking read that survives signals and descriptors opened non-blocking: EINTR is retried
// at once, EAGAIN waits for input with poll. Anything else ends the input like end of file.
ssize_t readSome(const MCPFrameReader::ReadFunction& read, int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read ? read(fd, buffer, size) : ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd waiter{fd, POLLIN, 0};
            if (::poll(&waiter, 1, -1) < 0 && errno != EINTR) return -1;
            continue;
        }
        return -1;
    }
}

}  // namespace

MCPFrameReader::MCPFrameReader(int fd, std::size_t maxBytes, int slots, ReadFunction read,
                               Shortcut shortcut)
    : state_(std::make_shared<State>(std::max(1, slots))) {
    // Never joined: a blocking read cannot be interrupted, so the reader may outlive this object.
    Env::system().scheduler()->runDetached(
        kThreadName,
        [state = state_, fd, maxBytes, read = std::move(read), shortcut = std::move(shortcut)] {
            readLoop(state, fd, maxBytes, read, shortcut);
        });
}

MCPFrameReader::~MCPFrameReader() {
    stop();
}

void MCPFrameReader::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    // No shortcut starts from now on; one that runs is waited for.
    for (std::uint32_t gate = state_->gate.fetch_or(State::kStopped);
         (gate & State::kAnswering) != 0; gate = state_->gate.load()) {
        state_->gate.wait(gate);
    }
    // Wakes a reader waiting for a slot and a consumer waiting for a frame.
    state_->slots.post();
    state_->news.post();
}

std::size_t MCPFrameReader::produced() const {
    std::lock_guard lock(state_->mutex);
    return state_->produced;
}

std::optional<MCPFrame> MCPFrameReader::next() {
    if (holding_) {
        holding_ = false;
        state_->gate.fetch_sub(1, std::memory_order_release);
        state_->slots.post();
    }
    state_->news.wait();
    std::lock_guard lock(state_->mutex);
    if (state_->stopped || state_->frames.empty()) {
        // The end (or the stop) stays announced for every later call.
        state_->news.post();
        return std::nullopt;
    }
    MCPFrame frame = std::move(state_->frames.front());
    state_->frames.pop_front();
    holding_ = true;
    return frame;
}

MCPFrame MCPFrameReader::decode(std::string_view bytes, std::size_t maxBytes) {
    if (bytes.size() > maxBytes) return MCPFrame::oversized();
    std::string text = text::repairUTF8(bytes);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return MCPFrame::line(std::move(text));
}

bool MCPFrameReader::Cutter::feed(std::string_view chunk, const Send& send) {
    if (discarding_) {
        const std::size_t feed = chunk.find('\n');
        if (feed == std::string_view::npos) return true;
        chunk.remove_prefix(feed + 1);
        discarding_ = false;
    }
    // Complete lines in this chunk.
    for (std::size_t feed = chunk.find('\n'); feed != std::string_view::npos;
         feed = chunk.find('\n')) {
        const std::string_view head = chunk.substr(0, feed);
        MCPFrame frame;
        if (pending_.size() + head.size() > maxBytes_) {
            frame = MCPFrame::oversized();
        } else if (pending_.empty()) {
            frame = decode(head, maxBytes_);
        } else {
            pending_.append(head);
            frame = decode(pending_, maxBytes_);
        }
        pending_.clear();
        chunk.remove_prefix(feed + 1);
        if (!send(std::move(frame))) return false;
    }
    // The start of a line whose feed has not arrived yet.
    if (pending_.size() + chunk.size() > maxBytes_) {
        pending_.clear();
        pending_.shrink_to_fit();
        discarding_ = true;
        return send(MCPFrame::oversized());
    }
    pending_.append(chunk);
    return true;
}

std::optional<MCPFrame> MCPFrameReader::Cutter::finish() {
    if (discarding_ || pending_.empty()) return std::nullopt;
    MCPFrame frame = decode(pending_, maxBytes_);
    pending_.clear();
    return frame;
}

void MCPFrameReader::readLoop(std::shared_ptr<State> state, int fd, std::size_t maxBytes,
                              ReadFunction read, Shortcut shortcut) {
    try {
        // Not zero-filled: only the pages that reads fill are ever touched, which keeps the
        // start of the process short.
        const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
        Cutter cutter(maxBytes);
        const Cutter::Send send = [&state, &shortcut](MCPFrame frame) {
            if (shortcut && frame.kind == MCPFrame::Kind::line && state->answer(frame, shortcut)) {
                return (state->gate.load(std::memory_order_relaxed) & State::kStopped) == 0;
            }
            return state->send(std::move(frame));
        };
        bool stopped = false;
        for (;;) {
            const ssize_t n = readSome(read, fd, buffer.get(), kReadBytes);
            if (n <= 0) break;
            if (!cutter.feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)), send)) {
                stopped = true;
                break;
            }
        }
        if (!stopped) {
            if (std::optional<MCPFrame> last = cutter.finish()) send(std::move(*last));
        }
    } catch (...) {
        // Out of memory while holding a line: end the input here rather than the process.
    }
    state->finish();
}

}  // namespace varn
