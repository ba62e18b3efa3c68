/*
 * Finds the source to record, opens one record stream on it and passes each fragment, split by
 * channel, to the installed tap. Methods that touch the stream hold `mutex_` and take the
 * connection's lock inside it, while the stream's handlers reach only Shared with its own mutex,
 * so libpulse's thread never waits for `mutex_`. The tap format and the voice processing setting
 * are read by the next start() that opens a stream; a running one keeps its source, rate and
 * channels, though a newly installed block gets the next fragments. The tap and the observers
 * outlast stop(), so start() can follow it again.
 */
#include "PulseInputEngine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "PulseConnection.h"
#include "PulseRecordStream.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

constexpr const char* kEchoCancelDriver = "module-echo-cancel.c";
constexpr const char* kMicrophoneStreamName = "Varn Mikrofon";
// Used when the tap asked for 0 frames; about 85 ms at 48 kHz.
constexpr std::uint32_t kDefaultBufferFrames = 4096;

}  // namespace

// What the stream's handlers reach, held weakly by them.
struct PulseInputEngine::Shared {
    // The result shares ownership, so a block fetched for a fragment outlives removeTap() until
    // its queued call is done.
    std::shared_ptr<const TapBlock> tap() {
        std::lock_guard guard(mutex);
        return block;
    }

    // Calls copies with the mutex released, so an observer may add or remove observers without
    // deadlock. One removed meanwhile may still be called once more.
    void notify() {
        std::vector<std::function<void()>> blocks;
        {
            std::lock_guard guard(mutex);
            for (const auto& [id, observer] : observers)
                blocks.push_back(observer);
        }
        for (const auto& observer : blocks)
            observer();
    }

    SerialQueue queue{"varn.audio.input"};
    std::mutex mutex;
    std::shared_ptr<const TapBlock> block;
    std::map<ObserverID, std::function<void()>> observers;
    ObserverID nextObserver = 1;
};

PulseInputEngine::PulseInputEngine(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)), shared_(std::make_shared<Shared>()) {}

PulseInputEngine::~PulseInputEngine() {
    stop();
}

// Callers hold `mutex_`, since `voiceProcessing_` is read here and this method does not lock it.
std::optional<PulseInputEngine::Source> PulseInputEngine::source() const {
    const auto defaults = connection_->defaults();
    const auto sources = connection_->sources();
    if (!defaults || !sources) return std::nullopt;
    const auto isInput = [](const PulseConnection::Device& device) {
        return !device.monitorOf && device.rate > 0 && device.channels > 0;
    };
    const auto isEchoCanceller = [&isInput](const PulseConnection::Device& device) {
        return isInput(device) && device.driver == kEchoCancelDriver;
    };
    const PulseConnection::Device* chosen = nullptr;
    for (const auto& device : *sources) {
        if (device.name == defaults->source && isInput(device)) chosen = &device;
    }
    if (voiceProcessing_) {
        // The canceller working on the default source, else the default source when it is one
        // itself, else any.
        const PulseConnection::Device* canceller = nullptr;
        // The first canceller stands in until one tied to the default source replaces it. With the
        // default "mic", a canceller on "line" is held first, then gives way to a later one on
        // "mic"; listed the other way round, the one on "mic" stays.
        for (const auto& device : *sources) {
            if (!isEchoCanceller(device)) continue;
            if (canceller == nullptr || device.masterDevice == defaults->source ||
                device.name == defaults->source)
                canceller = &device;
        }
        // Replaces the default source even when no canceller was found: voice processing never
        // falls back to the plain microphone.
        chosen = canceller;
    }
    if (chosen == nullptr) return std::nullopt;
    return Source{chosen->name, Format{chosen->rate, chosen->channels}};
}

std::int32_t PulseInputEngine::setVoiceProcessingEnabled(bool enabled) {
    std::lock_guard guard(mutex_);
    // Set before the check because source() chooses by it; a refused request leaves it off, even
    // if it was on before.
    voiceProcessing_ = enabled;
    if (!enabled) return 0;
    if (source()) return 0;
    voiceProcessing_ = false;
    return AudioHost::kUnsupportedOperation;
}

InputEngine::Format PulseInputEngine::inputFormat() const {
    std::lock_guard guard(mutex_);
    const auto chosen = source();
    return chosen ? chosen->format : Format{};
}

