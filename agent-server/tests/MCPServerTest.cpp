/*
 * Tests the JSON-RPC layer of the MCP server: which lines get a reply, what its bytes are and
 * which refusals reach the validation log. Single lines go to handle(), and the text it returns is
 * compared; the serve() tests send lines through pipes, where a reader thread and a server task
 * share the work and replies must still come out in request order. The fixture's server has a log
 * but no data callbacks, so a tool call that passes validation ends in an internal error. Tests
 * that need data build a server of their own.
 */
#include "varn/agent/MCPServer.h"

#include <unistd.h>

#include <csignal>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ToolReply.h"
#include "varn/agent/MCPValidation.h"
#include "varn/agent/ToolCatalogue.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class MCPServerTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        MCPServer::Config config;
        // The fixture's refusals are observed through this log; records() reads the same file
        // back.
        config.validationLog.emplace(logFile(), 262144, env_);
        server_.emplace(std::move(config));
    }
    std::filesystem::path logFile() const { return root() / "log" / "mcp-validation.jsonl"; }
    // The records written so far, each reduced to tool/category/param.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        // Opened anew at each call, so records added since the last call are seen. A file that
        // does not exist yet reads as no records.
        std::ifstream in(logFile());
        for (std::string line; std::getline(in, line);) {
            // param is null when a refusal concerns no single parameter. It is shown as "-", so a
            // parse error becomes "rpc/parse_error/-".
            const Json record = *json::parse(line);
            out.push_back(record["tool"].get<std::string>() + "/" +
                          record["category"].get<std::string>() + "/" +
                          (record["param"].is_null() ? "-" : record["param"].get<std::string>()));
        }
        return out;
    }
    std::optional<std::string> handle(std::string_view line) { return server_->handle(line); }

    // Writes all of `data`; false once the pipe refuses.
    static bool writeAll(int fd, std::string_view data) {
        // write() may take fewer bytes than it was given, as happens on a pipe when megabytes are
        // waiting, so the loop goes on from done. Empty data returns true without a write.
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // serve() over pipes, `feed` writing the input on a thread of its own (the input ends when
    // it returns); everything the server wrote.
    std::string servePiped(const std::function<void(int fd)>& feed) {
        // Three threads take part: one feeds the input, one drains the output, and the test's own
        // thread runs serve(). A pipe holds a limited amount. Without the reader the server would
        // block on a full output, and a large input written beforehand would block before serve()
        // had started.
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        // feed is captured by reference, which holds because the thread is joined before this
        // function returns.
        std::thread writer([&feed, fd = in[1]] {
            feed(fd);
            ::close(fd);
        });
        std::string output;
        // Only this thread touches output until it has been joined, so the string needs no lock.
        std::thread reader([&output, fd = out[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                output.append(buffer, static_cast<std::size_t>(n));
        });
        // Returns once the input has ended. Closing the write end right after it gives the reader
        // its end of file; if that came after reader.join(), the join would wait forever.
        server_->serve(in[0], out[1]);
        ::close(out[1]);
        writer.join();
        reader.join();
        ::close(in[0]);
        ::close(out[0]);
        return output;
    }

    // Declared before server_ and therefore destroyed after it, so it is still there for as long
    // as the server and its log exist.
    ManualEnv env_;
    // Optional because the server is built in SetUp(), after the base class has prepared the
    // sandbox its log lies in.
    std::optional<MCPServer> server_;
};

// Spells out an error reply with its keys in alphabetical order, as the server writes them. id is
// inserted as raw JSON text, so a string id must bring its own quotes and a missing id is passed
// as null. The message goes through Json to get its quotes and escapes.
std::string error(const std::string& id, int code, const std::string& message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + Json(message).dump() +
           R"(},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

TEST_F(MCPServerTest, RequestLayerRepliesAndRecords) {
    const std::string methodNotFound =
        "Method not found. Gültige Methoden: initialize, ping, tools/list, tools/call.";
    struct Case {
        const char* line;
        // An empty reply means that the line is not answered at all, and an empty record that
        // nothing is logged. The two are independent of each other.
        std::optional<std::string> reply;
        std::optional<std::string> record;
    };
    // For a valid request the presence of id decides whether an answer is sent, not its value: a
    // ping without id is a notification and stays unanswered, while one with "id":null is
    // answered. Even an object serves as id and comes back unchanged, with the slash in "a/b"
    // unescaped.
    const std::vector<Case> cases{
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})",
         std::nullopt},
        {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt, std::nullopt},
        {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})",
         R"({"id":"abc","jsonrpc":"2.0","result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"id":null,"jsonrpc":"2.0","result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":{"a/b":[1.5]},"method":"ping"})",
         R"({"id":{"a/b":[1.5]},"jsonrpc":"2.0","result":{}})", std::nullopt},
        {"42", error("null", -32700, "Parse error"), "rpc/parse_error/-"},
        {"null", error("null", -32700, "Parse error"), "rpc/parse_error/-"},
        {"\"text\"", error("null", -32700, "Parse error"), "rpc/parse_error/-"},
        {"true", error("null", -32700, "Parse error"), "rpc/parse_error/-"},
        {"{\"jsonrpc\":", error("null", -32700, "Parse error"), "rpc/parse_error/-"},
        {"[]", error("null", -32600, "Invalid Request"), "rpc/invalid_request/-"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", error("null", -32600, "Invalid Request"),
         "rpc/invalid_request/-"},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", error("1", -32600, "Invalid Request"),
         "rpc/invalid_request/-"},
        {R"({"jsonrpc":2.0,"method":"ping"})", error("null", -32600, "Invalid Request"),
         "rpc/invalid_request/-"},
        {R"({"jsonrpc":"2.0","id":5,"method":7})", error("5", -32600, "Invalid Request"),
         "rpc/invalid_request/-"},
        {R"({"id":7,"result":{}})", std::nullopt, std::nullopt},
        {R"({"jsonrpc":"1.0","id":7,"error":{"code":1}})", std::nullopt, std::nullopt},
        {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
         error("2", -32601, methodNotFound), "rpc/method_not_found/-"},
        {R"({"jsonrpc":"2.0","method":"Ping"})", std::nullopt, "rpc/method_not_found/-"},
        {R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})",
         R"({"id":3,"jsonrpc":"2.0","result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
         std::nullopt, std::nullopt},
        {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":"x"})",
         R"({"id":4,"jsonrpc":"2.0","result":{}})", std::nullopt},
    };
    // The refusals in the table fall into groups. A bare value or cut-off text is a parse error;
    // an array is an invalid request, even with a valid ping inside, so batches are not accepted.
    // An object with a wrong jsonrpc or method is refused under its own id, or under null if it
    // has none. An object with result or error and no method counts as a response and is dropped
    // without a record.
    std::vector<std::string> expectedRecords;
    for (const Case& c : cases) {
        // "Ping" shows why reply and record are separate: method names are case-sensitive, so this
        // notification is logged as unknown, yet it gets no answer.
        EXPECT_EQ(handle(c.line), c.reply) << c.line;
        if (c.record) expectedRecords.push_back(*c.record);
    }
    // A raw NUL byte is never JSON, whatever stands before it.
    for (const std::string& tail : {std::string(1, '\0'), std::string("\0x", 2)}) {
        // The ping in front is valid by itself, so a parser that stopped at the NUL would answer
        // it. These lines cannot stand in the table, whose C strings end at the first NUL; for the
        // same reason the second tail is built with an explicit length of 2.
        EXPECT_EQ(handle(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + tail),
                  error("null", -32700, "Parse error"));
        expectedRecords.push_back("rpc/parse_error/-");
    }
    EXPECT_EQ(records(), expectedRecords);
}

