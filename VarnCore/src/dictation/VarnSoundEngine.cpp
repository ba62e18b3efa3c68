/*
 * Plays pre-rendered cues through a small pool of voices and shuts the audio output down after a
 * spell without cues. play() starts the output if needed, hands the cue to the next voice in turn
 * and restarts the idle countdown. The countdown and the reaction to device changes run on a
 * serial queue and reach the shared State through weak pointers, so pending work does not keep it
 * alive. One mutex guards the playback state; the helpers marked as running under it must not lock
 * it again.
 */
#include "varn/dictation/VarnSoundEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

using Cues = std::array<AudioOutput::Buffer, allVarnSounds.size()>;

constexpr AudioOutput::Format kCueFormat{.sampleRate = static_cast<double>(VarnDSP::sampleRate),
                                         .channels = 1};

// Each cue lands at its enum value, the same index play() uses to look it up.
Cues render(VarnTheme theme, VarnDSP::Timecode timecode) {
    Cues cues;
    for (const VarnSound sound : allVarnSounds) {
        cues[static_cast<std::size_t>(sound)] =
            std::make_shared<const std::vector<float>>(VarnDSP::render(sound, theme, timecode));
    }
    return cues;
}

}  // namespace

struct VarnSoundEngine::State {
    explicit State(std::shared_ptr<QueueScheduler> scheduler)
        : idleQueue(kIdleQueueLabel, std::move(scheduler)) {}

    mutable std::mutex lock;
    std::shared_ptr<AudioOutput> output;
    std::vector<std::shared_ptr<AudioOutput::Voice>> players;
    std::map<VarnTheme, Cues> cache;
    // Index of the voice for the next cue, taken in rotation: with two voices 0, 1, 0, so a new
    // cue reuses the voice that was given its cue longest ago.
    std::size_t next = 0;
    VarnDSP::Timecode timecode = VarnDSP::Timecode::none;
    bool muted = false;
    std::uint64_t observer = 0;
    VarnTheme theme = VarnTheme::studio;
    double idleStopDelay = 0;
    // A pending idle stop is cancelled by setting its flag; the generation also retires it.
    std::shared_ptr<std::atomic<bool>> idleWork;
    // Settles the race the flag cannot: a task may pass its flag check and then wait for the lock
    // while play() reschedules. If it captured 1 and the counter is now 2, it leaves the output
    // running.
    std::uint64_t idleGeneration = 0;
    // True from a successful play() until everything is stopped; configurationChanged() restarts
    // the output only in that time.
    bool active = false;
    SerialQueue idleQueue;

    // Under `lock`.
    void stopEverything() {
        active = false;
        for (const auto& player : players)
            player->stop();
        if (output->isRunning()) output->stop();
    }

    // Under `lock`.
    void cancelIdleWork() {
        ++idleGeneration;
        if (idleWork) idleWork->store(true);
        idleWork.reset();
    }

    // Under `lock`. Throws AudioOutput::Failure.
    void startOutput() {
        // The output comes first, then the voices. What already runs is left alone, so cues still
        // sounding go on.
        if (!output->isRunning()) output->start();
        for (const auto& player : players) {
            if (!player->isPlaying()) player->start();
        }
    }

    // Under `lock`.
    void scheduleIdleStop(const std::shared_ptr<State>& self) {
        cancelIdleWork();
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        idleWork = cancelled;
        const std::uint64_t generation = idleGeneration;
        idleQueue.asyncAfter(idleStopDelay,
                             [weak = std::weak_ptr<State>(self), generation, cancelled] {
                                 // A cheap early exit without the lock; the generation check
                                 // below, made under the lock, is the one that decides.
                                 if (cancelled->load()) return;
                                 const auto state = weak.lock();
                                 if (!state) return;
                                 std::lock_guard guard(state->lock);
                                 if (state->idleGeneration != generation) return;
                                 state->idleWork.reset();
                                 state->stopEverything();
                             });
    }

    // On the idle queue: restart while cues are active, else make sure all is stopped.
    void configurationChanged() {
        std::lock_guard guard(lock);
        if (!active) {
            stopEverything();
            return;
        }
        try {
            startOutput();
        } catch (const AudioOutput::Failure&) {
            stopEverything();
        }
    }
};

VarnSoundEngine::EngineError::EngineError(Code code)
    : Error("Keine Audioausgabe für die Hinweistöne verfügbar"), code_(code) {}

