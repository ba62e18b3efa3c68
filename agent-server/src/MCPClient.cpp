/*
 * Produces what a user needs to register the server with each supported agent client. `setup`
 * takes one of two paths: Claude Code and Codex get a command as an argument list plus its
 * shell-quoted text, the others get no command but a piece of configuration to paste, YAML for
 * Hermes and JSON for Cursor and Antigravity. Each result also carries a German hint.
 */
#include "varn/agent/MCPClient.h"

#include "varn/platform/Json.h"

namespace varn::mcp_client {

namespace {

bool isShellSafe(char c) {
    // Plain ASCII ranges, so the locale plays no part and the bytes of an umlaut lead to quoting.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '_':
        case '@':
        case '%':
        case '+':
        case '=':
        case ':':
        case ',':
        case '.':
        case '/':
        case '~':
        case '-':
            return true;
        default:
            return false;
    }
}

std::string shellQuote(const std::string& argument) {
    // An empty argument has to be quoted as '' or it would vanish from the command line.
    bool safe = !argument.empty();
    for (char c : argument)
        safe = safe && isShellSafe(c);
    if (safe) return argument;
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

// The path as a JSON string literal (quotes included), slashes not escaped; empty when the
// writer refuses it.
std::string jsonStringLiteral(std::string_view binary) {
    try {
        const std::string array = json::dump(Json::array({std::string(binary)}));
        // Cuts off the array's brackets: ["/a/b"] has 8 characters, and the 6 from index 1 are the
        // literal with its quotes. This needs a dump without padding inside the brackets.
        return array.substr(1, array.size() - 2);
    } catch (const std::exception&) {
        return {};
    }
}

std::string mcpServersObject(std::string_view binary) {
    try {
        const Json document{{"mcpServers",
                             {{std::string(serverName),
                               {{"command", std::string(binary)}, {"args", Json::array()}}}}}};
        return json::dump(document);
    } catch (const std::exception&) {
        return {};
    }
}

MCPClientSetup commandSetup(MCPClient client, std::vector<std::string> command, std::string hint) {
    // Must come before the return, which moves `command` away.
    std::string clipboard = shellJoin(command);
    return {client, std::move(command), std::move(clipboard), std::move(hint)};
}

}  // namespace

std::string_view title(MCPClient client) {
    switch (client) {
        case MCPClient::claudeCode:
            return "Claude Code";
        case MCPClient::codex:
            return "Codex";
        case MCPClient::hermes:
            return "Hermes";
        case MCPClient::cursor:
            return "Cursor";
        case MCPClient::antigravity:
            return "Antigravity";
    }
    return {};
}

std::string shellJoin(const std::vector<std::string>& arguments) {
    std::string out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += shellQuote(arguments[i]);
    }
    return out;
}

MCPClientSetup setup(MCPClient client, std::string_view binary) {
    const std::string name(serverName);
    const std::string path(binary);
    switch (client) {
        case MCPClient::claudeCode:
            // The "--" ends the client's own options; what follows is the command to register.
            return commandSetup(client,
                                {"claude", "mcp", "add", "--scope", "user", name, "--", path},
                                "Trägt Varn für alle deine Projekte in Claude Code ein");
        case MCPClient::codex:
            return commandSetup(client, {"codex", "mcp", "add", name, "--", path},
                                "Trägt Varn in ~/.codex/config.toml ein");
        case MCPClient::hermes:
            // A JSON string literal is also a valid double-quoted YAML scalar, so a path with
            // spaces or a colon stays one value. The line breaks and indents are part of the YAML
            // structure.
            return {client, std::nullopt,
                    "mcp_servers:\n  " + name + ":\n    command: " + jsonStringLiteral(binary) +
                        "\n    args: []\n",
                    "In ~/.hermes/config.yaml einfügen, dann /reload-mcp"};
        case MCPClient::cursor:
            return {client, std::nullopt, mcpServersObject(binary),
                    "In ~/.cursor/mcp.json einfügen"};
        case MCPClient::antigravity:
            return {client, std::nullopt, mcpServersObject(binary),
                    "In ~/.gemini/config/mcp_config.json einfügen"};
    }
    // Reached only by a value outside the cases above; text and hint are then empty.
    return {client, std::nullopt, {}, {}};
}

}  // namespace varn::mcp_client
