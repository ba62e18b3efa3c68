/*
 * Records playback streams through one monitor each and mixes them against a clock stream that
 * only counts frames. open() connects the clock, reconcile() opens and closes the members'
 * monitors to match the server's report, and stop() drains, flushes and disconnects. Fragments and
 * changes of membership pass through the Inbox in one order to the recording's queue, the only
 * place where the mix is touched and the handler called. The stream callbacks hold the Inbox and
 * not the recording, so they form no ownership cycle.
 */
#include "PulseOutputRecording.h"

#include <mutex>
#include <set>
#include <utility>

#include "PulseSources.h"
#include "StreamMix.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

constexpr const char* kClockStreamName = "Varn Meetings";
constexpr const char* kMemberStreamName = "Varn Meetings (Wiedergabe)";
// The fragments the server sends: about 43 ms at 48 kHz.
constexpr std::uint32_t kOutputFragmentFrames = 2048;

}  // namespace

// Gathers items under its mutex and applies them to the mix on the queue. Held by shared pointer,
// it lives until its last posted task has run, even after the recording is gone; the queue, held
// by reference, must last as long.
struct PulseOutputRecording::Inbox : std::enable_shared_from_this<Inbox> {
    enum class Kind { clock, add, join, leave, flush };
    struct Item {
        Kind kind = Kind::clock;
        // 0 for the clock and for a flush, which belong to no member; members' keys start at 1.
        StreamMix::Key key = 0;
        PulseRecordStream::Fragment fragment;
    };

    Inbox(SerialQueue& queue, StreamMix mix) : queue(queue), mix(std::move(mix)) {}

    // Any thread.
    void put(Item item) {
        bool post = false;
        {
            std::lock_guard guard(mutex);
            items.push_back(std::move(item));
            // Only the first item since the last take() posts a task. Three fragments put before
            // it runs cost one task; a fourth put while they are being mixed posts the next.
            post = !posted;
            posted = true;
        }
        if (post) queue.async([self = shared_from_this()] { self->take(); });
    }

    // On the queue.
    void take() {
        std::vector<Item> taken;
        {
            std::lock_guard guard(mutex);
            // The swap and the reset of `posted` share one lock, so no item can be left behind
            // without a task. Mixing then runs unlocked and does not hold up libpulse's thread in
            // put().
            taken.swap(items);
            posted = false;
        }
        for (auto& item : taken) {
            auto& fragment = item.fragment;
            switch (item.kind) {
                case Kind::clock:
                    mix.clock(fragment.frames, fragment.hostTime, fragment.arrivedAt);
                    break;
                case Kind::add:
                    // Members are placed by arrival time and by whether the fragment follows the
                    // last one without a gap; their host time is not passed on.
                    mix.add(item.key, std::move(fragment.samples), fragment.arrivedAt,
                            fragment.follows);
                    break;
                case Kind::join:
                    mix.join(item.key);
                    break;
                case Kind::leave:
                    mix.leave(item.key);
                    break;
                case Kind::flush:
                    mix.flush();
                    break;
            }
        }
    }

    SerialQueue& queue;
    // Only on the queue.
    StreamMix mix;
    std::mutex mutex;
    std::vector<Item> items;
    bool posted = false;
};

// The mix's callback keeps its own copies of the handler pointer and the format, so it needs
// nothing from the recording. `setup_` must stay declared before `inbox_`, which is built from it;
// the queue pointer must not be null.
PulseOutputRecording::PulseOutputRecording(Token, PulseConnection& connection, Setup setup)
    : connection_(connection),
      setup_(std::move(setup)),
      inbox_(std::make_shared<Inbox>(
          *setup_.queue, StreamMix(setup_.format.sampleRate, setup_.format.channels,
                                   [handler = setup_.handler, format = setup_.format](
                                       std::span<const float> frames, std::uint64_t hostTime) {
                                       (*handler)(frames, format, hostTime);
                                   }))) {}

PulseOutputRecording::~PulseOutputRecording() {
    members_.clear();
    clock_.reset();
}

Expected<std::shared_ptr<PulseOutputRecording>, AudioError> PulseOutputRecording::open(
    PulseConnection& connection, Setup setup) {
    auto recording = std::make_shared<PulseOutputRecording>(Token{}, connection, std::move(setup));
    // `setup` has been moved from, so its values are read from the recording.
    const auto& made = recording->setup_;
    PulseRecordStream::Request request{.source = made.output.monitorSource,
                                       .monitorStream = std::nullopt,
                                       .rate = made.format.sampleRate,
                                       .channels = made.format.channels,
                                       .fragmentFrames = kOutputFragmentFrames,
                                       .name = kClockStreamName,
                                       .countOnly = true,
                                       .properties = {}};
    auto counted = [inbox = recording->inbox_](PulseRecordStream::Fragment&& fragment) {
        inbox->put({Inbox::Kind::clock, 0, std::move(fragment)});
    };
    // On libpulse's thread: only a post.
    auto ended = [&connection, ended = made.ended] { connection.post(ended); };
    auto clock = PulseRecordStream::open(connection, request, std::move(counted), std::move(ended));
    if (!clock) return Unexpected(clock.error());
    recording->clock_ = std::move(*clock);
    return recording;
}

