#include "varn/agent/ClipFrameProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
// glibc 2.36 declares pidfd_open without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "varn/clips/ClipJSONCoder.h"
#include "varn/platform/Env.h"
#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"

namespace varn {

namespace {

using Failure = ClipFrameMaker::Failure;
using Frame = ClipFrameMaker::Frame;

constexpr std::string_view kMade = "made";
constexpr std::string_view kNoFrame = "no_frame";
constexpr std::string_view kNotEncoded = "not_encoded";
constexpr std::size_t kArgumentCount = 4;
// The lowest descriptor the files handed to the child are moved to before the spawn, so that
// putting one at its place in the child never overwrites the other.
constexpr int kFirstFreeDescriptor = ClipFrameProcess::kManifestDescriptor + 1;
constexpr std::string_view kPNGSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kJPEGSignature{"\xff\xd8\xff", 3};
// Between two looks at whether the child has exited, where the kernel gives no descriptor
// that tells.
constexpr std::chrono::milliseconds kExitCheckInterval{10};
// Sanitizer settings reach a child of an instrumented build; nothing else of the environment
// is handed on.
constexpr std::array<std::string_view, 3> kPassedVariables{"ASAN_OPTIONS", "UBSAN_OPTIONS",
                                                           "LSAN_OPTIONS"};

std::string number(double value) {
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc{} ? std::string(buffer.data(), end) : std::string("nan");
}

template <typename T>
std::optional<T> parsed(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The started child, leader of a process group of its own, so that whatever it starts in turn
// ends with it: a grandchild that keeps the output or standard error open would otherwise hold
// the call until the time-out, and outlive it. The group is killed before the child is reaped,
// because only the unreaped leader keeps the group's id from being given to another process;
// and it is killed at the latest when this object goes.
class ChildGroup {
public:
    enum class State { running, succeeded, failed };

    explicit ChildGroup(pid_t pid) : pid_(pid), exit_(::pidfd_open(pid, 0)) {}
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;
    ~ChildGroup() {
        if (done_) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // Readable once the child has exited; none where the kernel gives no such descriptor, and
    // the caller then looks again every kExitCheckInterval.
    std::optional<int> exitDescriptor() const {
        if (done_ || !exit_) return std::nullopt;
        return exit_.get();
    }

    // Whether the child still runs. Once it has ended, the rest of its group is killed and the
    // child reaped; succeeded means it exited with status 0.
    State state() {
        if (done_) return state_;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            if (errno == EINTR) return State::running;
            // Not our child any more (reaped behind our back): its group id may be another's
            // now, so nothing is signalled.
            return finished(State::failed);
        }
        if (info.si_pid != pid_) return State::running;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        pid_t reaped = -1;
        do {
            reaped = ::waitpid(pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        const bool success = reaped == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return finished(success ? State::succeeded : State::failed);
    }

private:
    State finished(State state) {
        done_ = true;
        state_ = state;
        exit_ = files::UniqueFd();
        return state;
    }

    pid_t pid_;
    files::UniqueFd exit_;
    bool done_ = false;
    State state_ = State::running;
};

// posix_spawn's file actions and attributes, released whatever happens.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};
struct SpawnAttributes {
    posix_spawnattr_t attributes{};
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::vector<std::string> childEnvironment() {
    std::vector<std::string> environment{"LC_ALL=C"};
    for (const std::string_view name : kPassedVariables) {
        if (const auto value = environment::get(std::string(name)))
            environment.push_back(std::string(name) + "=" + *value);
    }
    return environment;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ClipFrameProcess::ClipFrameProcess(std::filesystem::path executable,
                                   std::chrono::milliseconds timeout, const Env& env)
    : executable_(std::move(executable)), timeout_(timeout), env_(&env) {}

std::filesystem::path ClipFrameProcess::sibling() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute()) return {};
    return self.parent_path() / kExecutableName;
}

std::vector<std::string> ClipFrameProcess::arguments(const ClipFrameMaker::Order& order) {
    return {number(order.time), std::string(rawValue(order.style)), std::to_string(order.maxWidth),
            std::string(rawValue(order.format))};
}

std::optional<ClipFrameMaker::Order> ClipFrameProcess::request(
    const std::vector<std::string_view>& arguments) {
    if (arguments.size() != kArgumentCount) return std::nullopt;
    const auto time = parsed<double>(arguments[0]);
    const auto style = fromRawValue<ClipStudioStyle>(arguments[1]);
    const auto maxWidth = parsed<int>(arguments[2]);
    const auto format = fromRawValue<ClipFrameMaker::Format>(arguments[3]);
    if (!time || !std::isfinite(*time) || !style || !maxWidth || *maxWidth < 1 || !format)
        return std::nullopt;
    return ClipFrameMaker::Order{
        .time = *time, .style = *style, .maxWidth = *maxWidth, .format = *format};
}

std::string ClipFrameProcess::output(const ClipFrameMaker::Result& result) {
    if (!result) {
        const Json header{
            {"status", result.error() == Failure::notEncoded ? kNotEncoded : kNoFrame}};
        return header.dump() + "\n";
    }
    const Frame& frame = *result;
    const Json header{{"status", kMade},
                      {"width", frame.width},
                      {"height", frame.height},
                      {"bytes", frame.data.size()}};
    std::string out = header.dump() + "\n";
    out.append(frame.data.begin(), frame.data.end());
    return out;
}

ClipFrameMaker::Result ClipFrameProcess::result(std::string_view output,
                                                const ClipFrameMaker::Order& order) {
    const std::size_t lineEnd = output.substr(0, kMaxHeaderBytes).find('\n');
    if (lineEnd == std::string_view::npos) return Unexpected(Failure::noFrame);
    const Json header = Json::parse(output.substr(0, lineEnd), nullptr, false);
    const std::string_view body = output.substr(lineEnd + 1);
    if (!header.is_object() || !header.contains("status") || !header["status"].is_string())
        return Unexpected(Failure::noFrame);
    const std::string& status = header["status"].get_ref<const std::string&>();
    if (status == kNoFrame || status == kNotEncoded) {
        if (header.size() != 1 || !body.empty()) return Unexpected(Failure::noFrame);
        return Unexpected(status == kNoFrame ? Failure::noFrame : Failure::notEncoded);
    }
    if (status != kMade || header.size() != 4) return Unexpected(Failure::noFrame);
    const auto integer = [&header](const char* key, std::int64_t low,
                                   std::int64_t high) -> std::optional<std::int64_t> {
        const auto found = header.find(key);
        if (found == header.end() || !found->is_number_integer()) return std::nullopt;
        const auto value = found->get<std::int64_t>();
        if (value < low || value > high) return std::nullopt;
        return value;
    };
    const auto width = integer("width", 1, order.maxWidth);
    const auto height = integer("height", 1, kMaxSide);
    const auto bytes = integer("bytes", 1, static_cast<std::int64_t>(kMaxImageBytes));
    if (!width || !height || !bytes || static_cast<std::size_t>(*bytes) != body.size())
        return Unexpected(Failure::noFrame);
    const std::string_view signature =
        order.format == ClipFrameMaker::Format::png ? kPNGSignature : kJPEGSignature;
    if (!body.starts_with(signature)) return Unexpected(Failure::noFrame);
    return Frame{.data = Bytes(body.begin(), body.end()),
                 .width = static_cast<int>(*width),
                 .height = static_cast<int>(*height)};
}

bool ClipFrameProcess::available() const {
    if (executable_.empty() || !executable_.is_absolute()) return false;
    struct stat st {};
    return ::stat(executable_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, executable_.c_str(), X_OK, AT_EACCESS) == 0;
}

ClipFrameMaker::Result ClipFrameProcess::operator()(const ClipManifest& manifest,
                                                    const ClipFrameMaker::Order& order,
                                                    int video) const {
    // Told apart from a failed child: no other clip or instant would do better.
    if (!available()) return Unexpected(Failure::unavailable);
    try {
        return run(manifest, order, video);
    } catch (const std::exception&) {
        return Unexpected(Failure::noFrame);
    }
}

ClipFrameMaker::Result ClipFrameProcess::run(const ClipManifest& manifest,
                                             const ClipFrameMaker::Order& order, int video) const {
    if (executable_.empty() || !executable_.is_absolute() || video < 0)
        return Unexpected(Failure::noFrame);
    // Both files above the places they take in the child (closed on exec here).
    const files::UniqueFd videoFile(::fcntl(video, F_DUPFD_CLOEXEC, kFirstFreeDescriptor));
    const files::UniqueFd manifestFile(::fcntl(
        files::sealedMemoryFile("manifest.json", ClipJSONCoder::encode(manifest.toJson())).get(),
        F_DUPFD_CLOEXEC, kFirstFreeDescriptor));
    if (!videoFile || !manifestFile) return Unexpected(Failure::noFrame);
    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) return Unexpected(Failure::noFrame);
    files::UniqueFd reading(pipe[0]);
    files::UniqueFd writing(pipe[1]);

    SpawnActions actions;
    // The server's standard input carries the protocol: the child never sees it.
    if (posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                         0) != 0 ||
        posix_spawn_file_actions_adddup2(&actions.actions, writing.get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&actions.actions, videoFile.get(), kVideoDescriptor) !=
            0 ||
        posix_spawn_file_actions_adddup2(&actions.actions, manifestFile.get(),
                                         kManifestDescriptor) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&actions.actions, kFirstFreeDescriptor) != 0)
        return Unexpected(Failure::noFrame);
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (posix_spawnattr_setsigmask(&attributes.attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&attributes.attributes, &defaults) != 0 ||
        posix_spawnattr_setpgroup(&attributes.attributes, 0) != 0 ||
        posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETPGROUP) != 0)
        return Unexpected(Failure::noFrame);

