// The capture's one way to the audio host. AudioHost speaks in the shape of the platform's C API
// (a status per call, 0 for success, and out-parameters); here each call the capture makes
// answers a typed result instead, a refusal keeps the host's status for the failure texts, and
// what the host makes (process taps, aggregate devices, IO callbacks, listeners) comes back as a
// handle that gives it back to the host when the handle goes. Handles declared in the order of
// their making are therefore given back in reverse, as the host needs (IO callback before its
// aggregate device, the aggregate device before the tap it reads).
//
// Stateless. The calls are as thread-safe as the host; a handle is owned by one holder, whose
// lock guards it, and may be destroyed on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/capture/CaptureError.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/Expected.h"
#include "varn/platform/InputEngine.h"
#include "varn/platform/Json.h"

namespace varn {

class SerialQueue;

struct CaptureAudioHost {
    CaptureAudioHost() = delete;
    using ObjectID = AudioHost::ObjectID;

    // Which of the default devices.
    enum class Direction { input, output };

    // The host said no. `status` is what it answered; 0 where it answered success without what
    // was asked for (an IO callback without an identifier).
    struct Refusal {
        AudioHost::Status status = 0;
        bool operator==(const Refusal&) const = default;
    };
    template <class T>
    using Result = Expected<T, Refusal>;

    // The value of `result`; a refusal throws CaptureError osStatus with `label` and its status.
    template <class T>
    static T require(Result<T> result, std::string_view label);
    static void require(Result<void> result, std::string_view label);

    class ProcessTap {
    public:
        ProcessTap() = default;
        ObjectID id() const { return held_ ? held_->id : 0; }

    private:
        friend struct CaptureAudioHost;
        struct Held {
            std::shared_ptr<AudioHost> host;
            ObjectID id;
            ~Held();
        };
        std::unique_ptr<Held> held_;
    };

    class AggregateDevice {
    public:
        AggregateDevice() = default;
        ObjectID id() const { return held_ ? held_->id : 0; }

    private:
        friend struct CaptureAudioHost;
        struct Held {
            std::shared_ptr<AudioHost> host;
            ObjectID id;
            ~Held();
        };
        std::unique_ptr<Held> held_;
    };

    // An IO callback on an aggregate device; going, it stops the device for it and removes it.
    class IOProc {
    public:
        IOProc() = default;
        explicit operator bool() const { return held_ != nullptr; }

    private:
        friend struct CaptureAudioHost;
        struct Held {
            std::shared_ptr<AudioHost> host;
            ObjectID device;
            AudioHost::ProcID proc;
            ~Held();
        };
        std::unique_ptr<Held> held_;
    };

    class Listener {
    public:
        Listener() = default;

    private:
        friend struct CaptureAudioHost;
        struct Held {
            std::shared_ptr<AudioHost> host;
            AudioHost::ListenerID id;
            ~Held();
        };
        std::unique_ptr<Held> held_;
    };

    // Reads. A device or process number of 0 means there is none.
    static Result<ObjectID> processObject(const AudioHost& host, int pid);
    static Result<std::vector<ObjectID>> processObjects(const AudioHost& host);
    static Result<std::string> bundleID(const AudioHost& host, ObjectID process);
    static Result<bool> isRunningInput(const AudioHost& host, ObjectID process);
    static Result<ObjectID> defaultDevice(const AudioHost& host, Direction direction);
    static Result<std::string> deviceName(const AudioHost& host, ObjectID device);
    // No value: the device has no UID.
    static Result<std::optional<std::string>> deviceUID(const AudioHost& host, ObjectID device);
    static Result<AudioHost::StreamFormat> tapFormat(const AudioHost& host, const ProcessTap& tap);

    // What the host makes.
    static Result<ProcessTap> createProcessTap(const std::shared_ptr<AudioHost>& host,
                                               const AudioHost::TapDescription& description);
    // `description` holds the aggregate-device keys AudioHost names.
    static Result<AggregateDevice> createAggregateDevice(const std::shared_ptr<AudioHost>& host,
                                                         const Json& description);
    // `queue` must outlive the handle.
    static Result<IOProc> createIOProc(const std::shared_ptr<AudioHost>& host,
                                       const AggregateDevice& device, SerialQueue& queue,
                                       AudioHost::IOBlock block);
    static Result<void> startDevice(const IOProc& proc);
    static Result<Listener> addListener(const std::shared_ptr<AudioHost>& host,
                                        AudioHost::SystemProperty property,
                                        std::function<void()> block);

    // The input engine's calls that answer a status.
    static Result<void> enableVoiceProcessing(InputEngine& engine);
    static Result<void> start(InputEngine& engine);
};

template <class T>
T CaptureAudioHost::require(Result<T> result, std::string_view label) {
    if (!result) throw CaptureError::osStatus(std::string(label), result.error().status);
    return std::move(*result);
}

}  // namespace varn
