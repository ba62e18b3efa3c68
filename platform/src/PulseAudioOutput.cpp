/*
 * Plays short buffers through the sound server, each voice being one playback stream on the shared
 * PulseConnection. The output must be started before its voices: a voice's start() checks
 * isRunning(), connects its stream and waits until it is ready, and play() then replaces whatever
 * the stream still holds. Voices keep the output alive, while the output knows them weakly and
 * stops them in its own stop(). Locks are taken in the order voice, output, connection. A stream
 * that breaks, a changed server default and a lost or restored connection all end in changed().
 */
#include "PulseAudioOutput.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "NoAudioOutput.h"
#include "PulseConnection.h"

namespace varn {

namespace {

constexpr const char* kCueStreamName = "Varn Hinweistöne";

}  // namespace

// One playback stream, made on start and ended on stop.
class PulseAudioOutput::PulseVoice final : public Voice {
public:
    PulseVoice(std::shared_ptr<PulseAudioOutput> output, Format format)
        : output_(std::move(output)), format_(format) {}
    // Ends the stream through stop(), so that it is released under the connection's lock.
    ~PulseVoice() override { stop(); }

    void play(Buffer buffer) override {
        if (!buffer) return;
        const auto channels = static_cast<std::size_t>(format_.channels);
        // Cuts the buffer to whole frames: 1001 samples in stereo become 1000, since 1001 / 2 * 2
        // is 1000. With no channels the count is 0 and nothing is played.
        const std::size_t samples = channels > 0 ? buffer->size() / channels * channels : 0;
        if (samples == 0) return;
        const float volume = output_->volume();
        std::vector<float> scaled;
        const float* data = buffer->data();
        // The caller's buffer is left untouched and a scaled copy is written instead; at full
        // volume no copy is made. This is done before the locks are taken, to hold them briefly.
        if (volume != 1.0f) {
            scaled.resize(samples);
            std::transform(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(samples),
                           scaled.begin(), [volume](float sample) { return sample * volume; });
            data = scaled.data();
        }
        std::lock_guard guard(mutex_);
        auto& connection = *output_->connection_;
        const auto held = connection.lock();
        // A voice that was not started, was stopped or has lost its stream ignores the buffer
        // without an error.
        if (!aliveLocked()) return;
        // What the stream still held is dropped: the new buffer plays at once.
        pulse::Operation flushed(pa_stream_flush(stream_.get(), nullptr, nullptr));
        // Without a free callback libpulse copies the data during the call, so `scaled` and the
        // buffer may go afterwards.
        pa_stream_write(stream_.get(), data, samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    // Returns with a stream that is ready or throws startFailed. A voice that is still alive keeps
    // its stream; a dead one is replaced.
    void start() override {
        std::lock_guard guard(mutex_);
        // Asked before the connection's lock is taken, because isRunning() takes the output's
        // mutex and queries the connection.
        if (!output_->isRunning()) throw Failure(Failure::Code::startFailed);
        auto& connection = *output_->connection_;
        const auto held = connection.lock();
        if (aliveLocked()) return;
        stream_.reset();
        ended_ = false;
        if (!connection.readyLocked()) throw Failure(Failure::Code::startFailed);
        // Checked before the narrowing casts below: 258 channels would otherwise turn into 2 as an
        // 8-bit value.
        const bool valid = format_.sampleRate >= 1 && format_.sampleRate <= PA_RATE_MAX &&
                           format_.channels >= 1 && format_.channels <= PA_CHANNELS_MAX;
        if (!valid) throw Failure(Failure::Code::startFailed);
        const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE,
                                  .rate = static_cast<std::uint32_t>(format_.sampleRate),
                                  .channels = static_cast<std::uint8_t>(format_.channels)};
        pa_channel_map map;
        // The extending variant also gives a map for channel counts without a standard layout, by
        // filling up with auxiliary channels.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pulse::Proplist properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "event");
        // This program's recordings of outputs leave its own cues out.
        pa_proplist_sets(properties.get(), PulseConnection::kOwnerProperty,
                         PulseConnection::ownerToken().c_str());
        stream_.reset(pa_stream_new_with_proplist(connection.context(), kCueStreamName, &spec, &map,
                                                  properties.get()));
        if (!stream_) throw Failure(Failure::Code::startFailed);
        pa_stream_set_state_callback(stream_.get(), &PulseVoice::onState, this);
        pa_buffer_attr attributes{};
        // The largest value, here and below, leaves the choice to the server.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        // Counted in bytes. The latency is cut to whole frames before it is multiplied by the
        // frame size, 8 bytes for stereo floats, so the target never splits a frame.
        attributes.tlength = static_cast<std::uint32_t>(kVoiceLatencySeconds * format_.sampleRate) *
                             static_cast<std::uint32_t>(pa_frame_size(&spec));
        // A cue plays as soon as its first frame is there. A voice that ran out waits for the
        // next cue instead of running on in silence: a running one would be ahead of what is
        // written next and cut off its beginning.
        attributes.prebuf = static_cast<std::uint32_t>(pa_frame_size(&spec));
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        if (pa_stream_connect_playback(stream_.get(), nullptr, &attributes,
                                       PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            stream_.reset();
            throw Failure(Failure::Code::startFailed);
        }
        pa_stream* raw = stream_.get();
        // onState() signals each state change, which wakes this wait. It ends on failure as well
        // as on success, hence the second look at the state afterwards.
        const bool settled = connection.waitUntil([raw] {
            const auto state = pa_stream_get_state(raw);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled || pa_stream_get_state(raw) != PA_STREAM_READY) {
            stream_.reset();
            throw Failure(Failure::Code::startFailed);
        }
        // Set only now, so that on a first start a failed connection attempt is reported by the
        // exception alone and not also as a configuration change.
        ready_ = true;
    }

    void stop() override {
        std::lock_guard guard(mutex_);
        const auto held = output_->connection_->lock();
        stream_.reset();
        ready_ = false;
    }

    bool isPlaying() const override {
        std::lock_guard guard(mutex_);
        const auto held = output_->connection_->lock();
        return aliveLocked();
    }

private:
    // Under both locks.
    bool aliveLocked() const {
        return stream_ && !ended_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
    }

    // Runs as a libpulse callback. It wakes a waiting start() on every change, and reports only
    // the first failure of a stream that had become ready.
    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseVoice*>(userdata);
        self->output_->connection_->signal();
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !self->ready_ || self->ended_) return;
        self->ended_ = true;
        try {
            // The work is posted to the connection's queue with a weak reference, so a pending
            // report does not keep the output alive.
            self->output_->connection_->post(
                [weak = std::weak_ptr<PulseAudioOutput>(self->output_)] {
                    if (const auto output = weak.lock()) output->changed();
                });
        } catch (...) {
            // Nothing may leave a libpulse callback; isPlaying() tells the engine all the same.
        }
    }

    // A strong reference, so the output and its connection outlast the stream. The output's own
    // list is weak, which avoids a cycle.
    const std::shared_ptr<PulseAudioOutput> output_;
    const Format format_;
    mutable std::mutex mutex_;
    // Under the connection's lock.
    pulse::Stream stream_;
    bool ready_ = false;
    bool ended_ = false;
};

PulseAudioOutput::PulseAudioOutput(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

// An observer number of 0 means that no voice was ever attached and nothing was registered.
PulseAudioOutput::~PulseAudioOutput() {
    if (observer_ != 0) connection_->removeObserver(observer_);
}

// The default sink's rate and channels. If the server cannot be read or the default is not among
// the sinks, a default-constructed Format is returned.
AudioOutput::Format PulseAudioOutput::outputFormat() const {
    const auto defaults = connection_->defaults();
    const auto sinks = connection_->sinks();
    if (!defaults || !sinks) return Format{};
    for (const auto& sink : *sinks) {
        if (sink.name == defaults->sink)
            return Format{.sampleRate = sink.rate, .channels = sink.channels};
    }
    return Format{};
}

std::shared_ptr<AudioOutput::Voice> PulseAudioOutput::attachVoice(Format format) {
    std::lock_guard guard(mutex_);
    if (observer_ == 0) {
        // Registered on first use: the output is owned by a shared_ptr by then.
        observer_ = connection_->addObserver(
            [weak = weak_from_this()](PulseConnection::Event event, std::uint32_t) {
                const auto output = weak.lock();
                if (!output) return;
                // Device and stream events are left out: they alone do not change which sink is
                // the default or whether the server is there.
                if (event == PulseConnection::Event::serverChanged ||
                    event == PulseConnection::Event::connectionLost ||
                    event == PulseConnection::Event::connectionRestored)
                    output->changed();
            });
    }
    auto voice = std::make_shared<PulseVoice>(shared_from_this(), format);
    voices_.push_back(voice);
    return voice;
}

void PulseAudioOutput::start() {
    std::lock_guard guard(mutex_);
    if (!connection_->ready()) throw Failure(Failure::Code::startFailed);
    started_ = true;
    // Remembers the connection this start belongs to. After a reconnect under another generation
    // isRunning() answers false until start() is called again.
    generation_ = connection_->generation();
}

void PulseAudioOutput::stop() {
    // The voices are collected under the mutex but stopped after its release. A voice's start()
    // holds the voice's mutex while it asks for this one, so stopping them under it could
    // deadlock.
    std::vector<std::shared_ptr<PulseVoice>> voices;
    {
        std::lock_guard guard(mutex_);
        started_ = false;
        std::erase_if(voices_, [](const auto& voice) { return voice.expired(); });
        for (const auto& voice : voices_) {
            if (auto held = voice.lock()) voices.push_back(std::move(held));
        }
    }
    for (const auto& voice : voices)
        voice->stop();
}

bool PulseAudioOutput::isRunning() const {
    std::lock_guard guard(mutex_);
    return started_ && connection_->connected() && connection_->generation() == generation_;
}

void PulseAudioOutput::changed() {
    postConfigurationChange();
}

std::shared_ptr<AudioOutput> AudioOutput::makeDefault() {
    // Each call makes a new output. Without a reachable server the caller gets a NoAudioOutput,
    // not a null pointer.
    if (auto connection = PulseConnection::open(PulseConnection::configuredServer()))
        return std::make_shared<PulseAudioOutput>(std::move(connection));
    return std::make_shared<NoAudioOutput>();
}

}  // namespace varn
