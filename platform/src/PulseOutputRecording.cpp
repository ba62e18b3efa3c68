#include "PulseOutputRecording.h"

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

PulseOutputRecording::PulseOutputRecording(Token, PulseConnection& connection, Setup setup)
    : connection_(connection),
      setup_(std::move(setup)),
      mix_(std::make_shared<StreamMix>(setup_.format.sampleRate, setup_.format.channels,
                                       [handler = setup_.handler, format = setup_.format](
                                           std::span<const float> frames, std::uint64_t hostTime) {
                                           (*handler)(frames, format, hostTime);
                                       })) {}

PulseOutputRecording::~PulseOutputRecording() {
    members_.clear();
    clock_.reset();
}

Expected<std::shared_ptr<PulseOutputRecording>, AudioError> PulseOutputRecording::open(
    PulseConnection& connection, Setup setup) {
    auto recording = std::make_shared<PulseOutputRecording>(Token{}, connection, std::move(setup));
    const auto& made = recording->setup_;
    PulseRecordStream::Request request{.source = made.output.monitorSource,
                                       .monitorStream = std::nullopt,
                                       .rate = made.format.sampleRate,
                                       .channels = made.format.channels,
                                       .fragmentFrames = kOutputFragmentFrames,
                                       .name = kClockStreamName,
                                       .countOnly = true,
                                       .properties = {}};
    auto counted = [queue = made.queue,
                    mix = recording->mix_](PulseRecordStream::Fragment&& fragment) {
        queue->async([mix, frames = fragment.frames, hostTime = fragment.hostTime,
                      arrivedAt = fragment.arrivedAt] { mix->clock(frames, hostTime, arrivedAt); });
    };
    // On libpulse's thread: only a post.
    auto ended = [&connection, ended = made.ended] { connection.post(ended); };
    auto clock = PulseRecordStream::open(connection, request, std::move(counted), std::move(ended));
    if (!clock) return Unexpected(clock.error());
    recording->clock_ = std::move(*clock);
    return recording;
}

void PulseOutputRecording::onQueue(std::function<void(StreamMix&)> work) const {
    setup_.queue->async([mix = mix_, work = std::move(work)] { work(*mix); });
}

void PulseOutputRecording::take(const PulseConnection::StreamInfo& stream,
                                const PulseConnection::Device& sink) {
    const std::uint64_t key = nextKey_++;
    onQueue([key](StreamMix& mix) { mix.join(key); });
    PulseRecordStream::Request request{.source = sink.monitorSource,
                                       .monitorStream = stream.index,
                                       .rate = setup_.format.sampleRate,
                                       .channels = setup_.format.channels,
                                       .fragmentFrames = kOutputFragmentFrames,
                                       .name = kMemberStreamName,
                                       .countOnly = false,
                                       .properties = {}};
    auto frames = [queue = setup_.queue, mix = mix_, key](PulseRecordStream::Fragment&& fragment) {
        queue->async([mix, key, owned = std::move(fragment)] {
            mix->add(key, owned.samples, owned.arrivedAt, owned.follows);
        });
    };
    auto ended = [&connection = connection_, ended = setup_.streamEnded] {
        connection.post(ended);
    };
    auto opened =
        PulseRecordStream::open(connection_, request, std::move(frames), std::move(ended));
    if (!opened) {
        // Taken again with the next report of the server, if it still plays.
        onQueue([key](StreamMix& mix) { mix.leave(key); });
        return;
    }
    members_[stream.index] = Member{key, sink.index, std::move(*opened)};
}

void PulseOutputRecording::letGo(std::uint32_t index) {
    const auto found = members_.find(index);
    if (found == members_.end()) return;
    const std::uint64_t key = found->second.key;
    members_.erase(found);
    onQueue([key](StreamMix& mix) { mix.leave(key); });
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
        wanted.insert(stream.index);
        const auto found = members_.find(stream.index);
        if (found != members_.end() && found->second.sink == sink->index &&
            found->second.stream->alive())
            continue;
        letGo(stream.index);
        take(stream, *sink);
    }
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
    stopped_ = true;
    std::vector<PulseRecordStream*> streams;
    if (clock_) streams.push_back(clock_.get());
    for (auto& [index, member] : members_)
        streams.push_back(member.stream.get());
    PulseRecordStream::drain(streams);
    // After everything the drain handed on.
    onQueue([](StreamMix& mix) { mix.flush(); });
    members_.clear();
    clock_.reset();
}

}  // namespace varn