TEST_F(MCPServerTest, ToolCallFailuresBecomeInvalidParams) {
    using Failure = MCPValidation::Failure;
    struct Case {
        const char* line;
        Failure failure;
        const char* record;
    };
    // Until a tool name has been read, a failure is filed under "unknown". params that is no
    // object is reported as a wrong type of arguments. The last row differs between message and
    // record: the failure is built with the name that was asked for, but the log says "unknown",
    // so a tool name made up by a client does not end up in the log.
    const std::vector<Case> cases{
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})",
         Failure("unknown", MCPRefusal::missingParameter, "name"), "unknown/missing_param/name"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})",
         Failure("unknown", MCPRefusal::missingParameter, "name"), "unknown/missing_param/name"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":"x"})",
         Failure("unknown", MCPRefusal::invalidType, "arguments"),
         "unknown/invalid_type/arguments"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":5}})",
         Failure("unknown", MCPRefusal::invalidType, "name"), "unknown/invalid_type/name"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"varn_get_meeting","arguments":[1]}})",
         Failure("varn_get_meeting", MCPRefusal::invalidType, "arguments"),
         "varn_get_meeting/invalid_type/arguments"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"varn_nope","arguments":{"limit":1}}})",
         Failure("varn_nope", MCPRefusal::unknownTool), "unknown/unknown_tool/-"},
    };
    for (const Case& c : cases) {
        // The table builds each failure with the same class the server uses, so the comparison
        // covers the code, the prefix and the choice of failure rather than the wording.
        EXPECT_EQ(handle(c.line), error("1", -32602, "Invalid params: " + c.failure.message()))
            << c.line;
    }
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.record);
    EXPECT_EQ(records(), expected);

    // The same refused call as a notification is recorded, and not answered.
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"varn_nope"}})"),
              std::nullopt);
    // The six rows of the table gave six records, and the notification adds the seventh.
    EXPECT_EQ(records().size(), cases.size() + 1);
}

