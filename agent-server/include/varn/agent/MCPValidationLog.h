// The log of refused agent calls ("mcp-validation.jsonl"): one compact JSON line per refusal,
// never with argument values, only with argument names the server itself knows, kept below a
// size cap by starting the file afresh when the next line would pass it. Several server
// processes may share one file: writers are serialised by a process-wide lock and an exclusive
// flock on "." + file name + ".lock" beside it. Best effort: record() swallows every failure.
// A plain value; record() may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/agent/MCPRefusal.h"
#include "varn/platform/Env.h"
#include "varn/platform/Time.h"

namespace varn {

class MCPValidationLog {
public:
    static constexpr std::int64_t kMinimumBytes = 1024;

    // `maxBytes` below 1024 counts as 1024. The Env's wall clock gives the time of each record;
    // the Env must outlive the log.
    MCPValidationLog(std::filesystem::path url, std::int64_t maxBytes,
                     const Env& env = Env::system());

    const std::filesystem::path& url() const { return url_; }
    std::int64_t maxBytes() const { return maxBytes_; }

    // The categories that are written: the raw value of every refusal.
    static const std::vector<std::string>& loggedCategories();

    // Appends one line for a refused call; never throws. A tool that is neither a catalogue
    // tool nor "rpc" is written as "unknown"; a parameter or argument key that the server does
    // not know is written as null or "<unknown>".
    void record(std::string_view tool, MCPRefusal category,
                const std::optional<std::string>& param = std::nullopt,
                const std::vector<std::string>& argKeys = {}) const;

    // The line of one record (without its line feed); exposed for tests.
    std::string line(std::string_view tool, MCPRefusal category,
                     const std::optional<std::string>& param,
                     const std::vector<std::string>& argKeys) const;

private:
    // Appends under both locks with the size rule; false when nothing was written.
    bool append(const std::string& line) const;

    std::filesystem::path url_;
    std::int64_t maxBytes_;
    const Env* env_;  // never null
};

}  // namespace varn
