/*
 * Starts a program as a child process with the given environment, its input read from a file and
 * both its outputs appended to a log. It returns the pid, which the caller must reap, or -1 when a
 * file cannot be opened or the fork fails. A program that cannot be executed still yields a pid,
 * and its child exits with 127.
 */
#include "varn/testing/ServiceSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace varn::testing {

pid_t spawnService(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                   char* const* environment, const std::filesystem::path& input) {
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which stay alive until the exec.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = (in >= 0 && log >= 0) ? ::fork() : -1;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no signal, so the changed parent pid
        // is the only sign of it.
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

}  // namespace varn::testing