// Tools whose data callbacks are left empty: a validated call ends in "Internal error" with
// nothing recorded, and a notification gets no reply.
TEST_F(MCPServerTest, ToolsWithoutTheirDataAnswerInternalError) {
    const std::string uuid = "8A1F0C3E-1B2C-4D5E-9F00-112233445566";
    // Arguments for the tools that require some; the others are called with an empty object. A new
    // tool with a required argument needs an entry here, otherwise its call is refused with -32602
    // before it gets as far as the missing data.
    const std::map<std::string, Json> arguments{
        {"varn_get_meeting", {{"id", "m1"}}},
        {"varn_search_meetings", {{"query", "Budget"}}},
        {"varn_quote", {{"meeting_id", "m1"}, {"segment_id", "s1"}}},
        {"varn_search_clips", {{"query", "Preis"}}},
        {"varn_get_clip_frame", {{"clip_id", uuid}, {"timestamp_s", 1.5}}},
        {"varn_get_clip", {{"clip_id", uuid}}},
    };
    // Goes through the catalogue and not a fixed list, so a tool added there is tested here as
    // well.
    for (const Json& tool : ToolCatalogue::tools()) {
        const std::string name = tool["name"].get<std::string>();
        const auto given = arguments.find(name);
        Json request{{"jsonrpc", "2.0"},
                     {"id", 9},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", name},
                       {"arguments", given != arguments.end() ? given->second : Json::object()}}}};
        EXPECT_EQ(handle(request.dump()), error("9", -32603, "Internal error")) << name;
        request.erase("id");
        EXPECT_EQ(handle(request.dump()), std::nullopt) << name;
    }
    // An internal error says nothing about the arguments, so it does not belong in the validation
    // log.
    EXPECT_TRUE(records().empty());
}

