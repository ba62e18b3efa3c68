/*
 * Runs a private PulseAudio or PipeWire server for tests, with its sinks, microphone, sockets and
 * logs in a temporary folder. The constructor points this process's PulseAudio clients there,
 * start() launches the chosen backend and waits until it answers, and stop() ends the processes in
 * order. Both backends take the same setup commands and listen on the same socket path, so tests
 * need not know which one runs. Players, feeders and sink readers work against the started server
 * and clean up after themselves.
 */
#include "varn/testing/SoundServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/HostClock.h"
#include "varn/testing/ServiceSpawn.h"

namespace varn::testing {

namespace {

using Clock = std::chrono::steady_clock;
// A compromise for the loops that have nothing to block on: short enough not to slow a test, long
// enough not to spin.
constexpr auto kPoll = std::chrono::milliseconds(10);
// What a pacer prints once its stream plays.
constexpr const char* kPacerReady = "Stream successfully created";
// The microphone is fed in pieces of this length.
constexpr int kFeedPiecesPerSecond = 100;
// How long the feeder waits for room in the microphone's FIFO before it drops a piece.
constexpr int kFeedWaitMilliseconds = 200;

// The longest socket path used here, such as /tmp/varn-sound-XXXXXX/run/pipewire-0, has 37
// characters, well within the 108 bytes Linux allows with the terminator.
std::filesystem::path makeFolder() {
    // Short: the socket's path must fit a sockaddr_un.
    std::string pattern = "/tmp/varn-sound-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make the sound server's folder");
    return pattern;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as empty, so logs can be asked for before their process has written any.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ends `pid` with `signal`, then SIGKILL after `seconds`, and reaps it.
void end(pid_t pid, int signal, double seconds) {
    // kill() gives 0 and -1 a wide meaning: the caller's own process group and every process it
    // may signal. The value -1 marks no process here, so it must stop at this line.
    if (pid <= 0) return;
    ::kill(pid, signal);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        // Done when the child is reaped now, or when waitpid fails because it was reaped before,
        // for instance by awaitStart().
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(kPoll);
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait comes to an end; it is repeated only when a
    // signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Connecting proves that a process listens. The file alone proves nothing, since a killed server
// leaves its socket behind and a connection to that is refused.
bool answers(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and one byte is held back, so the path stays terminated even if it
    // is cut.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Waits until `ready` holds, `pid` ends or the start time passes: empty, or what went wrong.
std::string awaitStart(const std::string& what, pid_t pid, const std::function<bool()>& ready,
                       const std::function<std::string()>& log) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(SoundServer::kStartSeconds);
    while (Clock::now() < deadline) {
        int status = 0;
        // Checked before the readiness test, so a process that died is reported with its log at
        // once and not after the full start time. This also reaps it.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return what + " ended while starting:\n" + log();
        if (ready()) return {};
        std::this_thread::sleep_for(kPoll);
    }
    return what + " did not answer in time:\n" + log();
}

// A session bus for WirePlumber and nobody else: anyone on it may own any name.
std::string busConfig(const std::filesystem::path& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

const char* SoundServer::name(Backend backend) {
    return backend == Backend::pipeWire ? "PipeWire" : "PulseAudio";
}

void PrintTo(SoundServer::Backend backend, std::ostream* out) {
    *out << SoundServer::name(backend);
}

SoundServer::SoundServer() : SoundServer(Options{}) {}

// Only prepares the folder and the environment; no server runs until start(). Clients of this
// process are redirected from here on, so before start() they find no server instead of the
// user's.
SoundServer::SoundServer(Options options) : options_(std::move(options)), folder_(makeFolder()) {
    // These become HOME and the XDG directories of the servers. The runtime directory must be open
    // to its owner alone, hence its mode.
    for (const char* sub : {"home", "config", "run", "state"})
        std::filesystem::create_directory(folder_ / sub);
    ::chmod((folder_ / "run").c_str(), 0700);
    // No client of this process may start a server of its own or read the user's settings.
    writeText(folder_ / "client.conf", "autospawn = no\n");
    setEnvironment();
}

// The processes go first, because their sockets, FIFOs and logs are in the folder that is removed
// last.
SoundServer::~SoundServer() {
    stop();
    restoreEnvironment();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void SoundServer::setEnvironment() {
    const std::vector<std::pair<std::string, std::string>> values{
        {"PULSE_SERVER", address()},
        {"PULSE_COOKIE", (folder_ / "config" / "pulse" / "cookie").string()},
        {"PULSE_CLIENTCONFIG", (folder_ / "client.conf").string()},
    };
    for (const auto& [name, value] : values) {
        // The old value is saved before it is overwritten; an empty optional records that the
        // variable was not set.
        savedEnvironment_.emplace_back(name, environment::get(name));
        environment::set(name, value);
    }
}

void SoundServer::restoreEnvironment() {
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) {
            environment::set(name, *value);
        } else {
            environment::unset(name);
        }
    }
    // Emptied so that a second call cannot put back values that are out of date.
    savedEnvironment_.clear();
}

// The server and the helpers behind it, without the pacers, which are clients.
std::vector<pid_t> SoundServer::processes() const {
    std::vector<pid_t> all;
    if (pid_ > 0) all.push_back(pid_);
    all.insert(all.end(), behind_.begin(), behind_.end());
    return all;
}

// The name native is shared with the script, the PipeWire configuration and the readiness checks;
// they must change together.
std::string SoundServer::address() const {
    return "unix:" + (folder_ / "native").string();
}

std::string SoundServer::log() const {
    std::string text = readText(folder_ / "server.log");
    for (const char* other : {"pipewire.log", "wireplumber.log", "bus.log"}) {
        if (std::filesystem::exists(folder_ / other))
            text += std::string("\n--- ") + other + "\n" + readText(folder_ / other);
    }
    return text;
}

// The complete environment of the servers. Apart from PATH nothing is passed on from this process,
// so the user's settings do not change how a server behaves.
std::vector<std::string> SoundServer::environment() const {
    const std::optional<std::string> path = environment::get("PATH");
    return {
        "HOME=" + (folder_ / "home").string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
        "XDG_STATE_HOME=" + (folder_ / "state").string(),
        // PulseAudio finds no session bus (looking for one only slows its start down); PipeWire's
        // WirePlumber has a private one.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "bus").string(),
        "PATH=" + path.value_or("/usr/bin:/bin"),
    };
}

// Builds the commands as lists of words that serve both backends: lines of PulseAudio's startup
// script, or arguments of pactl for PipeWire. The order matters, since a sink or source must be
// loaded before it can be suspended or made the default.
std::vector<std::vector<std::string>> SoundServer::setup() const {
    std::vector<std::vector<std::string>> commands;
    for (const auto& sink : options_.sinks) {
        std::vector<std::string> load{"load-module",
                                      sink.pipe ? "module-pipe-sink" : "module-null-sink",
                                      "sink_name=" + sink.name,
                                      "rate=" + std::to_string(sink.rate),
                                      "channels=" + std::to_string(sink.channels),
                                      "format=float32le",
                                      "sink_properties=device.description=" + sink.description};
        if (sink.pipe) {
            // Paced by the clock, not by how fast the test reads.
            load.push_back("file=" + (folder_ / (sink.name + ".fifo")).string());
            load.push_back("use_system_clock_for_timing=yes");
        } else {
            load.push_back("norewinds=1");
        }
        commands.push_back(std::move(load));
        // Loaded suspended, and left so until keepPaced() has a stream in place and wakes it.
        commands.push_back({"suspend-sink", sink.name, "1"});
    }
    if (!options_.microphone.empty()) {
        commands.push_back(
            {"load-module", "module-pipe-source", "source_name=" + options_.microphone,
             "file=" + (folder_ / "mic.fifo").string(), "format=float32le",
             "rate=" + std::to_string(options_.microphoneRate), "channels=1",
             "source_properties=device.description=" + options_.microphoneDescription});
        commands.push_back({"set-default-source", options_.microphone});
    }
    // The first sink listed becomes the default.
    if (!options_.sinks.empty()) commands.push_back({"set-default-sink", options_.sinks[0].name});
    return commands;
}

void SoundServer::writeScript() const {
    std::ostringstream script;
    for (const auto& command : setup()) {
        // Words are joined by single spaces without quotes, so a name or description that holds a
        // space would be read as two words.
        for (std::size_t k = 0; k < command.size(); ++k)
            script << (k > 0 ? " " : "") << command[k];
        script << "\n";
    }
    // Last: once the socket answers, everything above is there.
    script << "load-module module-native-protocol-unix socket=" << (folder_ / "native").string()
           << "\n";
    writeText(folder_ / "server.pa", script.str());
}

// Returns an empty string on success, otherwise what went wrong together with the logs. Calling it
// on a running server does nothing, and after stop() it can be called again.
std::string SoundServer::start() {
    if (running()) return {};
    // A server that was killed leaves its FIFO behind, and the next one refuses to reuse it.
    std::error_code ignored;
    std::filesystem::remove(folder_ / "mic.fifo", ignored);
    for (const auto& sink : options_.sinks)
        std::filesystem::remove(folder_ / (sink.name + ".fifo"), ignored);
    std::string failure =
        options_.backend == Backend::pipeWire ? startPipeWire() : startPulseAudio();
    // The pacers are clients, so they can only be started once the server answers.
    if (failure.empty()) failure = keepPaced();
    // A partial start may have left helpers or pacers running; they are ended here so that a later
    // start() begins from nothing.
    if (!failure.empty()) stop(SIGKILL);
    return failure;
}

std::string SoundServer::startPulseAudio() {
    writeScript();
    // The pointers in env lead into these strings, so both must live until the process has been
    // spawned.
    auto variables = environment();
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    // Kept in the foreground, because pid_ must be the server itself for waiting and signalling to
    // work. It ignores the default script, does not exit when idle, and logs to stderr, which goes
    // to server.log.
    pid_ = spawnService(
        {"pulseaudio", "-n", "--file=" + (folder_ / "server.pa").string(), "--daemonize=no",
         "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--realtime=no",
         "--high-priority=no", "--log-target=stderr"},
        folder_ / "server.log", env.data());
    if (pid_ <= 0) {
        // Back to the one value that means no server.
        pid_ = -1;
        return "pulseaudio could not be started (is it installed? scripts/setup.sh installs it)";
    }
    return awaitStart(
        "pulseaudio", pid_, [this] { return answers(folder_ / "native"); },
        [this] { return log(); });
}

// Starts four processes, each needing the one before: the bus, pipewire, the session manager
// wireplumber, and the PulseAudio front end. Sinks and microphone are then made through pactl, one
// command at a time, because no startup script is used here as it is for PulseAudio.
std::string SoundServer::startPipeWire() {
    writeText(folder_ / "bus.conf", busConfig(folder_ / "bus"));
    // The pulse server listens where PulseAudio's would, and nowhere else.
    const auto drop = folder_ / "config" / "pipewire" / "pipewire-pulse.conf.d";
    std::filesystem::create_directories(drop);
    writeText(drop / "10-varn.conf", "pulse.properties = {\n    server.address = [ \"unix:" +
                                         (folder_ / "native").string() + "\" ]\n}\n");
    // The graph runs at the rate of the sinks asked for, as a sound card would, instead of
    // resampling everything to 48 kHz.
    const auto graph = folder_ / "config" / "pipewire" / "pipewire.conf.d";
    std::filesystem::create_directories(graph);
    std::string rates;
    // Sinks at 44100 and 16000 Hz give the list [ 44100 16000 48000 ].
    for (const auto& sink : options_.sinks)
        rates += " " + std::to_string(sink.rate);
    writeText(
        graph / "10-varn.conf",
        "context.properties = {\n    default.clock.allowed-rates = [" + rates + " 48000 ]\n}\n");
    std::error_code ignored;
    // A socket file from an earlier run would be in the way when the new server binds to the same
    // path.
    for (const char* stale : {"bus", "native"})
        std::filesystem::remove(folder_ / stale, ignored);
    // Shared by the spawns below, so the strings must stay alive and unchanged until the last of
    // them.
    auto variables = environment();
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    const auto logOf = [this] { return log(); };
    const auto begin = [&](const std::vector<std::string>& argv, const char* logName,
                           const std::function<bool()>& ready) -> std::string {
        const pid_t pid = spawnService(argv, folder_ / logName, env.data());
        if (pid <= 0)
            return argv[0] +
                   " could not be started (is it installed? scripts/setup.sh installs it)";
        // Added before the wait, so a helper that fails to become ready is still ended by stop().
        // Adding at the front keeps the list in reverse order of starting: wireplumber, pipewire,
        // bus.
        behind_.insert(behind_.begin(), pid);
        return awaitStart(argv[0], pid, ready, logOf);
    };
    std::string failure = begin({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(),
                                 "--nofork", "--nopidfile"},
                                "bus.log", [this] { return answers(folder_ / "bus"); });
    if (failure.empty()) {
        failure = begin({"pipewire"}, "pipewire.log",
                        [this] { return answers(folder_ / "run" / "pipewire-0"); });
    }
    // There is no socket to ask, so this only shows that the process did not end at once. Whether
    // it does its work is seen at the end, when the defaults settle.
    if (failure.empty()) failure = begin({"wireplumber"}, "wireplumber.log", [] { return true; });
    if (!failure.empty()) return failure;
    pid_ = spawnService({"pipewire-pulse"}, folder_ / "server.log", env.data());
    if (pid_ <= 0) {
        pid_ = -1;
        return "pipewire-pulse could not be started (is it installed? scripts/setup.sh installs "
               "it)";
    }
    failure = awaitStart(
        "pipewire-pulse", pid_, [this] { return answers(folder_ / "native"); }, logOf);
    if (!failure.empty()) return failure;
    // Only the sinks asked for: the pulse server's stand-in output would take over when one of
    // them goes.
    (void)pactl({"unload-module", "module-always-sink"});
    for (const auto& command : setup()) {
        const auto done = pactl(command);
        if (done.status != 0) return "pactl " + command[0] + " failed: " + done.output + log();
    }
    // The session manager makes the defaults asked for the defaults a moment later.
    const auto settled = [this] {
        const auto info = pactl({"info"}).output;
        // The newline is part of the match, so a sink named out is not taken for out2. With no
        // sinks or no microphone asked for, that half counts as settled.
        return (options_.sinks.empty() ||
                info.find("Default Sink: " + options_.sinks[0].name + "\n") != std::string::npos) &&
               (options_.microphone.empty() ||
                info.find("Default Source: " + options_.microphone + "\n") != std::string::npos);
    };
    // The front of the list is wireplumber, the last helper started, so its early end is noticed
    // during this wait.
    return awaitStart("wireplumber", behind_.front(), settled, logOf);
}

// Returns an empty string on success. Sinks are woken only after a pacer is connected to each, and
// the pacers then run until stop().
std::string SoundServer::keepPaced() {
    // A null sink renders ahead in blocks of the latency its streams ask for, two seconds when
    // none asks, and a recording that asks for less waits for the block under way: a tap would
    // wait that long for its first fragment. So the sinks start suspended, silence is played
    // into each at a sound card's latency, and then they wake and render at that pace.
    const auto logFile = folder_ / "pacer.log";
    // The log is appended to across starts, so the ready lines of earlier pacers lie before this
    // offset and must not be counted again.
    const std::size_t logged = readText(logFile).size();
    for (const auto& sink : options_.sinks) {
        // Reads /dev/zero as its input, which is endless silence in float samples, so the stream
        // does not run out.
        const pid_t pid =
            spawnService({"pacat", "--playback", "--verbose", "--raw", "--format=float32le",
                          "--channels=1", "--latency-msec=" + std::to_string(kPaceMilliseconds),
                          "--client-name=pacer", "--device=" + sink.name},
                         logFile, environment::Snapshot().entries(), "/dev/zero");
        // A pacer that did not start is not reported here; the count below then stays short and
        // the wait ends with the log.
        if (pid > 0) pacers_.push_back(pid);
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(kStartSeconds);
    for (;;) {
        const std::string log = readText(logFile).substr(logged);
        std::size_t ready = 0;
        for (auto at = log.find(kPacerReady); at != std::string::npos;
             at = log.find(kPacerReady, at + 1))
            ++ready;
        // One ready line is expected per sink. With no sinks this holds at once.
        if (ready >= options_.sinks.size()) break;
        if (Clock::now() >= deadline) return "the pacers did not start:\n" + log;
        std::this_thread::sleep_for(kPoll);
    }
    std::vector<pid_t> waking;
    // Started together and waited for afterwards, so several sinks wake in the time of the
    // slowest.
    for (const auto& sink : options_.sinks)
        waking.push_back(spawnService({"pactl", "suspend-sink", sink.name, "0"}, logFile,
                                      environment::Snapshot().entries()));
    std::string failure;
    for (const pid_t pid : waking) {
        int status = -1;
        // The pid test matters: waitpid with -1 would reap any child, a pacer or the server among
        // them.
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Only noted, not returned, so that the remaining pactl processes are still reaped.
        if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failure = "a sink did not wake:\n" + readText(logFile);
    }
    return failure;
}

// Ends clients before the server and the server before the helpers it needs. The signal applies to
// the main server alone, so a test can simulate a crash; pacers and helpers get SIGTERM. Each is
// given kStopSeconds before SIGKILL. The lists are cleared and pid_ reset, so a repeated call does
// nothing.
void SoundServer::stop(int signal) {
    for (const pid_t pacer : pacers_)
        end(pacer, SIGTERM, kStopSeconds);
    pacers_.clear();
    end(pid_, signal, kStopSeconds);
    pid_ = -1;
    for (const pid_t pid : behind_)
        end(pid, SIGTERM, kStopSeconds);
    behind_.clear();
}

ToolResult SoundServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // No server is named in the arguments; which one is reached depends on the PULSE_SERVER set by
    // the constructor.
    return runTool(argv);
}

// Returns while the file is still playing, or nullptr if no process could be made. An error of
// paplay itself, such as an unknown sink, shows only in player.log and in the player finishing
// early.
std::unique_ptr<SoundServer::Player> SoundServer::play(
    const std::filesystem::path& wav, const std::string& sink,
    const std::vector<std::string>& properties) const {
    std::vector<std::string> argv{"paplay", "--device=" + sink};
    for (const auto& property : properties)
        argv.push_back("--property=" + property);
    argv.push_back(wav.string());
    const pid_t pid = spawnService(argv, folder_ / "player.log", environment::Snapshot().entries());
    if (pid <= 0) return nullptr;
    return std::make_unique<Player>(pid);
}

std::unique_ptr<SoundServer::Player> SoundServer::record(
    const std::string& source, const std::vector<std::string>& properties) const {
    std::vector<std::string> argv{"parec"};
    // Without a device, parec records from the server's default source.
    if (!source.empty()) argv.push_back("--device=" + source);
    for (const auto& property : properties)
        argv.push_back("--property=" + property);
    // The samples are discarded; what matters is that a recording stream exists while the returned
    // object lives.
    argv.push_back("/dev/null");
    const pid_t pid =
        spawnService(argv, folder_ / "recorder.log", environment::Snapshot().entries());
    if (pid <= 0) return nullptr;
    return std::make_unique<Player>(pid);
}

// Plays without being connected to any sink: the session manager is told to leave the node alone.
// Its node name is what route() needs to link it later.
std::unique_ptr<SoundServer::Player> SoundServer::playUnrouted(const std::filesystem::path& wav,
                                                               const std::string& name) const {
    const pid_t pid = spawnService({"paplay", "--property=node.autoconnect=false",
                                    "--property=node.name=" + name, wav.string()},
                                   folder_ / "player.log", environment::Snapshot().entries());
    if (pid <= 0) return nullptr;
    return std::make_unique<Player>(pid);
}

// Links a mono stream to both channels of a stereo sink: for tone and out, tone:output_MONO goes
// to out:playback_FL and out:playback_FR. Returns false for PulseAudio, which has no such links,
// and also when either link fails.
bool SoundServer::route(const std::string& name, const std::string& sink) const {
    if (options_.backend != Backend::pipeWire) return false;
    bool linked = true;
    for (const char* channel : {"FL", "FR"}) {
        // pw-link speaks to PipeWire itself, whose socket is in the server's runtime folder.
        const auto done =
            runTool({"env", "PIPEWIRE_RUNTIME_DIR=" + (folder_ / "run").string(), "pw-link",
                     name + ":output_MONO", sink + ":playback_" + channel});
        linked = done.status == 0 && linked;
    }
    return linked;
}

SoundServer::Player::~Player() {
    stop();
}

bool SoundServer::Player::finished() {
    if (pid_ <= 0) return true;
    int status = 0;
    // Does not block: waitpid returns 0 while the child still runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // Once reaped, the pid may be given to another process, so it is forgotten and a later stop()
    // cannot signal a stranger.
    pid_ = -1;
    return true;
}

void SoundServer::Player::stop() {
    end(pid_, SIGTERM, kStopSeconds);
    pid_ = -1;
}

std::unique_ptr<SoundServer::Feeder> SoundServer::feedMicrophone(Feeder::Signal signal) const {
    return std::make_unique<Feeder>(folder_ / "mic.fifo", options_.microphoneRate,
                                    std::move(signal));
}

// Opens the microphone's FIFO without creating it, so the server must have loaded the source
// first. The signal function is called on the feeder's thread, once per frame with a rising frame
// number, and must stay callable until the destructor returns.
SoundServer::Feeder::Feeder(const std::filesystem::path& fifo, int rate, Signal signal) {
    // Read-write: the FIFO never lacks a reader, so a server that goes away costs no SIGPIPE;
    // what cannot be written then is dropped.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the microphone FIFO " + fifo.string() + ": " +
                                 std::strerror(errno));
    }
    thread_ = std::thread([this, rate, signal = std::move(signal)] {
        // At 48000 Hz a piece has 480 samples, which is 10 ms.
        const int piece = rate / kFeedPiecesPerSecond;
        std::vector<float> samples(static_cast<std::size_t>(piece));
        auto next = Clock::now();
        std::uint64_t frame = 0;
        while (!stop_.load()) {
            for (auto& sample : samples)
                sample = signal(frame++);
            write(samples);
            // Counts frames produced, including those of a piece that was dropped.
            frames_.store(frame);
            // The next time is derived from the previous one and not from now, so the time spent
            // computing and writing does not add up to a drift.
            next += std::chrono::microseconds(1'000'000 / kFeedPiecesPerSecond);
            std::this_thread::sleep_until(next);
        }
    });
}

void SoundServer::Feeder::write(std::span<const float> samples) {
    // Whole: PipeWire's pipe source takes the FIFO's frames at its graph's pace only, so a
    // FIFO that filled while nothing recorded stays full, and a piece dropped there would be a
    // jump in the signal. A server that takes nothing for a while (gone) loses the rest.
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size_bytes();
    while (left > 0 && !stop_.load()) {
        const auto written = ::write(fd_, bytes, left);
        if (written > 0) {
            // A non-blocking write may take only part of the piece; the rest follows from where it
            // stopped.
            bytes += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd room{fd_, POLLOUT, 0};
        // A result of 0 means no room appeared within the 200 ms, and the rest of the piece is
        // given up. Otherwise the loop writes again, after checking stop_, so destruction is not
        // held up for long.
        if (::poll(&room, 1, kFeedWaitMilliseconds) == 0) return;
    }
}

SoundServer::Feeder::~Feeder() {
    stop_.store(true);
    // Joined before the descriptor is closed, so the thread cannot write to a number that has been
    // reused.
    thread_.join();
    ::close(fd_);
}

}  // namespace varn::testing

namespace varn::testing {

// Works for sinks configured with pipe only, as null sinks have no FIFO; any other name throws.
// The sink must be loaded, since the reader does not create the FIFO.
std::unique_ptr<SoundServer::SinkReader> SoundServer::readSink(const std::string& name) const {
    const auto sink = std::find_if(options_.sinks.begin(), options_.sinks.end(),
                                   [&name](const Sink& s) { return s.name == name && s.pipe; });
    if (sink == options_.sinks.end()) throw std::runtime_error("no pipe sink " + name);
    return std::make_unique<SinkReader>(folder_ / (name + ".fifo"), sink->channels);
}

// Reads in the background from construction on and keeps all samples in memory. The channel count
// is at least 1, so dividing by it is valid. The pipe size requested below is 1048576 bytes;
// stereo floats at 48 kHz take 384000 bytes a second, so it holds about 2.7 seconds.
SoundServer::SinkReader::SinkReader(const std::filesystem::path& fifo, int channels)
    : channels_(static_cast<std::size_t>(std::max(1, channels))) {
    // Opening a FIFO for reading without blocking succeeds even when no writer has it open yet.
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the sink's FIFO " + fifo.string() + ": " +
                                 std::strerror(errno));
    }
    // Room for a second and more, so the server never drops what a busy test reads late.
    (void)::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    thread_ = std::thread([this] {
        std::vector<float> piece(4096 * channels_);
        while (!stop_.load()) {
            pollfd ready{fd_, POLLIN, 0};
            // The 10 ms limit lets the loop notice stop_ when no data arrives.
            if (::poll(&ready, 1, 10) <= 0) continue;
            const auto got = ::read(fd_, piece.data(), piece.size() * sizeof(float));
            if (got <= 0) {
                // No writer yet (or no more): wait for one.
                std::this_thread::sleep_for(kPoll);
                continue;
            }
            // Taken right after the read and before the lock, so waiting for a busy reader does
            // not shift the time.
            const std::uint64_t now = HostClock::now();
            std::lock_guard guard(mutex_);
            // Must come before the insert: the size at this point is the number of the piece's
            // first frame. The entries are thus in ascending order, which readAt() relies on.
            pieces_.emplace_back(samples_.size() / channels_, now);
            samples_.insert(samples_.end(), piece.begin(),
                            piece.begin() + got / static_cast<ssize_t>(sizeof(float)));
        }
    });
}

