/*
 * Reads and changes the process environment under one shared mutex, and copies out what it reads
 * so that results stay valid after the lock is released.
 */
#include "varn/platform/EnvironmentVariables.h"

#include <cstdlib>
#include <mutex>

#include "EnvironmentLock.h"

extern char** environ;

namespace varn::environment {

std::shared_mutex& lock() {
    // Never destroyed: a queue's thread may still read the environment while the process exits.
    static auto* const mutex = new std::shared_mutex();
    return *mutex;
}

std::optional<std::string> get(const std::string& name) {
    const std::shared_lock held(lock());
    // The pointer leads into the environment itself, which a later set or unset may change, so the
    // string is copied while the lock is held.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> nonEmpty(const std::string& name) {
    auto value = get(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

void set(const std::string& name, const std::string& value) {
    const std::unique_lock held(lock());
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unset(const std::string& name) {
    const std::unique_lock held(lock());
    ::unsetenv(name.c_str());
}

Snapshot::Snapshot() {
    {
        const std::shared_lock held(lock());
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            entries_.emplace_back(*entry);
    }
    // Pointers are taken only once `entries_` is complete, since a growing vector moves its
    // strings. The extra slot is for the closing null.
    pointers_.reserve(entries_.size() + 1);
    for (std::string& entry : entries_)
        pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

}  // namespace varn::environment