TEST_F(MCPServerTest, SnippetsAreSortedAndCredentialsWithheld) {
    // The order follows the process's locale; pinned here, as a Swedish one puts Ä after z.
    const testing::ScopedLocale german("de");

    MCPServer::Config config;
    // Two entries are held back because of a word that points to a credential: "Mein Passwort" for
    // its trigger and "wlan" for "Kennwörter" in its text. Both fields are therefore examined. In
    // the expected order Alpha stands before alpha, and Äpfel is sorted among the words with a,
    // before beta.
    config.snippets = [] {
        return std::vector<MCPSnippet>{
            {"1", "beta", "B"},   {"2", "Mein Passwort", "harmlos"},
            {"3", "Alpha", "A1"}, {"4", "wlan", "Kennwörter für das WLAN"},
            {"5", "alpha", "a2"}, {"6", "Äpfel", "Obst"},
            {"7", "zeta", "Z"},
        };
    };
    // Built while config still holds its callback, because config is moved into the server a few
    // lines down.
    const ExtraTools tools(config, ClipTools(config, ProtectedContent::withheld));
    const Json payload =
        tools.call(ToolCatalogue::entry(ToolCatalogue::Tool::listSnippets), ToolArguments{})
            .result["structuredContent"];
    MCPServer server(std::move(config));
    // count and withheld add up to the seven snippets given. The withheld ones show up as a number
    // alone, without id or trigger, so a client learns that something is missing but not what.
    EXPECT_EQ(payload, Json::parse(R"({"count": 5, "withheld": 2, "snippets": [
        {"id": "3", "trigger": "Alpha", "text": "A1"},
        {"id": "5", "trigger": "alpha", "text": "a2"},
        {"id": "6", "trigger": "Äpfel", "text": "Obst"},
        {"id": "1", "trigger": "beta", "text": "B"},
        {"id": "7", "trigger": "zeta", "text": "Z"}]})"));

    // Through the router: the payload wrapped as a tool result.
    const auto reply = server.handle(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"varn_list_snippets"}})");
    ASSERT_TRUE(reply.has_value());
    // The expected reply wraps the payload computed directly above, so the two ways to the tool
    // are shown to give the same data.
    EXPECT_EQ(*json::parse(*reply),
              (Json{{"id", 3}, {"jsonrpc", "2.0"}, {"result", ToolReply::result(payload)}}));
}

TEST_F(MCPServerTest, DictationSearchReadsTheNormalisedArguments) {
    // Collects what the server passes to the callback, so the test can check the question asked
    // and not just the answer given.
    std::vector<std::tuple<std::string, DictationHistory::TimeRange, std::int64_t>> calls;
    MCPServer::Config config;
    config.access = [] { return MCPAccessSettings{true, {}, {}}; };
    config.dictations = [&calls](const std::string& word, const DictationHistory::TimeRange& range,
                                 std::int64_t limit) {
        calls.emplace_back(word, range, limit);
        // The callback ignores word, range and limit and returns both rows each time. They lie one
        // second apart, the second exactly at midnight, so a count of 1 or 2 shows whether the
        // server applies the upper bound to the rows itself.
        DictationHistory::Row at2359;
        at2359.id = 2;
        at2359.ts = 1796860799;  // 2026-12-09T23:59:59Z
        at2359.text = "Budget Q4";
        DictationHistory::Row midnight = at2359;
        midnight.id = 3;
        midnight.ts = 1796860800;
        return std::vector<DictationHistory::Row>{midnight, at2359};
    };
    // The clock stands at 2026-12-09 08:00 UTC. "1d" is counted back from it to 08:00 the day
    // before, which is 1796803200 - 86400.
    const ManualEnv env(1796803200);
    MCPServer server(std::move(config), env);
    const auto call = [&](const std::string& arguments) {
        const auto reply =
            server.handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                          R"("varn_search_dictations","arguments":)" +
                          arguments + "}}");
        return (*json::parse(*reply))["result"];
    };

    // The limit is accepted as a string of digits. The bare date in until stands for that whole
    // day and becomes the following midnight, 1796860800, as an exclusive bound. The row of
    // exactly that second is dropped and one entry is left.
    const Json result = call(R"({"q":"Budget Q4","until":"2026-12-09","since":"1d","limit":"3"})");
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["structuredContent"], Json::parse(R"({
        "count": 1,
        "dictations": [{"at": "2026-12-09T23:59:59Z", "id": 2, "text": "Budget Q4"}],
        "enabled": true,
        "query": "Budget Q4",
        "since": "2026-12-08T08:00:00Z",
        "until": "2026-12-10T00:00:00Z"})"));
    ASSERT_EQ(calls.size(), 1u);
    // The callback is given one word of the query, while the reply repeats the query in full.
    EXPECT_EQ(std::get<0>(calls[0]), "Budget");
    // The third value marks the upper bound as exclusive; it is true here because until was a bare
    // date.
    EXPECT_EQ(std::get<1>(calls[0]),
              (DictationHistory::TimeRange{1796803200 - 86400, 1796860800, true}));

    // Defaults: no bounds, no query, ten entries at most; a full time is an inclusive bound.
    EXPECT_EQ(call("{}")["structuredContent"]["count"], 2);
    EXPECT_EQ(std::get<1>(calls.back()), DictationHistory::TimeRange::all());
    EXPECT_EQ(call(R"({"until":"2026-12-10T00:00:00Z"})")["structuredContent"]["count"], 2);
    // The same instant as before, but given as a full time and so inclusive. The row at midnight
    // now stays, and the count is 2.
    EXPECT_EQ(std::get<1>(calls.back()),
              (DictationHistory::TimeRange{std::nullopt, 1796860800, false}));
}

