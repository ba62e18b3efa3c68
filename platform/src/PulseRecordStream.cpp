#include "PulseRecordStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "varn/platform/HostClock.h"
#include "varn/platform/Numeric.h"

namespace varn {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;
// Time stamps count frames from an anchor, so they run as evenly as the source's clock; they
// take the server's reading again when the count strays this far from it (frames lost, a
// device clock running apart from the monotonic clock).
constexpr double kStraySeconds = 0.04;
// Farther back than this an account is not believed (a stray clock comes back by kStraySeconds).
constexpr double kBackwardsSeconds = 0.5;

std::uint64_t secondsToNanoseconds(double seconds) {
    return numeric::saturating<std::uint64_t>(seconds * kNanosecondsPerSecond,
                                              numeric::Rounding::halfAwayFromZero);
}

}  // namespace

PulseRecordStream::PulseRecordStream(PulseConnection& connection, Request request,
                                     DataHandler onData, EndHandler onEnded)
    : connection_(connection),
      request_(std::move(request)),
      onData_(std::move(onData)),
      onEnded_(std::move(onEnded)),
      generation_(connection.generation()),
      bytesPerFrame_(sizeof(float) * request_.channels),
      fragmentBytes_(std::max<std::size_t>(1, request_.fragmentFrames) * bytesPerFrame_) {}

Expected<std::unique_ptr<PulseRecordStream>, AudioError> PulseRecordStream::open(
    PulseConnection& connection, const Request& request, DataHandler onData, EndHandler onEnded) {
    if (auto ready = connection.readyLocked(); !ready) return Unexpected(ready.error());
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE,
                              .rate = static_cast<std::uint32_t>(request.rate),
                              .channels = static_cast<std::uint8_t>(request.channels)};
    if (!(request.rate >= 1 && request.rate <= PA_RATE_MAX) || request.channels == 0 ||
        request.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        return Unexpected(PulseConnection::errorOf(PA_ERR_INVALID));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    std::unique_ptr<PulseRecordStream> made(
        new PulseRecordStream(connection, request, std::move(onData), std::move(onEnded)));
    pulse::Proplist properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, request.name.c_str());
    for (const auto& [key, value] : request.properties)
        pa_proplist_sets(properties.get(), key.c_str(), value.c_str());
    made->stream_.reset(pa_stream_new_with_proplist(connection.context(), request.name.c_str(),
                                                    &spec, &map, properties.get()));
    if (!made->stream_) return Unexpected(connection.contextError());
    pa_stream* raw = made->stream_.get();
    if (request.monitorStream && pa_stream_set_monitor_stream(raw, *request.monitorStream) < 0)
        return Unexpected(connection.contextError());
    pa_stream_set_state_callback(raw, &PulseRecordStream::onState, made.get());
    pa_stream_set_read_callback(raw, &PulseRecordStream::onRead, made.get());

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(request.fragmentFrames * made->bytesPerFrame_);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    // A stream that the server would move elsewhere when its source goes ends instead: a monitor
    // must not turn into a microphone, nor one microphone into another unnoticed.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(raw, request.source.c_str(), &attributes, flags) < 0)
        return Unexpected(connection.contextError());
    const bool settled = connection.waitUntil([raw] {
        const auto state = pa_stream_get_state(raw);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(raw) != PA_STREAM_READY) {
        return Unexpected(settled ? connection.contextError()
                                  : PulseConnection::errorOf(PA_ERR_TIMEOUT));
    }
    made->ready_ = true;
    return made;
}

bool PulseRecordStream::alive() const {
    return stream_ && !ended_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
}

void PulseRecordStream::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    self->connection_.signal();
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !self->ready_ || self->ended_) return;
    self->ended_ = true;
    try {
        if (self->onEnded_) self->onEnded_();
    } catch (...) {
        // Nothing may leave a libpulse callback; the owner learns of the end by alive().
    }
}

void PulseRecordStream::onRead(pa_stream*, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    try {
        self->read(self->draining_ ? 1 : self->fragmentBytes_);
    } catch (...) {
        // Nothing may leave a libpulse callback; what could not be gathered waits for the next.
    }
    if (self->draining_) self->connection_.signal();
}

void PulseRecordStream::drain() {
    PulseRecordStream* self = this;
    drain(std::span(&self, 1));
}

