// Plays the cue sounds. All cues of the current theme are rendered once and kept as ready
// buffers; `play` hands one to the next of a few rotating player voices of the audio output,
// which starts on demand and stops again after `idleStopDelay` seconds without a cue. A change
// of the audio configuration restarts the output while cues are active.
// Thread-safe: `play`, `stop`, `setTheme` and the state queries take one lock; the idle stop and
// the configuration-change jobs run on the serial queue "varn.sound.idle" of the Env's scheduler
// and take the same lock. The jobs hold the engine's state only weakly, so they never keep it
// alive. The Env must outlive the engine.
#pragma once

#include <cstdint>
#include <memory>

#include "varn/dictation/VarnDSP.h"
#include "varn/dictation/VarnSound.h"
#include "varn/dictation/VarnTheme.h"
#include "varn/platform/AudioOutput.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"

namespace varn {

class VarnSoundEngine {
public:
    class EngineError : public Error {
    public:
        enum class Code {
            noOutput,  // no usable output device (sample rate 0 or no channel)
        };
        explicit EngineError(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    static constexpr const char* kIdleQueueLabel = "varn.sound.idle";

    // Renders the theme's cues, attaches max(1, voices) voices and prepares the output without
    // starting it. A negative idleStopDelay, or one that is not a number, counts as 0.
    // Throws EngineError(noOutput), as with the default output where no sound server answers.
    VarnSoundEngine(VarnTheme theme, VarnDSP::Timecode timecode, std::int64_t voices,
                    double idleStopDelay,
                    std::shared_ptr<AudioOutput> output = AudioOutput::makeDefault(),
                    const Env& env = Env::system());
    // Removes the configuration observer, drops the idle stop and stops voices and output.
    ~VarnSoundEngine();
    VarnSoundEngine(const VarnSoundEngine&) = delete;
    VarnSoundEngine& operator=(const VarnSoundEngine&) = delete;

    // Plays one cue at once on the next voice; up to `voices` cues overlap. Does nothing while
    // muted; a cue the output cannot start for is dropped silently. Never fails.
    void play(VarnSound sound);
    // Stops everything now.
    void stop();
    // Renders the theme's cues unless cached, then switches to it.
    void setTheme(VarnTheme theme);

    bool isRunning() const;
    bool isMuted() const;
    void setMuted(bool muted);
    // The output's volume; writing clamps to 0…1 (a value that is not a number gives 0).
    float volume() const;
    void setVolume(float volume);
    VarnTheme theme() const;
    double idleStopDelay() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace varn