TEST_F(MCPServerTest, InitializeNegotiatesTheVersion) {
    struct Case {
        const char* params;
        const char* version;
    };
    // A version the server knows is echoed. An unknown one, a number in place of a string, a
    // missing field and params that is no object all lead to "2025-11-25"; none of them is
    // refused, so the client decides whether it can go on with that version.
    const std::vector<Case> cases{
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":20241105})", "2025-11-25"},
        {R"({})", "2025-11-25"},
        {R"("not an object")", "2025-11-25"},
    };
    for (const Case& c : cases) {
        const auto reply =
            handle(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") +
                   c.params + "}");
        ASSERT_TRUE(reply.has_value());
        const Json result = (*json::parse(*reply))["result"];
        EXPECT_EQ(result["protocolVersion"], c.version) << c.params;
        EXPECT_EQ(result["capabilities"], Json::parse(R"({"tools":{"listChanged":false}})"));
        EXPECT_EQ(result["serverInfo"],
                  Json::parse(R"({"name":"varn-mcp","title":"Varn Meetings","version":"1.0.0"})"));
        EXPECT_EQ(result["instructions"], ToolCatalogue::instructions(ProtectedContent::withheld));
    }
    // The instructions depend on whether protected content is included, and the fixture's server
    // withholds it, so this needs a second server. Its request has no params at all, which is
    // accepted too.
    MCPServer::Config config;
    config.includeProtected = ProtectedContent::included;
    MCPServer protectedServer(std::move(config));
    const auto reply = protectedServer.handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    EXPECT_EQ((*json::parse(*reply))["result"]["instructions"],
              ToolCatalogue::instructions(ProtectedContent::included));
}

TEST_F(MCPServerTest, ToolsListIsTheCatalogueInOrderWithSortedKeysAndPlainSlashes) {
    const auto reply = handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ASSERT_TRUE(reply.has_value());
    // Compared as text and not as parsed JSON, so the order of the keys counts.
    EXPECT_EQ(*reply, R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" +
                          ToolCatalogue::tools().dump() + "}}");
    EXPECT_EQ(reply->find("\\/"), std::string::npos);
    // serve() ends each reply with a line feed. One inside the text would split the reply into two
    // frames for the client.
    EXPECT_EQ(reply->find('\n'), std::string::npos);
}

