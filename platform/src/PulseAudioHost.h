// The audio host over the sound server (libpulse: PulseAudio, or PipeWire's pulse server).
// Process objects are the server's playback streams, known by what their clients tell about
// their application (StreamApplication): a process's bundle identifier is its call app's
// identifier (CallAppIdentities), else its sandbox's app id, else its binary; it runs input while
// a record stream of the same application records an input. Devices are sinks (outputs) and
// sources (inputs), identified by their names, with monitors never counted as inputs; device and
// default changes come from the server's subscription events. A process tap records the monitor of
// the sink its target plays to: restricted to the target's stream when the tap names one process (a
// monitor of one sink input, which follows the stream when it moves to another sink or the process
// opens a new one), the whole mix of that sink when it names several, and the whole mix of the
// default output when it names none (global taps: the server cannot leave a stream out of a
// mix). Its format is the negotiated one: 32-bit float, interleaved, the sink's rate and
// channels. IO callbacks get each fragment on their queue with monotonic host times.
//
// While the server is away every call answers as the device-less host does; device listeners
// hear of the loss and of the server's return. Thread-safe; listener blocks run on the
// connection's events queue, never on libpulse's thread. Buffers handed to an IO callback's
// queue before it stops still run there.
#pragma once

#include <memory>

#include "varn/platform/AudioHost.h"

namespace varn {

class PulseConnection;

class PulseAudioHost final : public AudioHost {
public:
    // '!obj': an object the host does not know (or that the server no longer has).
    static constexpr Status kBadObject = 0x216F626A;
    // 'nope': a request the host cannot follow (a malformed aggregate description).
    static constexpr Status kIllegalOperation = 0x6E6F7065;
    // The fragment the server sends a tap: 2048 frames (about 43 ms at 48 kHz).
    static constexpr std::uint32_t kTapFragmentFrames = 2048;

    explicit PulseAudioHost(std::shared_ptr<PulseConnection> connection);
    ~PulseAudioHost() override;
    PulseAudioHost(const PulseAudioHost&) = delete;
    PulseAudioHost& operator=(const PulseAudioHost&) = delete;

    std::uint64_t currentHostTime() const override;
    Status translatePID(int pid, ObjectID& process) const override;
    Status processObjects(std::vector<ObjectID>& processes) const override;
    Status processBundleID(ObjectID process, std::string& bundleID) const override;
    Status processIsRunningInput(ObjectID process, bool& running) const override;
    Status defaultDevice(bool input, ObjectID& device) const override;
    Status deviceName(ObjectID device, std::string& name) const override;
    Status deviceUID(ObjectID device, std::optional<std::string>& uid) const override;
    Status createProcessTap(const TapDescription& description, ObjectID& tap) override;
    Status tapFormat(ObjectID tap, StreamFormat& format) const override;
    Status destroyProcessTap(ObjectID tap) override;
    Status createAggregateDevice(const Json& description, ObjectID& device) override;
    Status destroyAggregateDevice(ObjectID device) override;
    Status createIOProc(ObjectID device, SerialQueue& queue, IOBlock block,
                        std::optional<ProcID>& proc) override;
    Status destroyIOProc(ObjectID device, ProcID proc) override;
    Status startDevice(ObjectID device, ProcID proc) override;
    Status stopDevice(ObjectID device, ProcID proc) override;
    Status addListener(SystemProperty property, std::function<void()> block,
                       ListenerID& listener) override;
    Status removeListener(ListenerID listener) override;
    std::unique_ptr<InputEngine> makeInputEngine() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace varn
