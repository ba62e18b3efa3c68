// The audio host layer under meeting capture: exactly what the system-audio tap and the
// microphone track call of the platform's audio objects. Every call answers a status (0 =
// success, otherwise an OSStatus-like code), so the capture's labels and texts apply unchanged.
// Objects are numbered (0 = none). The system host speaks to the sound server (PulseAudio, or
// PipeWire's pulse server): its process objects are playback streams, its devices the outputs
// and inputs, its taps recordings of an output's monitor. Where no server answers it has no
// devices (tap creation answers kUnsupportedOperation, the input format has rate 0).
// SimulatedAudioHost scripts devices, failures and buffers for tests.
// Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/platform/InputEngine.h"
#include "varn/platform/Json.h"

namespace varn {

class SerialQueue;

class AudioHost {
public:
    using ObjectID = std::uint32_t;
    using Status = std::int32_t;

    // "Unsupported operation" ('unop'): what the system host answers for taps and devices.
    static constexpr Status kUnsupportedOperation = 0x756E6F70;

    // The 40-byte stream description of a tap.
    struct StreamFormat {
        static constexpr std::uint32_t kLinearPCM = 0x6C70636D;  // 'lpcm'
        static constexpr std::uint32_t kFlagIsFloat = 1u << 0;
        static constexpr std::uint32_t kFlagIsSignedInteger = 1u << 2;
        static constexpr std::uint32_t kFlagIsPacked = 1u << 3;
        static constexpr std::uint32_t kFlagIsNonInterleaved = 1u << 5;

        double sampleRate = 0;
        std::uint32_t formatID = 0;
        std::uint32_t formatFlags = 0;
        std::uint32_t bytesPerPacket = 0;
        std::uint32_t framesPerPacket = 0;
        std::uint32_t bytesPerFrame = 0;
        std::uint32_t channelsPerFrame = 0;
        std::uint32_t bitsPerChannel = 0;

        bool isNonInterleaved() const { return (formatFlags & kFlagIsNonInterleaved) != 0; }
        // 32-bit float samples, interleaved or one buffer per channel.
        static StreamFormat float32(double sampleRate, std::uint32_t channels, bool interleaved);
        // Signed 16-bit integer samples, interleaved.
        static StreamFormat int16(double sampleRate, std::uint32_t channels);
        // Every field, readable: "48000 Hz, 'lpcm', flags 0x9, 8 bytes/packet, …".
        std::string describe() const;
        bool operator==(const StreamFormat&) const = default;
    };

    // One buffer of an IO callback; `data` may be null (a buffer without data).
    struct Buffer {
        const void* data = nullptr;
        std::uint32_t byteSize = 0;
        std::uint32_t channels = 0;
    };

    struct Time {
        std::uint64_t hostTime = 0;
        bool hostTimeValid = false;
    };

    // What a process tap records.
    struct TapDescription {
        enum class Kind { stereoMixdown, stereoGlobal };
        enum class MuteBehavior { unmuted, muted };

        Kind kind = Kind::stereoGlobal;
        // The processes mixed down (stereoMixdown), or those the global tap leaves out.
        std::vector<ObjectID> processes;
        std::string uuid;
        std::string name;
        bool isPrivate = true;
        MuteBehavior muteBehavior = MuteBehavior::unmuted;
    };

    // Properties of the system object whose changes can be listened to.
    enum class SystemProperty { defaultInputDevice, defaultOutputDevice, devices };
    using ListenerID = std::uint64_t;
    using ProcID = std::uint64_t;
    using IOBlock = std::function<void(std::span<const Buffer>, const Time&)>;

    virtual ~AudioHost() = default;

    // The host's clock in ticks of HostClock (nanoseconds).
    virtual std::uint64_t currentHostTime() const = 0;

    // Process objects.
    virtual Status translatePID(int pid, ObjectID& process) const = 0;
    virtual Status processObjects(std::vector<ObjectID>& processes) const = 0;
    virtual Status processBundleID(ObjectID process, std::string& bundleID) const = 0;
    virtual Status processIsRunningInput(ObjectID process, bool& running) const = 0;

    // Devices. A device without a UID answers status 0 and no value.
    virtual Status defaultDevice(bool input, ObjectID& device) const = 0;
    virtual Status deviceName(ObjectID device, std::string& name) const = 0;
    virtual Status deviceUID(ObjectID device, std::optional<std::string>& uid) const = 0;

    // Taps, aggregate devices and IO callbacks.
    virtual Status createProcessTap(const TapDescription& description, ObjectID& tap) = 0;
    virtual Status tapFormat(ObjectID tap, StreamFormat& format) const = 0;
    virtual Status destroyProcessTap(ObjectID tap) = 0;
    // `description` holds the aggregate-device keys ("name", "uid", "master", "private",
    // "stacked", "tapautostart", "subdevices", "taps").
    virtual Status createAggregateDevice(const Json& description, ObjectID& device) = 0;
    virtual Status destroyAggregateDevice(ObjectID device) = 0;
    // Installs `block`, run on `queue` for each input buffer list; `proc` stays empty when the
    // host gives no identifier. The queue must outlive the IO callback.
    virtual Status createIOProc(ObjectID device, SerialQueue& queue, IOBlock block,
                                std::optional<ProcID>& proc) = 0;
    virtual Status destroyIOProc(ObjectID device, ProcID proc) = 0;
    virtual Status startDevice(ObjectID device, ProcID proc) = 0;
    virtual Status stopDevice(ObjectID device, ProcID proc) = 0;

    // Change listeners on the system object. `block` runs on the host's notifying thread; the
    // caller moves its work onto its own queue.
    virtual Status addListener(SystemProperty property, std::function<void()> block,
                               ListenerID& listener) = 0;
    virtual Status removeListener(ListenerID listener) = 0;

    // A new audio engine for the input (one per configuration).
    virtual std::unique_ptr<InputEngine> makeInputEngine() = 0;

    // This platform's host: the sound server's (the one PULSE_SERVER names, else the user's),
    // one per server for the process's life; the host without devices when none answers.
    static std::shared_ptr<AudioHost> system();
};

}  // namespace varn