// The replies assembled from ready-made result texts are the bytes of the whole reply object.
TEST_F(MCPServerTest, PingAndToolsListRepliesEqualTheWholeObject) {
    // The ids cover a number, a string with a slash, null, a nested object with non-ASCII text, a
    // negative fraction and an empty array. An id spliced into ready-made text has to look exactly
    // as it would after writing the whole object.
    for (const char* id : {"1", R"("a/b")", "null", R"({"x":[1.5,"ü"]})", "-0.25", "[]"}) {
        SCOPED_TRACE(id);
        const Json parsedID = *json::parse(id);
        EXPECT_EQ(handle(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}"),
                  MCPServer::replyText(
                      {{"id", parsedID}, {"jsonrpc", "2.0"}, {"result", Json::object()}}));
        // id stands first in this request and last in the ping above, so its position must not
        // matter.
        EXPECT_EQ(
            handle(std::string(R"({"id":)") + id + R"(,"jsonrpc":"2.0","method":"tools/list"})"),
            MCPServer::replyText({{"id", parsedID},
                                  {"jsonrpc", "2.0"},
                                  {"result", {{"tools", ToolCatalogue::tools()}}}}));
    }
    // A notification gets no reply even when its text lies ready.
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","method":"tools/list"})"), std::nullopt);
}

