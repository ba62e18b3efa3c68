// A child process the whole-process benchmarks talk to over pipes: one request line written,
// one reply line read back. Standard error goes to /dev/null (ready lines and logs are not what
// is measured). The destructor closes the child's input and waits for it to end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/EnvironmentVariables.h"

namespace varn::bench {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) {
        // Close-on-exec, so that a second child started meanwhile does not inherit this one's
        // pipe ends: a server whose input another process still holds open never sees its end.
        // The child's own ends survive as its standard input and output (dup2 clears the flag).
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const environment::Snapshot variables;
        const int spawned =
            ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), variables.entries());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        write_ = in[1];
        read_ = out[0];
        if (spawned != 0) {
            ::close(write_);
            ::close(read_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~ChildProcess() {
        ::close(write_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(read_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Sends one line and waits for one reply line. The reply (without its line feed) stays
    // valid until the next call; nothing is copied, so the measured round trip stays the
    // child's.
    std::string_view roundTrip(std::string_view line) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(write_, line.data() + done, line.size() - done);
            if (n <= 0) throw std::runtime_error("write");
            done += static_cast<std::size_t>(n);
        }
        for (std::size_t searched = 0;;) {
            const std::size_t feed = buffer_.find('\n', searched);
            if (feed != std::string::npos) {
                consumed_ = feed + 1;
                return std::string_view(buffer_).substr(0, feed);
            }
            searched = buffer_.size();
            char chunk[65536];
            const ssize_t n = ::read(read_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the process ended");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int write_ = -1;
    int read_ = -1;
    std::string buffer_;
    std::size_t consumed_ = 0;
};

// The benchmark's own executable.
inline std::filesystem::path selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// The varn-mcp under test: $VARN_MCP, or the one built beside the benchmarks.
inline std::string serverPath() {
    if (const auto path = environment::nonEmpty("VARN_MCP")) return *path;
    return (selfPath().parent_path().parent_path() / "cli" / "varn-mcp").string();
}

}  // namespace varn::bench
