// Test support: an audio host for tests and benchmarks. Named devices with scripted default
// switches that tell the observers, processes, a scripted failure per call, any recording
// format, and buffers pushed by the caller with their host times. Counts the recordings and
// observations it has handed out and not yet got back, for leak checks. Thread-safe; observers
// run on the calling thread, buffers on the queue each recording was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "varn/platform/AudioHost.h"
#include "varn/platform/HostClock.h"

namespace varn::testing {

class SimulatedAudioHost final : public AudioHost {
public:
    // The calls whose answers can be scripted. `voiceProcessing` is a recording of the input
    // with voice processing on; `record` every other recording.
    enum class Call {
        translatePID,
        processObjects,
        defaultDevice,
        record,
        voiceProcessing,
        observe,
    };

    // `clock` answers the host time (HostClock ticks); tests tie it to a manual scheduler.
    explicit SimulatedAudioHost(std::function<std::uint64_t()> clock = &HostClock::now);
    static std::shared_ptr<SimulatedAudioHost> make(
        std::function<std::uint64_t()> clock = &HostClock::now) {
        return std::make_shared<SimulatedAudioHost>(std::move(clock));
    }

    // --- Script ---
    // A device; its number is the script's handle to it.
    ObjectID addDevice(std::string name, std::string uid);
    // Makes a device (0: none) the default input or output and tells the observers.
    void setDefaultDevice(Direction direction, ObjectID device);
    // Tells the observers that a device came or went.
    void devicesChanged();
    ObjectID addProcess(int pid, std::string bundleID, bool runningInput);
    // The next `times` calls answer `error` (times < 0: every call until cleared).
    void fail(Call call, AudioError error, int times = 1);
    void clearFailures();
    // What recordings of the output (a mix or processes) and of the input are given.
    void setFormat(Direction direction, const Format& format);

    // --- Audio ---
    // Hands interleaved frames to every active recording of that direction, on its queue. False
    // when none is active.
    bool push(Direction direction, const std::vector<float>& frames, std::uint64_t hostTime);
    // Every active recording of that direction ends by itself (its device went away), and the
    // observers hear of it.
    void endRecordings(Direction direction);

    // --- Inspection ---
    // Recordings not yet stopped and observations not yet removed.
    std::size_t liveObjects() const;
    int calls(Call call) const;
    // The source of the newest recording.
    std::optional<Source> lastSource() const;

    // --- AudioHost ---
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

private:
    std::shared_ptr<State> state_;
};

}  // namespace varn::testing
