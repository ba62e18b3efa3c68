// What meeting capture records, in the sound server's own terms: a recording of a source (the
// default output's mix, the playback streams of some processes, or the default input with or
// without voice processing) as interleaved 32-bit float frames handed to a queue, the default
// devices, the processes that play, and one observer of changes. The system host speaks to the
// sound server (PulseAudio, or PipeWire's pulse server); where none answers it has no devices and
// records nothing. The test support's SimulatedAudioHost scripts devices, failures and buffers.
//
// Failures are values (AudioError) where the caller branches; AudioHost::Failure carries one where
// it cannot go on. Implementations are thread-safe; a Recording or Observation belongs to one
// holder and may be destroyed on any thread but its own queue's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/platform/Error.h"
#include "varn/platform/Expected.h"

namespace varn {

class SerialQueue;

// What the sound server could not do. `serverError` is the server's own error number (libpulse's
// numbering), the nearest one where the host found the fault itself.
struct AudioError {
    enum class Code {
        noServer,     // no sound server answers
        noDevice,     // the device asked for (or the default) is not there
        noProcess,    // none of the processes plays a stream that is routed to an output
        unsupported,  // the server cannot do it (a format, voice processing without a canceller)
        refused,      // the server refused the request
        timedOut,     // the server did not answer in time
    };
    Code code = Code::refused;
    std::int32_t serverError = 0;
    bool operator==(const AudioError&) const = default;
};

class AudioHost {
public:
    // A process that plays: one of the server's playback streams (0 = none).
    using ObjectID = std::uint32_t;

    enum class Direction { input, output };
    enum class VoiceProcessing { off, on };

    struct Device {
        // The server's name of the device; stable while it exists.
        std::string uid;
        // What the user sees.
        std::string name;
        bool operator==(const Device&) const = default;
    };

    // Interleaved 32-bit float frames.
    struct Format {
        double sampleRate = 0;
        std::uint32_t channels = 0;
        bool isValid() const { return sampleRate > 0 && channels > 0; }
        // "48000 Hz, 2 Kanäle, 32-bit float verschränkt".
        std::string describe() const;
        bool operator==(const Format&) const = default;
    };

    // What a recording records.
    struct Source {
        enum class Kind { outputMix, processes, input };
        Kind kind = Kind::outputMix;
        // processes: the processes whose playback streams are recorded, mixed.
        std::vector<ObjectID> processes;
        // input: through the server's echo canceller.
        VoiceProcessing voiceProcessing = VoiceProcessing::off;

        // What the default output plays, except this program's own sounds.
        static Source outputMix() { return {Kind::outputMix, {}, VoiceProcessing::off}; }
        static Source of(std::vector<ObjectID> processes) {
            return {Kind::processes, std::move(processes), VoiceProcessing::off};
        }
        static Source input(VoiceProcessing voiceProcessing) {
            return {Kind::input, {}, voiceProcessing};
        }
        bool operator==(const Source&) const = default;
    };

    // Frames, their format (the recording's), and the host time (HostClock nanoseconds) of the
    // first.
    using Handler = std::function<void(std::span<const float> frames, const Format& format,
                                       std::uint64_t hostTime)>;

    // A recording from record() until stopped or destroyed. Inactive once its source, its device
    // or the server went away; it never moves to another device by itself.
    class Recording {
    public:
        // The host's side of one recording.
        class Stream {
        public:
            virtual ~Stream() = default;
            virtual bool isActive() const = 0;
            // Hands what was recorded up to now to the queue (waiting a bounded time for the
            // server), then ends: nothing is posted to the queue after it returns.
            virtual void stop() = 0;
        };

        Recording() = default;
        Recording(Format format, std::optional<Device> device, std::unique_ptr<Stream> stream);
        Recording(Recording&&) noexcept = default;
        // Stops what this recording recorded before.
        Recording& operator=(Recording&& other) noexcept;
        // Stops it.
        ~Recording();

        const Format& format() const { return format_; }
        // The device it records: the output (for a mix or processes) or the input.
        const std::optional<Device>& device() const { return device_; }
        bool isActive() const;
        // See Stream::stop; a second stop does nothing.
        void stop();

    private:
        Format format_;
        std::optional<Device> device_;
        std::unique_ptr<Stream> stream_;
    };

    // What changed; observers re-read what they need.
    enum class Change {
        defaultInput,
        defaultOutput,
        devices,  // a device came or went
        server,   // the server went away or came back
        // A recording went inactive by itself (its source, device or processes went).
        recordingEnded,
    };

    // An observer from observe() until destroyed.
    class Observation {
    public:
        Observation() = default;
        explicit Observation(std::function<void()> remove) : remove_(std::move(remove)) {}
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        ~Observation();

    private:
        std::function<void()> remove_;
    };

    // An AudioError where the caller cannot go on: "Audio-Engine starten fehlgeschlagen (Fehler
    // <n>)", n the server's error number negated, as the statuses of the capture's texts.
    class Failure : public Error {
    public:
        explicit Failure(AudioError error);
        const AudioError& error() const { return error_; }

    private:
        AudioError error_;
    };

    virtual ~AudioHost() = default;

    // The host's clock in ticks of HostClock (nanoseconds).
    virtual std::uint64_t currentHostTime() const = 0;

    // Records `source` and hands its frames to `handler` on `queue` (which must outlive the
    // recording). A format with a rate of 0 or no channels asks for the source's own; the
    // recording's format says what was negotiated.
    virtual Expected<Recording, AudioError> record(const Source& source, const Format& format,
                                                   SerialQueue& queue, Handler handler) = 0;

    // The default input or output; no value when there is none.
    virtual Expected<std::optional<Device>, AudioError> defaultDevice(
        Direction direction) const = 0;

    // The processes that play; a process object stands for one playback stream.
    // The object of a process id; 0 when none of its streams plays.
    virtual Expected<ObjectID, AudioError> translatePID(int pid) const = 0;
    virtual Expected<std::vector<ObjectID>, AudioError> processObjects() const = 0;
    // The binary's name the stream names (empty when it names none).
    virtual Expected<std::string, AudioError> processBundleID(ObjectID process) const = 0;
    // Whether the stream's process records an input (a monitor counts as none).
    virtual Expected<bool, AudioError> processIsRunningInput(ObjectID process) const = 0;

    // Calls `observer` on every change (on the host's notifying thread, outside its locks; the
    // caller moves its work onto its own queue) until the observation is destroyed.
    virtual Expected<Observation, AudioError> observe(std::function<void(Change)> observer) = 0;

    // This platform's host: the sound server's (the one PULSE_SERVER names, else the user's),
    // one per server for the process's life; the host without devices when none answers. It
    // comes with the library platform-audio (libpulse), which a caller links.
    static std::shared_ptr<AudioHost> system();
};

}  // namespace varn
