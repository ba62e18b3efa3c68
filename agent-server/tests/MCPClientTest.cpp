/*
 * Checks how setup() turns an MCP client and the path of the server binary into a command, a
 * clipboard text and a German hint. Fixed strings pin the result for a plain path and for a few
 * paths that need quoting. After that, every client is combined with a list of difficult paths,
 * and the results go as JSON to a Python script that parses them, so that test needs python3 on
 * the search path.
 */
#include "varn/agent/MCPClient.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "varn/platform/Json.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using mcp_client::setup;

TEST(MCPClientTest, EnumerationAndTitles) {
    // Pins the order of the clients as well as the set. Raw values are matched with case, so
    // "Codex" below finds nothing.
    EXPECT_EQ((allCases<MCPClient>()),
              (std::array{MCPClient::claudeCode, MCPClient::codex, MCPClient::hermes,
                          MCPClient::cursor, MCPClient::antigravity}));
    EXPECT_EQ(fromRawValue<MCPClient>("codex"), MCPClient::codex);
    EXPECT_EQ(fromRawValue<MCPClient>("Codex"), std::nullopt);
    EXPECT_EQ(mcp_client::title(MCPClient::claudeCode), "Claude Code");
    EXPECT_EQ(mcp_client::title(MCPClient::antigravity), "Antigravity");
    EXPECT_EQ(mcp_client::serverName, "varn");
}

TEST(MCPClientTest, SetupsOfAPlainPath) {
    const std::string b = "/usr/local/bin/varn-mcp";
    // The command is a list of separate, unquoted arguments, while the clipboard holds the same
    // call as shell text. The "--" ends the options, so the path after it is not read as one.
    const MCPClientSetup codex{
        MCPClient::codex, std::vector<std::string>{"codex", "mcp", "add", "varn", "--", b},
        "codex mcp add varn -- /usr/local/bin/varn-mcp", "Trägt Varn in ~/.codex/config.toml ein"};
    EXPECT_EQ(setup(MCPClient::codex, b), codex);
    EXPECT_EQ(setup(MCPClient::claudeCode, b).clipboard,
              "claude mcp add --scope user varn -- /usr/local/bin/varn-mcp");
    EXPECT_EQ(setup(MCPClient::claudeCode, b).hint,
              "Trägt Varn für alle deine Projekte in Claude Code ein");
    // There is no command for this client, only text to paste. The path is put in double quotes
    // even though this one would not need them.
    EXPECT_EQ(setup(MCPClient::hermes, b),
              (MCPClientSetup{MCPClient::hermes, std::nullopt,
                              "mcp_servers:\n  varn:\n    command: \"/usr/local/bin/varn-mcp\"\n"
                              "    args: []\n",
                              "In ~/.hermes/config.yaml einfügen, dann /reload-mcp"}));
    const MCPClientSetup cursor = setup(MCPClient::cursor, b);
    const MCPClientSetup antigravity = setup(MCPClient::antigravity, b);
    EXPECT_EQ(cursor.clipboard,
              R"({"mcpServers":{"varn":{"args":[],"command":"/usr/local/bin/varn-mcp"}}})");
    EXPECT_EQ(cursor.command, std::nullopt);
    // Both clients take the same JSON. The setups still compare unequal because the client and the
    // hint differ.
    EXPECT_EQ(antigravity.clipboard, cursor.clipboard);
    EXPECT_EQ(cursor.hint, "In ~/.cursor/mcp.json einfügen");
    EXPECT_EQ(antigravity.hint, "In ~/.gemini/config/mcp_config.json einfügen");
    EXPECT_NE(cursor, antigravity);
}

TEST(MCPClientTest, QuotingOfAwkwardPaths) {
    EXPECT_EQ(setup(MCPClient::claudeCode, "/Users/Max Muster/varn-mcp").clipboard,
              "claude mcp add --scope user varn -- '/Users/Max Muster/varn-mcp'");
    // A single quote cannot stand inside single quotes in a shell. The text closes the quotes,
    // adds an escaped quote and opens them again, so it's becomes 'it'\''s'.
    EXPECT_EQ(setup(MCPClient::codex, "/tmp/it's/varn-mcp").clipboard,
              "codex mcp add varn -- '/tmp/it'\\''s/varn-mcp'");
    // An empty argument has to become '' or the shell would drop it. The third argument shows the
    // punctuation that stays bare.
    EXPECT_EQ(mcp_client::shellJoin({"", "a b", "ok_@%+=:,./~-"}), "'' 'a b' ok_@%+=:,./~-");
    EXPECT_EQ(mcp_client::shellJoin({"ü"}), "'ü'");
    // In double-quoted YAML, a quote becomes \" and a backslash becomes \\. The doubled
    // backslashes here come from the C++ literal on top of that.
    EXPECT_EQ(setup(MCPClient::hermes, "/a \"b\"\\c/varn-mcp").clipboard,
              "mcp_servers:\n  varn:\n    command: \"/a \\\"b\\\"\\\\c/varn-mcp\"\n    args: []\n");
}

class MCPClientParserTest : public testing::SandboxTest {};

// Every snippet must parse in its client's format with a real parser (Python's shlex, yaml and
// json) and mean exactly the registration of the given path.
TEST_F(MCPClientParserTest, EverySnippetParsesInItsClientsFormat) {
    // Each path brings characters that mean something to a shell, to YAML or to JSON: spaces, both
    // kinds of quote, backslash, dollar, backticks, semicolon, tab and newline. The empty path is
    // the lower limit.
    const std::vector<std::string> binaries{
        "/usr/local/bin/varn-mcp",
        "/Users/Max Mustermann/Programme/varn-mcp",
        "/tmp/it's \"quoted\"/varn-mcp",
        "/tmp/back\\slash/$HOME/`date`/;rm -rf ~/varn-mcp",
        "/tmp/Ünïcødé Ordner/tab\there/varn-mcp",
        "/tmp/new\nline/varn-mcp",
        "",
    };
    Json cases = Json::array();
    for (const std::string& binary : binaries) {
        for (MCPClient client : allCases<MCPClient>()) {
            const MCPClientSetup s = setup(client, binary);
            // Seven paths times five clients give 35 entries. A client without a command gets an
            // explicit null, so the key is present in each entry.
            cases.push_back({{"client", rawValue(client)},
                             {"binary", binary},
                             {"command", s.command ? Json(*s.command) : Json(nullptr)},
                             {"clipboard", s.clipboard}});
        }
    }
    const auto input = root() / "snippets.json";
    testing::writeFile(input, json::dump(cases));
    // Standard error is merged into the pipe so that a Python traceback ends up in the failure
    // message.
    const std::string command = std::string("python3 '") + VARN_TEST_FIXTURES +
                                "/check_install_snippets.py' '" + input.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // Reads to the end of the output before pclose, since a script still writing to a full pipe
    // would not finish.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace varn