TEST_F(MCPServerTest, RepliesThatCannotBeSerialisedStillAnswer) {
    // A non-finite number cannot be written as JSON.
    const Json payload{{"x", std::numeric_limits<double>::infinity()}};
    // Writing gives an empty string here and no exception, so the caller has to be ready for an
    // empty text.
    EXPECT_EQ(MCPServer::replyText(payload), "");
    // The tool result is still built around such a payload: its text copy is empty, and isError
    // stays false.
    const Json result = ToolReply::result(payload);
    EXPECT_EQ(result["content"][0]["text"], "");
    EXPECT_EQ(result["isError"], false);
    // Invalid UTF-8 inside a reply is repaired, never thrown.
    EXPECT_EQ(MCPServer::replyText(Json{{"t", std::string("a\xFF")}}), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

TEST_F(MCPServerTest, ToolResultShapes) {
    // The address contains slashes for the last check of this group, which wants them written
    // without a backslash.
    const Json payload{{"url", "varn://meeting/m1/s1?rev=2"}, {"b", 1}};
    const Json result = ToolReply::result(payload);
    EXPECT_EQ(result["structuredContent"], payload);
    EXPECT_EQ(*json::parse(result["content"][0]["text"].get<std::string>()), payload);
    EXPECT_EQ(result["content"][0]["type"], "text");
    EXPECT_EQ(result["content"][0]["text"].get<std::string>().find("\\/"), std::string::npos);

    const std::string hint = MCPValidation::hint("varn_get_meeting");
    // The text is made of the code, a sentence belonging to that code and the hint for the tool.
    // The meeting id goes into structuredContent and is not repeated in the text.
    const Json revoked = ToolReply::error(ToolErrorCode::accessRevoked, "m1", "varn_get_meeting");
    EXPECT_EQ(revoked["isError"], true);
    EXPECT_EQ(revoked["structuredContent"],
              Json::parse(R"({"error":"access_revoked","meeting":"m1"})"));
    EXPECT_EQ(revoked["content"][0]["text"],
              "access_revoked: Zugriff widerrufen. Bereits gelesenen Inhalt nicht weiterverwenden; "
              "nur erneut freigegebene Meetings abrufen. " +
                  hint);
    EXPECT_EQ(
        ToolReply::error(ToolErrorCode::notFound, "x", "varn_get_meeting")["content"][0]["text"],
        "not_found: Kein freigegebenes Meeting gefunden. IDs liefert varn_list_meetings. " + hint);
    // A fourth argument takes the place of the sentence, while code and hint stay.
    EXPECT_EQ(ToolReply::error(ToolErrorCode::notFound, "x", "varn_get_meeting",
                               "Eigen.")["content"][0]["text"],
              "not_found: Eigen. " + hint);
}

// serve() over pipes: blank lines, the oversized frame, order of replies and end of input.
TEST_F(MCPServerTest, ServeAnswersFramesInOrder) {
    const std::string output = servePiped([](int fd) {
        // A line of blanks gets neither a reply nor a record, so the first expected reply belongs
        // to the next frame.
        std::string input = " \t \n";
        // One byte over the limit. This frame consists of spaces as well, yet it is answered as
        // too large, so its size counts before its being blank does.
        input += std::string(MCPServer::kMaxFrameBytes + 1, ' ') + "\n";
        // The carriage return stays in front of the line feed and does no harm, as JSON treats it
        // as whitespace.
        input += R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                 "\r\n";
        std::string padded = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
        // Filled with spaces to exactly the limit. Such a frame is still accepted, which also
        // shows that the line feed is not counted.
        padded += std::string(MCPServer::kMaxFrameBytes - padded.size(), ' ');
        input += padded + "\n";
        // The end of the input completes the last frame, so it is answered like the others.
        input += R"({"jsonrpc":"2.0","id":3,"method":"ping"})";  // no final line feed
        writeAll(fd, input);
    });
    EXPECT_EQ(output, MCPServer::oversizedReply() + "\n" +
                          R"({"id":1,"jsonrpc":"2.0","result":{}})"
                          "\n"
                          R"({"id":2,"jsonrpc":"2.0","result":{}})"
                          "\n"
                          R"({"id":3,"jsonrpc":"2.0","result":{}})"
                          "\n");
    // id is null because the frame is discarded, so there is no id to send back.
    EXPECT_EQ(MCPServer::oversizedReply(),
              error("null", -32600, "Invalid Request: Nachricht größer als 4 MiB, verworfen."));
    // One record for five frames: the blank one and the three pings leave nothing in the log.
    EXPECT_EQ(records(), std::vector<std::string>{"rpc/frame_too_large/-"});
}

TEST_F(MCPServerTest, NestingBeyondTheBoundIsAParseError) {
    // A parser that calls itself for each level could use up the stack at 100000 levels, so this
    // depth has to be turned down as a parse error.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(handle(deep), error("null", -32700, "Parse error"));
    // 256 levels are still parsed, and the answer is then the one for any array. The two error
    // codes show on which side of the bound a line fell.
    const std::string within = std::string(256, '[') + std::string(256, ']');
    EXPECT_EQ(handle(within), error("null", -32600, "Invalid Request"));
}

// The reader thread's own answers are the bytes handle() gives; everything that needs a tool,
// the configuration or the validation log is left to the server task.
TEST_F(MCPServerTest, ProtocolOnlyRepliesEqualHandleAndLeaveTheRest) {
    // These lines vary what a well-formed request may vary: the order of the keys, the spaces
    // between tokens, a nested or null id and params that are not needed.
    const std::vector<std::string> answered{
        R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
        R"({"method":"ping","id":"a/b","jsonrpc":"2.0","params":{"x":1}})",
        R"({"jsonrpc":"2.0","id":{"x":[1.5,"ü"]},"method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":7,"method":"notifications/cancelled","params":[]})",
        R"({"jsonrpc":"2.0","id":8,"method":"initialized"})",
        R"( {"jsonrpc" : "2.0", "id" : null, "method" : "ping"} )",
    };
    for (const std::string& line : answered) {
        SCOPED_TRACE(line);
        EXPECT_EQ(MCPServer::protocolOnlyReply(line), handle(line));
    }
    // Notifications are answered with nothing to send.
    for (const char* line : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                             R"({"jsonrpc":"2.0","method":"tools/list"})"}) {
        // There are three outcomes: a text to send, an empty string when the line is dealt with
        // and nothing is to be sent, and nullopt when the line is left over. handle() uses nullopt
        // for the second of these, so notifications cannot be compared with it directly.
        EXPECT_EQ(MCPServer::protocolOnlyReply(line), std::string());
        EXPECT_EQ(handle(line), std::nullopt);
    }
    // Leaving a line over is always correct, even for a ping that handle() would answer; the
    // method name with the escaped n and the id of 5000 characters are such lines. The cut-off
    // ping must be left as well, because its parse error has to be logged. An answer given here by
    // mistake would bypass the log or the configuration.
    const std::vector<std::string> left{
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ping"}})",
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"x":"ping"}})",
        R"({"jsonrpc":"2.0","id":1,"method":"pi\u006eg"})",
        R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
        R"({"id":1,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":1,"method":"ping")",
        R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
        R"({"jsonrpc":"2.0","id":1,"result":"ping"})",
        R"({"jsonrpc":"2.0","id":1,"method":["ping"]})",
        R"({"jsonrpc":"2.0","id":")" + std::string(5000, 'x') + R"(","method":"ping"})",
        "",
    };
    for (const std::string& line : left) {
        // Cut to 80 characters so that the line with the long id does not flood the output.
        SCOPED_TRACE(line.substr(0, 80));
        EXPECT_EQ(MCPServer::protocolOnlyReply(line), std::nullopt);
    }
}

