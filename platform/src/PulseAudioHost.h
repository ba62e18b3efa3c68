// The audio host over the sound server (libpulse: PulseAudio, or PipeWire's pulse server).
// Process objects are the server's playback streams, known by what their clients tell about
// their application (StreamApplication): a process's bundle identifier is its call app's
// identifier (CallAppIdentities), else its sandbox's app id, else its binary; it runs input while
// a record stream of the same application records an input. Devices are sinks (outputs) and
// sources (inputs), identified by their names, with monitors never counted as inputs; device and
// default changes come from the server's subscription events.
//
// A recording is one or more record streams of the server: the input is the default source (or,
// with voice processing, the echo canceller's). A recording of what outputs play (the default
// output's mix, or the streams of some processes wherever they play) takes each playback stream
// through a monitor of that stream alone and mixes them on the time line of the default sink's
// monitor (PulseOutputRecording), so this program's own streams stay out. Frames are 32-bit
// float, interleaved, in the source's rate and channels unless asked otherwise, and reach the
// recording's queue with monotonic host times.
//
// While the server is away every read answers noServer and recordings end; observers hear of the
// loss and of the server's return. Thread-safe; observers run on the connection's events queue,
// never on libpulse's thread. Frames handed to a recording's queue before it stops still run
// there.
#pragma once

#include <memory>

#include "varn/platform/AudioHost.h"

namespace varn {

class PulseConnection;

class PulseAudioHost final : public AudioHost {
public:
    // The fragments the server sends: 2048 frames for outputs (about 43 ms at 48 kHz), 4096 for
    // inputs.
    static constexpr std::uint32_t kOutputFragmentFrames = 2048;
    static constexpr std::uint32_t kInputFragmentFrames = 4096;
    // How long a recording of processes waits for the server to route a stream that it lists
    // but has not yet given a sink.
    static constexpr double kRoutingSeconds = 2.0;

    explicit PulseAudioHost(std::shared_ptr<PulseConnection> connection);
    ~PulseAudioHost() override;
    PulseAudioHost(const PulseAudioHost&) = delete;
    PulseAudioHost& operator=(const PulseAudioHost&) = delete;

    std::uint64_t currentHostTime() const override;
    Expected<Recording, AudioError> record(const Source& source, const Format& format,
                                           SerialQueue& queue, Handler handler) override;
    Expected<std::optional<Device>, AudioError> defaultDevice(Direction direction) const override;
    Expected<ObjectID, AudioError> translatePID(int pid) const override;
    Expected<std::vector<ObjectID>, AudioError> processObjects() const override;
    Expected<std::string, AudioError> processBundleID(ObjectID process) const override;
    Expected<bool, AudioError> processIsRunningInput(ObjectID process) const override;
    Expected<Observation, AudioError> observe(std::function<void(Change)> observer) override;

    struct State;
    class RecordingStream;

private:
    std::shared_ptr<State> state_;
};

}  // namespace varn
