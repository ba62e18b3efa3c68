// The agent clients that varn-mcp can be registered with, and what the user needs to do so: a
// ready command line or a block of configuration text plus a German hint where it goes. The
// desktop app shows the result and copies `clipboard`; nothing here writes to a client's files
// or runs a command. Pure functions of the executable's path; thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Enum.h"

namespace varn {

enum class MCPClient { claudeCode, codex, hermes, cursor, antigravity };

template <>
struct EnumTraits<MCPClient> {
    static constexpr std::string_view name = "MCPClient";
    static constexpr std::array cases{
        EnumCase{MCPClient::claudeCode, "claudeCode"}, EnumCase{MCPClient::codex, "codex"},
        EnumCase{MCPClient::hermes, "hermes"}, EnumCase{MCPClient::cursor, "cursor"},
        EnumCase{MCPClient::antigravity, "antigravity"}};
};

struct MCPClientSetup {
    MCPClient client = MCPClient::claudeCode;
    // The command line as separate arguments; only for clients with a registration command.
    std::optional<std::vector<std::string>> command;
    std::string clipboard;  // the shell-quoted command line, or the configuration text
    std::string hint;       // where the text goes, in German

    bool operator==(const MCPClientSetup&) const = default;
};

namespace mcp_client {

// The name under which the server is registered in every client.
inline constexpr std::string_view serverName = "varn";

std::string_view title(MCPClient client);

// What registers the executable at `binary` with `client`; never fails.
MCPClientSetup setup(MCPClient client, std::string_view binary);

// POSIX shell quoting: an argument made only of [A-Za-z0-9_@%+=:,./~-] (and not empty) stays
// as it is, any other is single-quoted with each ' written as '\''; joined by blanks.
std::string shellJoin(const std::vector<std::string>& arguments);

}  // namespace mcp_client
}  // namespace varn
