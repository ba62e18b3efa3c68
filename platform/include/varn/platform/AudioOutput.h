// The platform's audio output, as the cue sounds need it: an engine with a main mixer whose
// output volume can be set, player voices attached to it that each play one float buffer at
// once (interrupting what that voice played before), start and stop of engine and voices, the
// device's output format, and a notification when the audio configuration changes (a new output
// device, for instance). `makeDefault()` gives the system's output: the sound server's default
// output, or, where no server answers, one that reports no output (sample rate 0, no channel)
// and never starts.
// Implementations are thread-safe; observers are called on the thread that posts a change,
// outside the output's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "varn/platform/Error.h"

namespace varn {

class AudioOutput {
public:
    struct Format {
        double sampleRate = 0;
        std::int64_t channels = 0;

        bool operator==(const Format&) const = default;
    };

    // The engine or a voice could not start.
    class Failure : public Error {
    public:
        enum class Code { startFailed };
        explicit Failure(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // Samples of one channel (or interleaved, per the voice's format), shared with the voice
    // while it plays them.
    using Buffer = std::shared_ptr<const std::vector<float>>;

    class Voice {
    public:
        virtual ~Voice() = default;
        // Plays `buffer` at once, interrupting what this voice played before.
        virtual void play(Buffer buffer) = 0;
        // Throws Failure.
        virtual void start() = 0;
        virtual void stop() = 0;
        virtual bool isPlaying() const = 0;
    };

    virtual ~AudioOutput() = default;

    // The format of the device output; a sample rate of 0 or no channel means no usable output.
    virtual Format outputFormat() const = 0;
    // A new voice attached to the engine and connected to the main mixer in `format`.
    virtual std::shared_ptr<Voice> attachVoice(Format format) = 0;
    // Readies the engine without starting it.
    virtual void prepare() = 0;
    // Throws Failure.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The main mixer's output volume, 0 to 1.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;

    // Calls `observer` on every change of the audio configuration until it is removed; the
    // token removes it.
    std::uint64_t addConfigurationObserver(std::function<void()> observer);
    void removeConfigurationObserver(std::uint64_t token);
    // Tells this output's observers that the audio configuration changed, on the calling thread.
    void postConfigurationChange();

    // The system's output: the sound server's default output, each voice a stream of its own;
    // without a server, one without a device. It comes with the library platform-audio
    // (libpulse), which a caller links.
    static std::shared_ptr<AudioOutput> makeDefault();

private:
    std::mutex observersMutex_;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace varn