void PulseInputEngine::installTap(std::uint32_t bufferFrames, const Format& format,
                                  TapBlock block) {
    std::lock_guard guard(mutex_);
    bufferFrames_ = bufferFrames;
    tapFormat_ = format;
    std::lock_guard shared(shared_->mutex);
    shared_->block = std::make_shared<const TapBlock>(std::move(block));
}

void PulseInputEngine::removeTap() {
    std::lock_guard guard(mutex_);
    {
        // What has arrived still reaches the tap it was recorded for.
        const auto held = connection_->lock();
        // Draining runs the data handler on this thread, and that locks `shared_->mutex` in tap().
        // So it must finish before that mutex is taken below, and while the block is still
        // installed.
        if (stream_) stream_->drain();
    }
    std::lock_guard shared(shared_->mutex);
    shared_->block.reset();
}

std::int32_t PulseInputEngine::start() {
    std::lock_guard guard(mutex_);
    {
        const auto held = connection_->lock();
        if (stream_ && stream_->alive()) return 0;
    }
    const auto chosen = source();
    if (!chosen) return AudioHost::kUnsupportedOperation;
    // The tap's format counts only as a whole: 48000 Hz with 0 channels gives the source's rate
    // and channels, not a blend.
    const Format format =
        tapFormat_.sampleRate > 0 && tapFormat_.channels > 0 ? tapFormat_ : chosen->format;
    PulseRecordStream::Request request{
        .source = chosen->name,
        .monitorStream = std::nullopt,
        .rate = format.sampleRate,
        .channels = format.channels,
        .fragmentFrames = bufferFrames_ > 0 ? bufferFrames_ : kDefaultBufferFrames,
        .name = kMicrophoneStreamName};
    const std::uint32_t channels = format.channels;
    auto deliver = [weak = std::weak_ptr<Shared>(shared_), channels](
                       std::vector<float>&& interleaved, std::uint64_t hostTime) {
        const auto shared = weak.lock();
        if (!shared) return;
        auto block = shared->tap();
        if (!block) return;
        const std::size_t frames = interleaved.size() / channels;
        // The tap takes one run of samples per channel.
        std::vector<float> planar(frames * channels);
        // With 2 channels and 3 frames, L0 R0 L1 R1 L2 R2 becomes L0 L1 L2 R0 R1 R2: channel 1 of
        // frame 1 goes from index 3 to 1 * 3 + 1 = 4.
        for (std::size_t frame = 0; frame < frames; ++frame) {
            for (std::size_t channel = 0; channel < channels; ++channel)
                planar[channel * frames + frame] = interleaved[frame * channels + channel];
        }
        // The task owns the samples and the block; the buffer's channels point into `planar`, so
        // they hold only during the call.
        shared->queue.async(
            [block = std::move(block), planar = std::move(planar), frames, channels, hostTime] {
                Buffer buffer;
                buffer.frameLength = static_cast<std::uint32_t>(frames);
                for (std::size_t channel = 0; channel < channels; ++channel)
                    buffer.channels.emplace_back(planar.data() + channel * frames, frames);
                (*block)(buffer, Time{hostTime, true});
            });
    };
    // On libpulse's thread: the connection outlives the stream (stop() resets it first).
    auto ended = [weak = std::weak_ptr<Shared>(shared_), events = connection_.get()] {
        // Weak again inside the post, as the engine may be gone by the time the events queue runs
        // it.
        events->post([weak] {
            if (const auto shared = weak.lock()) shared->notify();
        });
    };
    const auto held = connection_->lock();
    // A stream that has ended is still held here; it is released under the lock before another is
    // opened.
    stream_.reset();
    return PulseRecordStream::open(*connection_, request, std::move(deliver), std::move(ended),
                                   stream_);
}

void PulseInputEngine::stop() {
    std::lock_guard guard(mutex_);
    const auto held = connection_->lock();
    // The last fragments are queued for the tap before the stream goes; the queued calls may still
    // run after stop() returns.
    if (stream_) stream_->drain();
    stream_.reset();
}

bool PulseInputEngine::isRunning() const {
    std::lock_guard guard(mutex_);
    const auto held = connection_->lock();
    return stream_ && stream_->alive();
}

InputEngine::ObserverID PulseInputEngine::observeConfigurationChange(std::function<void()> block) {
    std::lock_guard guard(shared_->mutex);
    const ObserverID id = shared_->nextObserver++;
    shared_->observers.emplace(id, std::move(block));
    return id;
}

void PulseInputEngine::removeObserver(ObserverID observer) {
    std::lock_guard guard(shared_->mutex);
    shared_->observers.erase(observer);
}

}  // namespace varn
