// The process's environment variables. glibc's setenv and unsetenv may move or shrink the
// variable list while getenv on another thread walks it, which crashes the reader; libpulse
// reads the list whenever it makes a context, on whatever thread reconnects to the sound
// server. Every read and change in this code base goes through here, under one lock that the
// sound-server layer also holds while libpulse reads. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varn::environment {

// The variable's value; no value when it is not set.
std::optional<std::string> get(const std::string& name);
// The value, or no value when the variable is unset or empty: a setting left empty counts as
// not given.
std::optional<std::string> nonEmpty(const std::string& name);
// Sets or replaces the variable.
void set(const std::string& name, const std::string& value);
void unset(const std::string& name);

// A copy of every variable ("NAME=value"), taken under the lock, for starting a child process
// with the environment of this one: posix_spawn and execve read the list they are given while
// the child starts, and the process's own list may be moved by a change on another thread.
class Snapshot {
public:
    Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // The entries as a null-terminated list, valid while the snapshot lives.
    char* const* entries() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace varn::environment
