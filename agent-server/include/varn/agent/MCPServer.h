// The agent server: the Model Context Protocol as JSON-RPC 2.0, one message per line. serve()
// takes frames from an MCPFrameReader, handle() turns each line into at most one reply line, and
// every tools/call is validated (MCPValidation) and routed by its catalogue entry
// (ToolCatalogue) to its tool family (MeetingTools, ClipTools, ExtraTools). One server task
// handles the frames strictly one after another; its configuration is fixed for the server's life
// and its callbacks are only called from that task. While that task is idle, the reader thread
// answers the requests that need neither tools nor configuration (protocolOnlyReply) itself, one at
// a time and in order. No exception leaves handle() or serve().
//
// The catalogue and the reply shapes of the tools live in ToolCatalogue and ToolReply.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/agent/ClipTools.h"
#include "varn/agent/ExtraTools.h"
#include "varn/agent/MCPRefusal.h"
#include "varn/agent/MCPValidationLog.h"
#include "varn/agent/MeetingTools.h"
#include "varn/agent/ToolOutcome.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/Json.h"

namespace varn {

class MCPServer {
public:
    // --- Protocol ---

    static constexpr std::string_view name = "varn-mcp";
    static constexpr std::string_view title = "Varn Meetings";
    static constexpr std::string_view version = "1.0.0";
    // Supported protocol versions; the first is the default.
    static constexpr std::array<std::string_view, 4> protocolVersions{"2025-11-25", "2025-06-18",
                                                                      "2025-03-26", "2024-11-05"};
    static constexpr std::size_t kMaxFrameBytes = 4194304;
    static constexpr int kFrameSlots = 32;
    // JSON nesting deeper than this is refused as a parse error (the stack stays bounded).
    static constexpr int kMaxJsonDepth = 256;

    // The configuration of the whole server: the slice of each tool family, whose callbacks
    // every tool call reads afresh (the server caches nothing read through them; a callback
    // left empty makes the tools that need it fail with "Internal error"), and the server's
    // own settings.
    struct Config : MeetingTools::Config, ClipTools::Config, ExtraTools::Config {
        std::optional<MCPValidationLog> validationLog;  // absent: nothing is recorded
        ProtectedContent includeProtected = ProtectedContent::withheld;
    };

    // A JSON-RPC error that a method raises.
    class RPCError : public Error {
    public:
        enum class Kind { methodNotFound, invalidParams, parse, invalidRequest };

        static RPCError methodNotFound(std::string method);
        static RPCError invalidParams(std::string text);
        static RPCError parse();
        static RPCError invalidRequest();

        Kind kind() const { return kind_; }
        int code() const;
        // The message of the reply; the method name of methodNotFound is not repeated.
        std::string message() const;
        // The method name or the parameter text.
        const std::string& detail() const { return detail_; }

    private:
        RPCError(Kind kind, std::string detail);
        Kind kind_;
        std::string detail_;
    };

    // The Env's wall clock gives the current time to the relative date bounds of the tools;
    // the Env must outlive the server.
    explicit MCPServer(Config config, const Env& env = Env::system());

    // Reads frames from `input` until its end and writes one reply line per answered frame to
    // `output`. Neither descriptor is closed.
    void serve(int input, int output);

    // One message line to its reply line (without line feed), or no value when nothing is to
    // be sent. Never throws.
    std::optional<std::string> handle(std::string_view line);

    // The reply line to a request whose answer needs no tool, no configuration and no
    // validation log (ping, the other methods answered with an empty object, tools/list), the
    // same bytes as handle() gives; the empty text for such a notification (nothing is sent).
    // No value for every other line, which handle() must answer. Never throws.
    static std::optional<std::string> protocolOnlyReply(std::string_view line);

    // The method switch; returns the result object. Throws RPCError, MCPValidation::Failure
    // or any other error (which the caller answers with "Internal error").
    Json dispatch(const std::string& method, const Json& params);

    // Validates one tool call and routes it to its family.
    ToolOutcome callTool(const std::string& tool, const Json& arguments);

    // --- Reply shapes ---

    static std::string rpcError(const Json& id, const RPCError& error);
    // One reply object to its line: sorted keys, slashes not escaped, compact, invalid UTF-8
    // repaired; the empty text when the object cannot be serialised.
    static std::string replyText(const Json& reply);
    static std::string oversizedReply();

private:
    Json initializeResult(const Json& params) const;
    // The tool call; records the refusal its tool reports.
    ToolOutcome toolsCall(const Json& params);

    void record(std::string_view tool, MCPRefusal category,
                const std::optional<std::string>& param = std::nullopt,
                const std::vector<std::string>& argKeys = {}) const;
    std::optional<std::string> handleCall(const Json& message);

    std::optional<MCPValidationLog> validationLog_;
    ProtectedContent includeProtected_;
    MeetingTools meetingTools_;
    ClipTools clipTools_;
    ExtraTools extraTools_;
    const Env& env_;
};

}  // namespace varn