SoundServer::SinkReader::~SinkReader() {
    stop_.store(true);
    // The thread must be gone before the descriptor it polls is closed.
    thread_.join();
    ::close(fd_);
}

std::size_t SoundServer::SinkReader::frames() const {
    std::lock_guard guard(mutex_);
    return samples_.size() / channels_;
}

std::vector<float> SoundServer::SinkReader::channel(std::size_t index, std::size_t from) const {
    std::lock_guard guard(mutex_);
    std::vector<float> out;
    // Samples are interleaved, so one channel is every channels_-th value. In stereo, index 1 from
    // frame 3 starts at sample 7 and goes on with 9 and 11. A start past the end gives an empty
    // result.
    for (std::size_t i = from * channels_ + index; i < samples_.size(); i += channels_)
        out.push_back(samples_[i]);
    return out;
}

// Tells when the piece that holds the frame was read, so frames of one piece share a time. A frame
// not read yet gives nullopt.
std::optional<std::uint64_t> SoundServer::SinkReader::readAt(std::size_t frame) const {
    std::lock_guard guard(mutex_);
    if (frame >= samples_.size() / channels_) return std::nullopt;
    // Finds the first piece that starts after the frame; the one before it holds the frame. With
    // pieces at 0, 480 and 960, frame 500 finds 960 and steps back to 480. The first piece starts
    // at 0, so there is one to step back to.
    const auto after =
        std::upper_bound(pieces_.begin(), pieces_.end(), frame,
                         [](std::size_t value, const auto& piece) { return value < piece.first; });
    return std::prev(after)->second;
}

}  // namespace varn::testing
