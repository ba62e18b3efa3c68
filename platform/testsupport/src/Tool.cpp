/*
 * Runs a program found through PATH, waits for it, and returns its exit code with stdout and
 * stderr merged in one string.
 */
#include "varn/testing/Tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "varn/platform/EnvironmentVariables.h"

namespace varn::testing {

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input) {
    ToolResult result;
    if (argv.empty()) return result;
    int pipeFds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // The input argument is the path of a file to read, not the text itself.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const environment::Snapshot variables;
    const int spawned =
        posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), variables.entries());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read would never see end of file.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    // Waiting follows draining, because a child blocked on a full pipe cannot exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace varn::testing
