// What varn-mcp says on standard error about the set-up it runs with, beside the ready line:
// where its data root and its keys are, and each sign of a misconfiguration that would
// otherwise look like an empty library: a data root that cannot be read, a frame program that
// is missing, shared meetings that do not open with the key at hand. An agent client shows
// the server's standard error in its log, where a user looks when the agent finds nothing.
//
// The texts are static functions; one object per process reports what tool calls find, each
// distinct finding once. Thread-safe (one lock).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "varn/agent/ClipFrameProcess.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/SecretStore.h"

namespace varn {

class LaunchDiagnostics {
public:
    // Writes to `error` (not closed); `keys` is the keychain the journal key comes from.
    LaunchDiagnostics(int error, std::shared_ptr<const SecretStore> keys);

    // The lines written after the ready line, each with its line feed: the data root and where
    // the keys are, then the data root's problem and the frame program's, where they have one.
    static std::string startLines(const std::filesystem::path& root, const SecretStore& keys,
                                  const ClipFrameProcess& frames);
    // "varn-mcp: Datenordner <root>, <keys.location()>".
    static std::string setupLine(const std::filesystem::path& root, const SecretStore& keys);
    static std::string dataRootLine(const std::filesystem::path& root, VarnHome::Problem problem);
    // No value when the program is there to be started.
    static std::optional<std::string> framesLine(const ClipFrameProcess& frames);
    static std::string unopenedLine(std::size_t count, const SecretStore& keys);

    // Tells which shared meetings did not open (MeetingIndex::unopened), once for each
    // distinct set of ids; an empty set says nothing, and a set that comes back after it is
    // told again.
    void unopenedMeetings(const std::vector<std::string>& ids);

private:
    int error_;
    std::shared_ptr<const SecretStore> keys_;
    std::mutex mutex_;
    std::vector<std::string> told_;
};

}  // namespace varn
