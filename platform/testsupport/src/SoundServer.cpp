#include "varn/testing/SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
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
#include <sstream>
#include <stdexcept>

#include "varn/platform/EnvironmentVariables.h"

namespace varn::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(10);
// What a pacer prints once its stream plays.
constexpr const char* kPacerReady = "Stream successfully created";
// The microphone is fed in pieces of this length.
constexpr int kFeedPiecesPerSecond = 100;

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

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `argv` with `environment`, its output appended to `logFile`; -1 when it cannot run.
// The child is killed when the thread that started it ends, so a test process that crashes or
// is killed leaves no server behind.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
            char* const* environment, const char* input = "/dev/null") {
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int in = ::open(input, O_RDONLY | O_CLOEXEC);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = (in >= 0 && log >= 0) ? ::fork() : -1;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execvpe(args[0], args.data(), environment);
        ::_exit(127);
    }
    if (in >= 0) ::close(in);
    if (log >= 0) ::close(log);
    return pid;
}

// Ends `pid` with `signal`, then SIGKILL after `seconds`, and reaps it.
void end(pid_t pid, int signal, double seconds) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(kPoll);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool answers(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

SoundServer::SoundServer() : SoundServer(Options{}) {}

SoundServer::SoundServer(Options options) : options_(std::move(options)), folder_(makeFolder()) {
    for (const char* sub : {"home", "config", "run"})
        std::filesystem::create_directory(folder_ / sub);
    ::chmod((folder_ / "run").c_str(), 0700);
    // No client of this process may start a server of its own or read the user's settings.
    writeText(folder_ / "client.conf", "autospawn = no\n");
    setEnvironment();
}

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
    savedEnvironment_.clear();
}

std::string SoundServer::address() const {
    return "unix:" + (folder_ / "native").string();
}

std::string SoundServer::log() const {
    return readText(folder_ / "server.log");
}

void SoundServer::writeScript() const {
    std::ostringstream script;
    for (const auto& sink : options_.sinks) {
        script << "load-module module-null-sink sink_name=" << sink.name << " rate=" << sink.rate
               << " channels=" << sink.channels << " format=float32le norewinds=1"
               << " sink_properties=device.description=" << sink.description << "\n";
        script << "suspend-sink " << sink.name << " 1\n";
    }
    if (!options_.microphone.empty()) {
        script << "load-module module-pipe-source source_name=" << options_.microphone
               << " file=" << (folder_ / "mic.fifo").string()
               << " format=float32le rate=" << options_.microphoneRate << " channels=1"
               << " source_properties=device.description=" << options_.microphoneDescription
               << "\n";
        script << "set-default-source " << options_.microphone << "\n";
    }
    if (!options_.sinks.empty()) script << "set-default-sink " << options_.sinks[0].name << "\n";
    // Last: once the socket answers, everything above is there.
    script << "load-module module-native-protocol-unix socket=" << (folder_ / "native").string()
           << "\n";
    writeText(folder_ / "server.pa", script.str());
}