    std::vector<std::string> argumentTexts{executable_.string()};
    for (std::string& argument : arguments(order))
        argumentTexts.push_back(std::move(argument));
    std::vector<std::string> environment = childEnvironment();
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environment);

    const MonotonicClock& clock = env_->monotonicClock();
    const double deadlineMs = clock.nowMs() + static_cast<double>(timeout_.count());
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable_.c_str(), &actions.actions, &attributes.attributes,
                      argv.data(), envp.data()) != 0)
        return Unexpected(Failure::noFrame);
    ChildGroup child(pid);
    writing = files::UniqueFd();  // only the child's group writes now

    // Reads until the output ends and the child has exited. A child that fails ends the call
    // at once, whatever its group still holds open; after a child that succeeded, the rest of
    // its group is killed, so the output ends with what the child wrote.
    std::string output;
    constexpr std::size_t kLimit = kMaxHeaderBytes + kMaxImageBytes;
    std::array<char, 65536> buffer{};
    bool open = true;
    ChildGroup::State state = ChildGroup::State::running;
    while (open || state == ChildGroup::State::running) {
        auto left =
            std::chrono::milliseconds(static_cast<std::int64_t>(deadlineMs - clock.nowMs()));
        if (left.count() <= 0) return Unexpected(Failure::noFrame);
        std::array<pollfd, 2> watched{};
        nfds_t count = 0;
        if (open) watched[count++] = {.fd = reading.get(), .events = POLLIN, .revents = 0};
        if (state == ChildGroup::State::running) {
            if (const auto exit = child.exitDescriptor()) {
                watched[count++] = {.fd = *exit, .events = POLLIN, .revents = 0};
            } else {
                left = std::min(left, kExitCheckInterval);
            }
        }
        if (::poll(watched.data(), count, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return Unexpected(Failure::noFrame);
        if (state == ChildGroup::State::running) {
            state = child.state();
            if (state == ChildGroup::State::failed) return Unexpected(Failure::noFrame);
        }
        if (!open || watched[0].revents == 0) continue;
        const ssize_t got = ::read(reading.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Unexpected(Failure::noFrame);
        }
        if (got == 0) {
            open = false;
            continue;
        }
        if (output.size() + static_cast<std::size_t>(got) > kLimit)
            return Unexpected(Failure::noFrame);
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return result(output, order);
}

}  // namespace varn