// Many protocol-only requests, tool calls and refused lines in one pipe, written in bursts so
// that both the reader thread and the server task answer: the replies come in request order
// and the refusals are logged in order.
TEST_F(MCPServerTest, ServeKeepsTheOrderOfMixedRequests) {
    std::vector<std::string> lines;
    std::string expected;
    std::vector<std::string> expectedRecords;
    // Works out the expected replies one line at a time. It has no validation log, so the records
    // of the fixture stay untouched. Neither server has snippets, so varn_list_snippets ends in
    // the same internal error in both.
    MCPServer reference(MCPServer::Config{});
    for (int i = 0; i < 1500; ++i) {
        const std::string id = std::to_string(i);
        std::string line;
        // Of nine lines in a row four are pings, two are tool calls, and one each is an unknown
        // method, a notification and a tools/list. Kinds that only the server task answers thus
        // stand between kinds the reader thread can answer. The id is the line's number, so two
        // swapped replies change the output.
        switch (i % 9) {
            case 0:
            case 3:
                line = R"({"jsonrpc":"2.0","id":)" + id +
                       R"(,"method":"tools/call",)"
                       R"("params":{"name":"varn_list_snippets"}})";
                break;
            case 5:
                line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"nope"})";
                // i % 9 is 5 for 5, 14 and so on up to 1499, which makes 167 records.
                expectedRecords.push_back("rpc/method_not_found/-");
                break;
            case 6:
                // Has no id, so handle() returns nothing for it and the expected output does not
                // grow.
                line = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
                break;
            case 7:
                line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list"})";
                break;
            default:
                line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
                break;
        }
        if (const auto reply = reference.handle(line)) expected += *reply + "\n";
        lines.push_back(std::move(line));
    }
    const std::string output = servePiped([&lines](int fd) {
        // Bursts of 1 to 16 lines per write.
        for (std::size_t at = 0, burst = 1; at < lines.size();
             at += burst, burst = burst % 16 + 1) {
            std::string chunk;
            for (std::size_t k = at; k < std::min(lines.size(), at + burst); ++k)
                chunk += lines[k] + "\n";
            // A refused write ends the feed early, and the comparison below then fails on the
            // missing replies.
            if (!writeAll(fd, chunk)) return;
        }
    });
    EXPECT_EQ(output, expected);
    EXPECT_EQ(records(), expectedRecords);
}

// A client that stops reading ends serve() whoever wrote the failing reply.
TEST_F(MCPServerTest, ServeEndsWhenTheOutputIsClosed) {
    // The write fails with EPIPE instead of ending the test process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // A ping can be answered by the reader thread, while "nope" has to be logged and is left to
    // the server task. Each of the two thus meets the closed pipe as the first to write.
    for (const char* first : {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                              R"({"jsonrpc":"2.0","id":1,"method":"nope"})"}) {
        SCOPED_TRACE(first);
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        ::close(out[0]);
        // The read end is already closed at this point, so the first reply written cannot get
        // through.
        const std::string input = std::string(first) + "\n";
        // A line this short fits into the pipe at once, so it can be written before serve() starts
        // and needs no thread of its own.
        ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        // The input stays open: only the failed write can end serve().
        server_->serve(in[0], out[1]);
        ::close(in[1]);
        ::close(in[0]);
        ::close(out[1]);
    }
    // Signal handling belongs to the whole process, so the earlier handler is put back for the
    // tests that follow.
    std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace varn