std::string SoundServer::start() {
    if (running()) return {};
    writeScript();
    // A server that was killed leaves its FIFO behind, and the next one refuses to reuse it.
    std::error_code ignored;
    std::filesystem::remove(folder_ / "mic.fifo", ignored);
    const std::optional<std::string> path = environment::get("PATH");
    std::vector<std::string> variables{
        "HOME=" + (folder_ / "home").string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
        // No session bus: looking for one only slows the start down.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "no-bus").string(),
        "PATH=" + path.value_or("/usr/bin:/bin"),
    };
    std::vector<char*> environment;
    for (auto& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_ = spawn({"pulseaudio", "-n", "--file=" + (folder_ / "server.pa").string(),
                  "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                  "--realtime=no", "--high-priority=no", "--log-target=stderr"},
                 folder_ / "server.log", environment.data());
    if (pid_ <= 0) {
        pid_ = -1;
        return "pulseaudio could not be started (is it installed? scripts/setup.sh installs it)";
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(kStartSeconds);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "pulseaudio ended while starting:\n" + log();
        }
        if (answers(folder_ / "native")) return keepPaced();
        std::this_thread::sleep_for(kPoll);
    }
    stop(SIGKILL);
    return "pulseaudio did not answer in time:\n" + log();
}

std::string SoundServer::keepPaced() {
    // A null sink renders ahead in blocks of the latency its streams ask for, two seconds when
    // none asks, and a recording that asks for less waits for the block under way: a tap would
    // wait that long for its first fragment. So the sinks start suspended, silence is played
    // into each at a sound card's latency, and then they wake and render at that pace.
    const auto logFile = folder_ / "pacer.log";
    const std::size_t logged = readText(logFile).size();
    for (const auto& sink : options_.sinks) {
        const pid_t pid =
            spawn({"pacat", "--playback", "--verbose", "--raw", "--format=float32le",
                   "--channels=1", "--latency-msec=" + std::to_string(kPaceMilliseconds),
                   "--client-name=pacer", "--device=" + sink.name},
                  logFile, environment::Snapshot().entries(), "/dev/zero");
        if (pid > 0) pacers_.push_back(pid);
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(kStartSeconds);
    for (;;) {
        const std::string log = readText(logFile).substr(logged);
        std::size_t ready = 0;
        for (auto at = log.find(kPacerReady); at != std::string::npos;
             at = log.find(kPacerReady, at + 1))
            ++ready;
        if (ready >= options_.sinks.size()) break;
        if (Clock::now() >= deadline) return "the pacers did not start:\n" + log;
        std::this_thread::sleep_for(kPoll);
    }
    std::vector<pid_t> waking;
    for (const auto& sink : options_.sinks)
        waking.push_back(spawn({"pactl", "suspend-sink", sink.name, "0"}, logFile,
                               environment::Snapshot().entries()));
    std::string failure;
    for (const pid_t pid : waking) {
        int status = -1;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failure = "a sink did not wake:\n" + readText(logFile);
    }
    return failure;
}

void SoundServer::stop(int signal) {
    for (const pid_t pacer : pacers_)
        end(pacer, SIGTERM, kStopSeconds);
    pacers_.clear();
    end(pid_, signal, kStopSeconds);
    pid_ = -1;
}

ToolResult SoundServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runTool(argv);
}

std::unique_ptr<SoundServer::Player> SoundServer::play(const std::filesystem::path& wav,
                                                       const std::string& sink) const {
    const pid_t pid = spawn({"paplay", "--device=" + sink, wav.string()}, folder_ / "player.log",
                            environment::Snapshot().entries());
    if (pid <= 0) return nullptr;
    return std::make_unique<Player>(pid);
}

SoundServer::Player::~Player() {
    stop();
}

bool SoundServer::Player::finished() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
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

SoundServer::Feeder::Feeder(const std::filesystem::path& fifo, int rate, Signal signal) {
    // Read-write: the FIFO never lacks a reader, so a server that goes away costs no SIGPIPE;
    // what cannot be written then is dropped.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the microphone FIFO " + fifo.string() + ": " +
                                 std::strerror(errno));
    }
    thread_ = std::thread([this, rate, signal = std::move(signal)] {
        const int piece = rate / kFeedPiecesPerSecond;
        std::vector<float> samples(static_cast<std::size_t>(piece));
        auto next = Clock::now();
        std::uint64_t frame = 0;
        while (!stop_.load()) {
            for (auto& sample : samples)
                sample = signal(frame++);
            const auto written = ::write(fd_, samples.data(), samples.size() * sizeof(float));
            (void)written;
            frames_.store(frame);
            next += std::chrono::microseconds(1'000'000 / kFeedPiecesPerSecond);
            std::this_thread::sleep_until(next);
        }
    });
}

SoundServer::Feeder::~Feeder() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
}

}  // namespace varn::testing
