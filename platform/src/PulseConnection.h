// One client connection to the sound server through libpulse (PulseAudio, or PipeWire's pulse
// server): a threaded main loop with one context, synchronous reads of the server's devices,
// streams and defaults for callers on other threads, and the server's change events. Reads
// answer a value or the AudioError of why there is none. When the server goes away the
// connection says so, answers every read with noServer, and tries to connect again after half a
// second, then after twice as long each time, up to kLongestRetrySeconds between attempts, until
// the server is back; a read in between answers at once. The waits count on the Env's monotonic
// clock and run on its scheduler.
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
#include "varn/platform/AudioHost.h"
#include "varn/platform/Env.h"
#include "varn/platform/Expected.h"
#include "varn/platform/SerialQueue.h"
#include "varn/platform/StreamApplication.h"

namespace varn {

class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
public:
    // A server that has not answered a request in this time counts as gone.
    static constexpr double kTimeoutSeconds = 2.0;
    // The waits between attempts to reach a server that went away.
    static constexpr double kFirstRetrySeconds = 0.5;
    static constexpr double kLongestRetrySeconds = 4.0;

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
        // The device a filter (such as echo cancellation) works on, when it names one
        // (PulseAudio's filters do).
        std::string masterDevice;
        // PipeWire's group of the nodes one filter is made of ("node.group"), and the class of
        // the node ("media.class").
        std::string group;
        std::string mediaClass;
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
        // PipeWire's group of the nodes one filter is made of ("node.group").
        std::string group;
        // The kOwnerProperty of the stream: ownerToken() on this process's own.
        std::string owner;
    };

    struct Defaults {
        std::string sink;
        std::string source;
    };

    // The property this process puts on its own playback streams, with ownerToken() as its
    // value, so that its recordings of outputs can leave them out. The token is made once per
    // process: another process's streams (a sandbox's too, which may share a pid number) never
    // carry it.
    static constexpr const char* kOwnerProperty = "varn.owner";
    static const std::string& ownerToken();

    // A connection to `server` (libpulse's server string), or without one to the server libpulse
    // finds by itself (the user's runtime folder, client.conf); it never starts a server. It
    // connects again to the same server. Null when no server answers.
    static std::shared_ptr<PulseConnection> open(std::optional<std::string> server,
                                                 Env& env = Env::system());
    // The server string in PULSE_SERVER, if set.
    static std::optional<std::string> configuredServer();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connected now, connecting again first when the server had gone; else why not.
    Expected<void, AudioError> ready();
    // The same under the lock.
    Expected<void, AudioError> readyLocked();
    // Connected now; never connects.
    bool connected() const;
    // Counts the connections made; streams of an older one are gone.
    std::uint64_t generation() const;

    Expected<Defaults, AudioError> defaults();
    Expected<std::vector<Device>, AudioError> sinks();
    Expected<std::vector<Device>, AudioError> sources();
    Expected<std::vector<StreamInfo>, AudioError> sinkInputs();
    Expected<std::vector<StreamInfo>, AudioError> sourceOutputs();

    // For the stream classes, with the lock held (never on the main loop's thread).
    pulse::MainloopLock lock() const { return pulse::MainloopLock(mainloop_.get()); }
    // The current context; null while disconnected. Under the lock.
    pa_context* context() const { return context_.get(); }
    // Waits until `done` answers true, the connection fails or the time-out passes; false
    // unless `done` answered true. Under the lock; the callbacks that change what `done` reads
    // call `signal`.
    bool waitUntil(const std::function<bool()>& done, double seconds = kTimeoutSeconds);
    // Waits for a request to finish: why not when it did not in time or the connection failed.
    // Under the lock.
    Expected<void, AudioError> await(pa_operation* operation);
    // Wakes the waiting callers; for the main loop's callbacks.
    void signal() const;
    bool onLoopThread() const;
    // Why the context's last request failed. Under the lock.
    AudioError contextError() const;
    // A libpulse error number as an AudioError.
    static AudioError errorOf(int error);

    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t token);
    // Runs `work` on the events queue.
    void post(std::function<void()> work);

private:
    struct Token {};

public:
    PulseConnection(Token, pulse::Mainloop mainloop, std::optional<std::string> server, Env& env);

private:
    bool connectLocked();
    // Seconds on the Env's monotonic clock.
    double now() const;
    // Plans the next attempt after a failed one (or the loss), and runs it then.
    void scheduleReconnectLocked();
    void reconnect();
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
    // No attempt to connect before this time (Env seconds), and the wait after the next failure.
    double nextAttempt_ = 0;
    double retryWait_ = kFirstRetrySeconds;
    // Why the last connection attempt failed.
    int connectError_ = PA_ERR_CONNECTIONREFUSED;

    mutable std::mutex observersMutex_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;

    Env& env_;
    SerialQueue events_;
    // The attempts to connect again, on the Env's scheduler.
    SerialQueue reconnects_;
};

}  // namespace varn
