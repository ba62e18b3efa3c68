// An audio host for tests and demonstrations: named devices with scripted default switches
// that fire the listeners, processes, a scripted failure status per call, any tap format, and
// buffers pushed by the caller with their host times. Counts the objects it has handed out and
// not yet got back, for leak checks. Thread-safe; listener blocks, configuration notices and
// microphone buffers run on the calling thread, system-audio buffers on the IO callback's
// queue.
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

namespace varn {

class SimulatedAudioHost final : public AudioHost {
public:
    // The calls whose answers can be scripted.
    enum class Call {
        translatePID,
        processObjects,
        defaultDevice,
        deviceName,
        deviceUID,
        createProcessTap,
        tapFormat,
        createAggregateDevice,
        createIOProc,
        startDevice,
        addListener,
        voiceProcessing,
        engineStart,
    };

    // `clock` answers the host time (HostClock ticks); tests tie it to a manual scheduler.
    explicit SimulatedAudioHost(std::function<std::uint64_t()> clock = &HostClock::now);
    static std::shared_ptr<SimulatedAudioHost> make(
        std::function<std::uint64_t()> clock = &HostClock::now) {
        return std::make_shared<SimulatedAudioHost>(std::move(clock));
    }

    // --- Script ---
    ObjectID addDevice(std::string name, std::optional<std::string> uid);
    // Makes a device the default input or output and fires that property's listeners.
    void setDefaultDevice(bool input, ObjectID device);
    // Fires the device-list listeners.
    void devicesChanged();
    ObjectID addProcess(int pid, std::string bundleID, bool runningInput);
    // The next `times` calls answer `status` (times < 0: every call until cleared). A status of
    // 0 for createIOProc means success without an identifier.
    void fail(Call call, Status status, int times = 1);
    void clearFailures();
    void setTapFormat(const StreamFormat& format);
    void setInputFormat(const InputEngine::Format& format);

    // --- Audio ---
    // Hands one buffer list (one float vector per buffer; an empty optional is a buffer without
    // data) to every started IO callback, on its queue. False when none is started.
    bool pushSystemAudio(const std::vector<std::optional<std::vector<float>>>& buffers,
                         std::uint32_t channelsPerBuffer, Time time);
    // Hands one buffer (one float vector per channel; none: no float data) to the tap of every
    // running engine, on the calling thread. False when none runs.
    bool pushMicrophone(const std::optional<std::vector<std::vector<float>>>& channels,
                        std::uint32_t frameLength, InputEngine::Time time);
    // Posts a configuration change to the observers of every engine.
    void postConfigurationChange();
    // Every running engine stops by itself (its device went away).
    void stopEngines();

    // --- Inspection ---
    // Taps, aggregate devices, IO callbacks, listeners, installed engine taps and observers.
    std::size_t liveObjects() const;
    int calls(Call call) const;
    std::optional<TapDescription> lastTapDescription() const;
    std::optional<Json> lastAggregateDescription() const;
    // Whether the newest engine has voice processing on.
    bool voiceProcessingEnabled() const;

    // --- AudioHost ---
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

    // Shared with the engines this host made.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace varn