VarnSoundEngine::VarnSoundEngine(VarnTheme theme, VarnDSP::Timecode timecode, std::int64_t voices,
                                 double idleStopDelay, std::shared_ptr<AudioOutput> output,
                                 const Env& env)
    : state_(std::make_shared<State>(env.scheduler())) {
    State& state = *state_;
    state.output = std::move(output);
    state.theme = theme;
    state.timecode = timecode;
    // Written so that NaN, like a negative delay, fails the comparison and becomes 0.
    state.idleStopDelay = idleStopDelay > 0 ? idleStopDelay : 0;
    // Keeps the rule play() relies on: the current theme has an entry in the cache, otherwise at()
    // would throw. setTheme() likewise renders before it switches.
    state.cache.emplace(theme, render(theme, timecode));

    // At least one voice, since play() indexes the pool and takes a remainder by its size.
    const std::int64_t count = std::max<std::int64_t>(1, voices);
    for (std::int64_t i = 0; i < count; ++i)
        state.players.push_back(state.output->attachVoice(kCueFormat));

    const AudioOutput::Format device = state.output->outputFormat();
    // The negated comparison also rejects a NaN rate. Throwing here, before the observer is
    // registered, matters because the destructor does not run for a constructor that throws.
    if (!(device.sampleRate > 0) || device.channels <= 0) {
        throw EngineError(EngineError::Code::noOutput);
    }
    state.output->prepare();
    // The callback only queues work and takes no lock itself; a notification arriving on a thread
    // that holds the mutex, say during startOutput(), would otherwise deadlock.
    state.observer = state.output->addConfigurationObserver([weak = std::weak_ptr<State>(state_)] {
        const auto held = weak.lock();
        if (!held) return;
        held->idleQueue.async([weak] {
            if (const auto current = weak.lock()) current->configurationChanged();
        });
    });
}

VarnSoundEngine::~VarnSoundEngine() {
    // A configuration task already queued does no harm: it finds the State gone, or finds active
    // false and just repeats the stop.
    state_->output->removeConfigurationObserver(state_->observer);
    std::lock_guard guard(state_->lock);
    state_->cancelIdleWork();
    state_->stopEverything();
}

void VarnSoundEngine::play(VarnSound sound) {
    std::lock_guard guard(state_->lock);
    State& state = *state_;
    // Muting only drops new cues; one that is already sounding and the pending idle stop carry on.
    if (state.muted) return;
    const AudioOutput::Buffer buffer = state.cache.at(state.theme)[static_cast<std::size_t>(sound)];
    try {
        state.startOutput();
    } catch (const AudioOutput::Failure&) {
        // A cue that cannot be played is dropped without telling the caller, and any voices
        // already started are stopped again.
        state.stopEverything();
        return;
    }
    state.active = true;
    const auto& voice = state.players[state.next];
    state.next = (state.next + 1) % state.players.size();
    voice->play(buffer);
    // Each cue restarts the countdown: with a delay of 5 s, cues at 0 s and 3 s lead to a stop at
    // 8 s.
    state.scheduleIdleStop(state_);
}

void VarnSoundEngine::stop() {
    std::lock_guard guard(state_->lock);
    state_->cancelIdleWork();
    state_->stopEverything();
}

void VarnSoundEngine::setTheme(VarnTheme theme) {
    std::lock_guard guard(state_->lock);
    // Rendering happens under the lock, so other calls wait during the first use of a theme; later
    // switches reuse the cached cues.
    if (!state_->cache.contains(theme))
        state_->cache.emplace(theme, render(theme, state_->timecode));
    state_->theme = theme;
}

bool VarnSoundEngine::isRunning() const {
    std::lock_guard guard(state_->lock);
    return state_->output->isRunning();
}

bool VarnSoundEngine::isMuted() const {
    std::lock_guard guard(state_->lock);
    return state_->muted;
}

void VarnSoundEngine::setMuted(bool muted) {
    std::lock_guard guard(state_->lock);
    state_->muted = muted;
}

float VarnSoundEngine::volume() const {
    return state_->output->volume();
}

void VarnSoundEngine::setVolume(float volume) {
    // NaN is handled first because clamp would pass it through; 1.5 becomes 1 and -0.2 becomes 0.
    state_->output->setVolume(std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f));
}

VarnTheme VarnSoundEngine::theme() const {
    std::lock_guard guard(state_->lock);
    return state_->theme;
}

double VarnSoundEngine::idleStopDelay() const {
    std::lock_guard guard(state_->lock);
    return state_->idleStopDelay;
}

}  // namespace varn
