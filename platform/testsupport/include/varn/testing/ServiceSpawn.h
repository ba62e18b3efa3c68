// Test support: starts a helper daemon or tool (a sound server, a bus, a keyring, a player)
// without a shell, its output appended to a log file. The child is killed when the thread that
// started it ends, so a test process that crashes or is killed leaves nothing running; stopping
// it by pid stays with the caller. Thread-safe (fork and exec only).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace varn::testing {

// Starts `argv` (argv[0] looked up on PATH) with `environment` (a null-ended list), standard
// input the file `input`, standard output and error appended to `logFile`; its pid, or -1 when
// it cannot run.
pid_t spawnService(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                   char* const* environment, const std::filesystem::path& input = "/dev/null");

}  // namespace varn::testing