void PulseRecordStream::drain(std::span<PulseRecordStream* const> streams) {
    if (streams.empty()) return;
    auto& connection = streams.front()->connection_;
    // Everything each source recorded before now, once it has come through.
    std::vector<std::uint64_t> recorded;
    // Streams that sent something lately: their last fragment is awaited too.
    std::vector<bool> flowing;
    std::vector<pulse::Operation> resizing;
    for (auto* stream : streams) {
        recorded.push_back(0);
        flowing.push_back(false);
        if (!stream->alive()) continue;
        stream->read(1);
        const std::uint64_t latency = stream->sourceLatency();
        const std::uint64_t now = HostClock::now();
        recorded.back() = now > latency ? now - latency : 0;
        flowing.back() = stream->lastArrival_ + secondsToNanoseconds(kFlowingSeconds) >= now;
        stream->draining_ = true;
        // PipeWire's pulse server sends a record stream whole fragments only: the end would
        // wait for a fragment to fill (up to 85 ms), or be lost. With small fragments it comes
        // at once.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(
            stream->bytesPerFrame_ *
            static_cast<std::size_t>(stream->request_.rate * kDrainFragmentSeconds));
        resizing.emplace_back(pa_stream_set_buffer_attr(
            stream->stream_.get(), &attributes,
            [](pa_stream*, int, void* userdata) {
                static_cast<PulseConnection*>(userdata)->signal();
            },
            &connection));
    }
    // Once the server has the small fragments, a stream that flows sends what it held.
    for (auto& operation : resizing) {
        if (operation) (void)connection.await(pa_operation_ref(operation.get()));
    }
    const std::uint64_t resized = HostClock::now();
    (void)connection.waitUntil(
        [&] {
            for (std::size_t k = 0; k < streams.size(); ++k) {
                const auto* stream = streams[k];
                if (!stream->alive()) continue;
                const bool covered =
                    stream->anchor_ &&
                    *stream->anchor_ +
                            secondsToNanoseconds(static_cast<double>(stream->framesSinceAnchor_) /
                                                 stream->request_.rate) >=
                        recorded[k];
                if (!covered || (flowing[k] && stream->lastArrival_ < resized)) return false;
            }
            return true;
        },
        kDrainSeconds);
    for (auto* stream : streams) {
        stream->draining_ = false;
        if (stream->alive()) stream->read(1);
    }
}

std::uint64_t PulseRecordStream::sourceLatency() const {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_.get());
    return timing != nullptr ? timing->source_usec * kNanosecondsPerMicrosecond : 0;
}

void PulseRecordStream::read(std::size_t least) {
    pa_stream* stream = stream_.get();
    for (;;) {
        const std::size_t readable = pa_stream_readable_size(stream);
        if (readable == static_cast<std::size_t>(-1) || readable == 0 || readable < least) return;
        Fragment fragment;
        std::size_t taken = 0;
        const auto handOn = [&] {
            if (fragment.frames == 0) return;
            fragment.follows = follows_;
            fragment.arrivedAt = HostClock::now();
            lastArrival_ = fragment.arrivedAt;
            follows_ = true;
            try {
                onData_(std::move(fragment));
            } catch (...) {
                // A fragment the owner could not take is lost, not the stream.
                follows_ = false;
            }
            fragment = {};
        };
        try {
            if (!request_.countOnly) fragment.samples.reserve(readable / sizeof(float));
        } catch (...) {
            return;
        }
        while (taken < readable) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            const std::size_t waiting = pa_stream_readable_size(stream);
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            const std::size_t frames = bytes / bytesPerFrame_;
            taken += bytes;
            if (data == nullptr) {
                // A hole (data lost on the way): what came before goes on its own, and the
                // next frames are stamped after the gap.
                handOn();
                follows_ = false;
                (void)nextTime(waiting);
            } else {
                if (fragment.frames == 0) fragment.hostTime = nextTime(waiting);
                if (!request_.countOnly) {
                    const auto* samples = static_cast<const float*>(data);
                    fragment.samples.insert(fragment.samples.end(), samples,
                                            samples + frames * request_.channels);
                }
                fragment.frames += frames;
            }
            framesSinceAnchor_ += frames;
            pa_stream_drop(stream);
        }
        handOn();
    }
}

std::uint64_t PulseRecordStream::nextTime(std::size_t readableBytes) {
    const auto now = static_cast<double>(HostClock::now());
    // How long ago the next frame to read was recorded: the server's account of it (the
    // source's position against what was read, as the server last reported and libpulse
    // carries forward). For a monitor it can lie ahead: the frame plays later than it is read,
    // and it is stamped with when it plays, as what is heard is what a meeting hears.
    double age = 0;
    pa_usec_t latency = 0;
    int negative = 0;
    const bool accounted = pa_stream_get_latency(stream_.get(), &latency, &negative) == 0;
    if (accounted) {
        age = static_cast<double>(latency * kNanosecondsPerMicrosecond) * (negative ? -1 : 1);
    } else {
        // No account yet: the waiting frames are at least that old, and the source's latency.
        age = static_cast<double>(readableBytes / bytesPerFrame_) / request_.rate *
                  kNanosecondsPerSecond +
              static_cast<double>(sourceLatency());
    }
    const double measured = std::max(0.0, now - age);
    const double counted =
        anchor_ ? static_cast<double>(*anchor_) + static_cast<double>(framesSinceAnchor_) /
                                                      request_.rate * kNanosecondsPerSecond
                : 0;
    // A count from a guess gives way to the server's first account.
    if (anchor_ && (anchorAccounted_ || !accounted) &&
        std::abs(counted - measured) <= kStraySeconds * kNanosecondsPerSecond)
        return static_cast<std::uint64_t>(counted);
    // Frames follow each other: an account that puts the next one far before the last ones is
    // the server's passing misreading (as right after its fragments are resized at the end),
    // not where the frame was recorded.
    if (anchor_ && anchorAccounted_ &&
        counted - measured > kBackwardsSeconds * kNanosecondsPerSecond)
        return static_cast<std::uint64_t>(counted);
    anchor_ = static_cast<std::uint64_t>(measured);
    anchorAccounted_ = accounted;
    framesSinceAnchor_ = 0;
    return *anchor_;
}

}  // namespace varn
