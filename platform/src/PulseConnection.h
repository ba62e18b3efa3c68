// One client connection to the sound server through libpulse (PulseAudio, or PipeWire's pulse
// server): a threaded main loop with one context, synchronous reads of the server's devices,
// streams and defaults for callers on other threads, and the server's change events. When the
// server goes away the connection says so, answers every read with no value, and connects
// again on the next read and every half second until the server is back.
//
// Owned through shared_ptr. Thread-safe. Reads and waits must not run on the main loop's
// thread (they answer nothing there); the main loop's callbacks never block and never throw.
// Events and work handed to `post` run on the serial queue "varn.audio.events".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PulseHandles.h"
#include "varn/platform/SerialQueue.h"
#include "varn/platform/StreamApplication.h"

namespace varn {

class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
public:
    // A server that has not answered a request in this time counts as gone.
    static constexpr double kTimeoutSeconds = 2.0;
    static constexpr double kReconnectSeconds = 0.5;

    enum class Event {
        serverChanged,   // defaults may have changed
        devicesChanged,  // a sink or source came or went
        playbackStreamAdded,
        playbackStreamChanged,
        playbackStreamRemoved,
        connectionLost,
        connectionRestored,
    };
    using Observer = std::function<void(Event, std::uint32_t index)>;

    // A sink or a source.
    struct Device {
        std::uint32_t index = PA_INVALID_INDEX;
        std::string name;
        std::string description;
        std::string driver;
        // The device a filter (such as echo cancellation) works on, when it names one.
        std::string masterDevice;
        double rate = 0;
        std::uint32_t channels = 0;
        // Sources only: the sink this source monitors.
        std::optional<std::uint32_t> monitorOf;
        // Sinks only: the name of the sink's monitor source.
        std::string monitorSource;
    };

    // A playback stream (sink input) or a record stream (source output).
    struct StreamInfo {
        std::uint32_t index = PA_INVALID_INDEX;
        std::uint32_t device = PA_INVALID_INDEX;
        StreamApplication application;
    };

    struct Defaults {
        std::string sink;
        std::string source;
    };

    // A connection to `server` (libpulse's server string), or without one to the server libpulse
    // finds by itself (the user's runtime folder, client.conf); it never starts a server. It
    // connects again to the same server. Null when no server answers.
    static std::shared_ptr<PulseConnection> open(std::optional<std::string> server);
    // The server string in PULSE_SERVER, if set.
    static std::optional<std::string> configuredServer();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connected now, connecting again first when the server had gone.
    bool ready();
    // The same under the lock.
    bool readyLocked();
    // Connected now; never connects.
    bool connected() const;
    // Counts the connections made; streams of an older one are gone.
    std::uint64_t generation() const;
    // The error of the last failed request, as libpulse numbers it.
    int lastError() const;

    std::optional<Defaults> defaults();
    std::optional<std::vector<Device>> sinks();
    std::optional<std::vector<Device>> sources();
    std::optional<std::vector<StreamInfo>> sinkInputs();
    std::optional<std::vector<StreamInfo>> sourceOutputs();

    // For the stream classes, with the lock held (never on the main loop's thread).
    pulse::MainloopLock lock() const { return pulse::MainloopLock(mainloop_.get()); }
    // The current context; null while disconnected. Under the lock.
    pa_context* context() const { return context_.get(); }
    // Waits until `done` answers true, the connection fails or the time-out passes; false
    // unless `done` answered true. Under the lock; the callbacks that change what `done` reads
    // call `signal`.
    bool waitUntil(const std::function<bool()>& done, double seconds = kTimeoutSeconds);
    // Waits for a request to finish; false when it did not in time or the connection failed.
    bool await(pa_operation* operation);
    // Wakes the waiting callers; for the main loop's callbacks.
    void signal() const;
    bool onLoopThread() const;
    // The error status of the context, as libpulse numbers it. Under the lock.
    int contextError() const;
    // A libpulse error as a status of the audio layers: its number negated (never 0), so it
    // cannot be mistaken for success or for one of the four-character codes.
    static std::int32_t statusOf(int error);

    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t token);
    // Runs `work` on the events queue.
    void post(std::function<void()> work);

private:
    struct Token {};

public:
    PulseConnection(Token, pulse::Mainloop mainloop, std::optional<std::string> server);

private:
    bool connectLocked();
    void scheduleReconnect();
    void dispatch(Event event, std::uint32_t index);

    static void onContextState(pa_context* context, void* userdata);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* userdata);

    pulse::Mainloop mainloop_;
    const std::optional<std::string> server_;
    // Under the main loop's lock.
    pulse::Context context_;
    std::uint64_t generation_ = 0;
    bool wasReady_ = false;
    bool connecting_ = false;
    bool reconnecting_ = false;
    int lastError_ = 0;

    mutable std::mutex observersMutex_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;

    SerialQueue events_;
};

}  // namespace varn