void PulseOutputRecording::take(const PulseConnection::StreamInfo& stream,
                                const PulseConnection::Device& sink) {
    // A new key for every take, not the server's index: a stream that changes outputs leaves as
    // key 3, say, and joins as key 4, so what is still queued from its old monitor is not taken
    // for the new one's.
    const std::uint64_t key = nextKey_++;
    // Joined before the monitor is opened, since fragments can arrive while open() still waits for
    // the stream to be ready.
    inbox_->put({Inbox::Kind::join, key, {}});
    PulseRecordStream::Request request{.source = sink.monitorSource,
                                       .monitorStream = stream.index,
                                       .rate = setup_.format.sampleRate,
                                       .channels = setup_.format.channels,
                                       .fragmentFrames = kOutputFragmentFrames,
                                       .name = kMemberStreamName,
                                       .countOnly = false,
                                       .properties = {}};
    auto frames = [inbox = inbox_, key](PulseRecordStream::Fragment&& fragment) {
        inbox->put({Inbox::Kind::add, key, std::move(fragment)});
    };
    auto ended = [&connection = connection_, ended = setup_.streamEnded] {
        connection.post(ended);
    };
    auto opened =
        PulseRecordStream::open(connection_, request, std::move(frames), std::move(ended));
    if (!opened) {
        // Taken again with the next report of the server, if it still plays.
        inbox_->put({Inbox::Kind::leave, key, {}});
        return;
    }
    members_[stream.index] = Member{key, sink.index, std::move(*opened)};
}

void PulseOutputRecording::letGo(std::uint32_t index) {
    const auto found = members_.find(index);
    if (found == members_.end()) return;
    const std::uint64_t key = found->second.key;
    // The monitor goes first, so no fragment of this key can be put behind its leave.
    members_.erase(found);
    inbox_->put({Inbox::Kind::leave, key, {}});
}

void PulseOutputRecording::reconcile(const std::vector<PulseConnection::StreamInfo>& streams,
                                     const std::vector<PulseConnection::Device>& sinks) {
    if (!isActive()) return;
    std::set<std::uint32_t> wanted;
    for (const auto& stream : streams) {
        // This program's own sounds (its cues) never go into what it records of an output.
        if (stream.owner == PulseConnection::ownerToken() || !setup_.takes(stream)) continue;
        // A stream not yet routed is taken once it is.
        const auto* sink = pulsesources::indexed(sinks, stream.device);
        if (sink == nullptr) continue;
        // Marked only once routed: a member whose stream has no known output now is let go below.
        wanted.insert(stream.index);
        // Kept only on the same output with a live monitor. A member recorded on sink 1 and now
        // reported on sink 2 is let go and taken anew from the monitor of sink 2.
        const auto found = members_.find(stream.index);
        if (found != members_.end() && found->second.sink == sink->index &&
            found->second.stream->alive())
            continue;
        letGo(stream.index);
        take(stream, *sink);
    }
    // Collected first, because letGo() erases from the map being walked. With members 5, 7 and 9
    // and only 5 and 9 wanted, 7 goes.
    std::vector<std::uint32_t> gone;
    for (const auto& [index, member] : members_) {
        if (!wanted.contains(index)) gone.push_back(index);
    }
    for (const auto index : gone)
        letGo(index);
}

bool PulseOutputRecording::isActive() const {
    return !stopped_ && clock_ && clock_->alive();
}

void PulseOutputRecording::stop() {
    if (stopped_) return;
    // Set before the drain, which waits while other threads can get the lock: a reconcile() in
    // that time returns at once and cannot destroy a stream that `streams` points to.
    stopped_ = true;
    std::vector<PulseRecordStream*> streams;
    if (clock_) streams.push_back(clock_.get());
    for (auto& [index, member] : members_)
        streams.push_back(member.stream.get());
    // One call for all, so they share one wait for their last sounds instead of waiting in turn.
    PulseRecordStream::drain(streams);
    // After everything the drain handed on.
    inbox_->put({Inbox::Kind::flush, 0, {}});
    // The lock is held from the end of the drain to here, so no fragment gets in behind the flush.
    members_.clear();
    clock_.reset();
}

}  // namespace varn
