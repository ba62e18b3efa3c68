// Test support: a private sound server for tests that need real audio, of either back-end the
// system runs on: PulseAudio (`pulseaudio -n`), or PipeWire (`pipewire`, `wireplumber` and
// `pipewire-pulse`, with a `dbus-daemon` session of their own, which WirePlumber needs). Either
// has null sinks (outputs whose monitors record what is played into them; they never rewind what
// they rendered ahead, which a monitor could not take back, so it records exactly what was
// played) and a microphone fed through a FIFO, under a temporary folder of its own, so parallel
// test processes never share one. Each sink plays a silent stream of a pacer process (a `pacat`),
// so it renders at a sound card's pace; those streams are playback streams like any other. While it
// lives, PULSE_SERVER, PULSE_COOKIE and PULSE_CLIENTCONFIG point this process (and the tools it
// starts) at it and nowhere else; no real sound card is used. Every process it starts is stopped
// by its pid (SIGTERM, then SIGKILL) and reaped; killed by the kernel too when the thread that
// started it ends, so a test that crashes leaves nothing behind.
//
// Not thread-safe: one test drives it, from a thread that outlives what it starts. Players and
// feeders it makes are stopped by their own destructors.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "varn/testing/Tool.h"

namespace varn::testing {

class SoundServer {
public:
    enum class Backend { pulseAudio, pipeWire };
    // "PulseAudio", "PipeWire".
    static const char* name(Backend backend);

    struct Sink {
        std::string name;
        std::string description;
        int rate = 48000;
        int channels = 2;
        // A pipe sink instead of a null sink: what it plays is read with readSink(), exactly
        // as the server mixed it, at real-time pace.
        bool pipe = false;
    };
    struct Options {
        Backend backend = Backend::pulseAudio;
        // The first is the default output.
        std::vector<Sink> sinks = {{"call", "Anruf", 48000, 2},
                                   {"speakers", "Lautsprecher", 48000, 2}};
        // The default input, fed with feedMicrophone(); mono float samples.
        std::string microphone = "mic";
        std::string microphoneDescription = "Mikrofon";
        int microphoneRate = 48000;
    };
    // How long a start may take before the test fails.
    static constexpr double kStartSeconds = 10;
    static constexpr double kStopSeconds = 5;
    // The latency the sinks render at, as a sound card's would.
    static constexpr int kPaceMilliseconds = 20;

    SoundServer();
    explicit SoundServer(Options options);
    // Stops the server and restores the environment.
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the server (again, after stop(), on the same folder) and waits until it answers
    // with its sinks and microphone in place. An empty text on success, else what went wrong
    // with the server's log.
    std::string start();
    // Stops it by its pid with `signal` first (SIGKILL: as a crash), then reaps it; with
    // PipeWire the processes behind the pulse server go too.
    void stop(int signal = 15);
    bool running() const { return pid_ > 0; }
    // The processes of the server: the pulse server, and with PipeWire those behind it.
    std::vector<pid_t> processes() const;
    Backend backend() const { return options_.backend; }
    // libpulse's server string, "unix:<socket>".
    std::string address() const;
    const std::filesystem::path& folder() const { return folder_; }
    std::string log() const;
    // pactl against this server.
    ToolResult pactl(const std::vector<std::string>& arguments) const;

    // A tool process that plays into the server (or records from it) until it ends or is
    // stopped.
    class Player {
    public:
        Player(pid_t pid) : pid_(pid) {}
        ~Player();
        Player(const Player&) = delete;
        Player& operator=(const Player&) = delete;
        pid_t pid() const { return pid_; }
        bool finished();
        void stop();

    private:
        pid_t pid_;
    };
    // `paplay` of a WAV file into `sink`; null when the tool could not start. `properties`
    // ("key=value") go on its client and stream, over what libpulse fills in (the binary, the
    // process id): so a test program passes for another application.
    std::unique_ptr<Player> play(const std::filesystem::path& wav, const std::string& sink,
                                 const std::vector<std::string>& properties = {}) const;
    // `parec` from `source` (the default input when empty) into nothing, until stopped; with
    // `properties` as for play().
    std::unique_ptr<Player> record(const std::string& source,
                                   const std::vector<std::string>& properties = {}) const;
    // `paplay` of a mono WAV file whose stream the server lists but does not route until
    // route() is called: with PipeWire the stream is not connected by the session manager.
    // PulseAudio routes every stream as it makes it: there it plays into the default output at
    // once. `name` names the stream for route().
    std::unique_ptr<Player> playUnrouted(const std::filesystem::path& wav,
                                         const std::string& name) const;
    // Connects the stream of playUnrouted(name) to `sink`; false where there was nothing to do.
    bool route(const std::string& name, const std::string& sink) const;

    // Writes the samples `signal` gives (mono float at the microphone's rate, from frame 0 on)
    // into the microphone at real-time pace on a thread of its own, until destroyed; every
    // frame, waiting for room in the FIFO while the server reads.
    class Feeder {
    public:
        using Signal = std::function<float(std::uint64_t frame)>;
        Feeder(const std::filesystem::path& fifo, int rate, Signal signal);
        ~Feeder();
        Feeder(const Feeder&) = delete;
        Feeder& operator=(const Feeder&) = delete;
        // Frames handed to the server so far.
        std::uint64_t frames() const { return frames_.load(); }

    private:
        void write(std::span<const float> samples);

        int fd_ = -1;
        std::atomic<bool> stop_{false};
        std::atomic<std::uint64_t> frames_{0};
        std::thread thread_;
    };
    std::unique_ptr<Feeder> feedMicrophone(Feeder::Signal signal) const;

    // Reads what a pipe sink plays (float frames in the sink's format) on a thread of its own,
    // as the server writes it, until destroyed; each piece is stamped with the host time
    // (HostClock) it was read at.
    class SinkReader {
    public:
        SinkReader(const std::filesystem::path& fifo, int channels);
        ~SinkReader();
        SinkReader(const SinkReader&) = delete;
        SinkReader& operator=(const SinkReader&) = delete;
        std::size_t frames() const;
        // One channel's samples from frame `from` on.
        std::vector<float> channel(std::size_t index = 0, std::size_t from = 0) const;
        // When frame `frame` was read; no value before it came.
        std::optional<std::uint64_t> readAt(std::size_t frame) const;

    private:
        int fd_ = -1;
        const std::size_t channels_;
        std::atomic<bool> stop_{false};
        mutable std::mutex mutex_;
        std::vector<float> samples_;
        // (frames read before the piece, host time) of every piece.
        std::vector<std::pair<std::size_t, std::uint64_t>> pieces_;
        std::thread thread_;
    };
    // The reader of the pipe sink `name` (one of the options' sinks with `pipe` set).
    std::unique_ptr<SinkReader> readSink(const std::string& name) const;

private:
    // The children's environment.
    std::vector<std::string> environment() const;
    std::string startPulseAudio();
    std::string startPipeWire();
    // What PulseAudio's start script loads, as pactl commands for PipeWire.
    std::vector<std::vector<std::string>> setup() const;
    void writeScript() const;
    std::string keepPaced();
    void setEnvironment();
    void restoreEnvironment();

    Options options_;
    std::filesystem::path folder_;
    // The pulse server (pulseaudio, or pipewire-pulse).
    pid_t pid_ = -1;
    // PipeWire's processes behind it, last started first: wireplumber, pipewire, dbus-daemon.
    std::vector<pid_t> behind_;
    std::vector<pid_t> pacers_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

// For GoogleTest's messages about a parameterised test.
void PrintTo(SoundServer::Backend backend, std::ostream* out);

}  // namespace varn::testing
