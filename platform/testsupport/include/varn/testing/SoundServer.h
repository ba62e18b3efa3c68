// Test support: a private sound server (`pulseaudio -n`) for tests that need real audio, with
// null sinks (outputs whose monitors record what is played into them; they never rewind what
// they rendered ahead, which a monitor could not take back, so it records exactly what was
// played) and a microphone fed through a FIFO, under a temporary folder of its own, so parallel
// test processes never share one. Each sink plays a silent stream of a pacer process (a `pacat`),
// so it renders at a sound card's pace; those streams are playback streams like any other. While it
// lives, PULSE_SERVER, PULSE_COOKIE and PULSE_CLIENTCONFIG point this process (and the tools it
// starts) at it and nowhere else; no real sound card is used. Stopped by its pid (SIGTERM, then
// SIGKILL) and reaped; killed by the kernel too when the thread that started it ends, so a test
// that crashes leaves no server behind.
//
// Not thread-safe: one test drives it, from a thread that outlives what it starts. Players and
// feeders it makes are stopped by their own destructors.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "varn/testing/Tool.h"

namespace varn::testing {

class SoundServer {
public:
    struct Sink {
        std::string name;
        std::string description;
        int rate = 48000;
        int channels = 2;
    };
    struct Options {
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

    // Starts the server (again, after stop(), on the same folder) and waits until it answers.
    // An empty text on success, else what went wrong with the server's log.
    std::string start();
    // Stops it by its pid with `signal` first (SIGKILL: as a crash), then reaps it.
    void stop(int signal = 15);
    bool running() const { return pid_ > 0; }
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

    // Writes the samples `signal` gives (mono float at the microphone's rate, from frame 0 on)
    // into the microphone at real-time pace on a thread of its own, until destroyed.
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
        int fd_ = -1;
        std::atomic<bool> stop_{false};
        std::atomic<std::uint64_t> frames_{0};
        std::thread thread_;
    };
    std::unique_ptr<Feeder> feedMicrophone(Feeder::Signal signal) const;

private:
    void writeScript() const;
    std::string keepPaced();
    void setEnvironment();
    void restoreEnvironment();

    Options options_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::vector<pid_t> pacers_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

}  // namespace varn::testing
