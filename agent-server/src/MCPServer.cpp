#include "varn/agent/MCPServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "varn/agent/MCPFrameReader.h"
#include "varn/agent/MCPValidation.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr std::string_view kOversizedMessage =
    "Invalid Request: Nachricht größer als 4 MiB, verworfen.";
static_assert(MCPServer::kMaxFrameBytes == 4 * 1024 * 1024, "the oversized message names 4 MiB");

// A tool whose family is not wired into this server; answered with "Internal error".
class ToolUnavailable : public Error {
public:
    explicit ToolUnavailable(const std::string& tool) : Error("tool not available: " + tool) {}
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The keys of "arguments" inside a call's parameters, when that is an object.
std::vector<std::string> argumentKeys(const Json& params) {
    std::vector<std::string> keys;
    if (!params.is_object()) return keys;
    const auto arguments = params.find("arguments");
    if (arguments == params.end() || !arguments->is_object()) return keys;
    for (const auto& item : arguments->items())
        keys.push_back(item.key());
    return keys;
}

Json internalError(const Json& id) {
    return {{"error", {{"code", -32603}, {"message", "Internal error"}}},
            {"id", id},
            {"jsonrpc", "2.0"}};
}

// A reply line that always goes out: when the reply cannot be serialised (a number that JSON
// cannot hold), the request gets "Internal error" with its id, and when not even the id can be
// written, with id null.
std::string lineOrInternalError(const Json& reply, const Json& id) {
    std::string text = MCPServer::replyText(reply);
    if (!text.empty()) return text;
    text = MCPServer::replyText(internalError(id));
    if (!text.empty()) return text;
    return MCPServer::replyText(internalError(nullptr));
}

// Writes every byte; waits with poll when the descriptor is non-blocking and full.
bool writeFully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiter{fd, POLLOUT, 0};
            if (::poll(&waiter, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

// --- RPCError ---

MCPServer::RPCError::RPCError(Kind kind, std::string detail)
    : Error("JSON-RPC error"), kind_(kind), detail_(std::move(detail)) {}

MCPServer::RPCError MCPServer::RPCError::methodNotFound(std::string method) {
    return RPCError(Kind::methodNotFound, std::move(method));
}
MCPServer::RPCError MCPServer::RPCError::invalidParams(std::string text) {
    return RPCError(Kind::invalidParams, std::move(text));
}
MCPServer::RPCError MCPServer::RPCError::parse() {
    return RPCError(Kind::parse, {});
}
MCPServer::RPCError MCPServer::RPCError::invalidRequest() {
    return RPCError(Kind::invalidRequest, {});
}

int MCPServer::RPCError::code() const {
    switch (kind_) {
        case Kind::methodNotFound:
            return -32601;
        case Kind::invalidParams:
            return -32602;
        case Kind::parse:
            return -32700;
        case Kind::invalidRequest:
            return -32600;
    }
    return -32603;
}

std::string MCPServer::RPCError::message() const {
    switch (kind_) {
        case Kind::methodNotFound:
            return "Method not found. Gültige Methoden: initialize, ping, tools/list, tools/call.";
        case Kind::invalidParams:
            return "Invalid params: " + detail_;
        case Kind::parse:
            return "Parse error";
        case Kind::invalidRequest:
            return "Invalid Request";
    }
    return "Internal error";
}

// --- Server ---

MCPServer::MCPServer(Config config, const Clock& clock)
    : config_(std::move(config)), clock_(clock) {}

void MCPServer::record(std::string_view tool, std::string_view category,
                       const std::optional<std::string>& param,
                       const std::vector<std::string>& argKeys) const {
    if (config_.validationLog) config_.validationLog->record(tool, category, param, argKeys);
}

void MCPServer::serve(int input, int output) {
    MCPFrameReader reader(input, kMaxFrameBytes, kFrameSlots);
    while (std::optional<MCPFrame> frame = reader.next()) {
        std::string reply;
        if (frame->kind == MCPFrame::Kind::oversized) {
            record("rpc", "frame_too_large");
            reply = oversizedReply();
        } else if (text::trimBlanks(frame->text).empty()) {
            continue;
        } else if (std::optional<std::string> answer = handle(frame->text)) {
            reply = std::move(*answer);
        } else {
            continue;
        }
        reply.push_back('\n');
        // Nobody reads the replies any more: stop reading too.
        if (!writeFully(output, reply)) return;
    }
}

std::optional<std::string> MCPServer::handle(std::string_view line) {
    try {
        const std::optional<Json> parsed = json::parse(line, kMaxJsonDepth);
        if (!parsed || !(parsed->is_object() || parsed->is_array())) {
            record("rpc", "parse_error");
            return rpcError(nullptr, RPCError::parse());
        }
        const Json& message = *parsed;
        if (message.is_object()) {
            const auto jsonrpc = message.find("jsonrpc");
            const auto method = message.find("method");
            if (jsonrpc != message.end() && jsonrpc->is_string() && *jsonrpc == "2.0" &&
                method != message.end() && method->is_string()) {
                return handleCall(message);
            }
            // A response from the client (whatever its "jsonrpc" says) is not answered.
            if (message.contains("result") || message.contains("error")) return std::nullopt;
        }
        record("rpc", "invalid_request");
        const Json id = message.is_object() && message.contains("id") ? message["id"] : Json();
        return rpcError(id, RPCError::invalidRequest());
    } catch (...) {
        // Only a failure to allocate can get here; the request cannot be identified any more.
        return replyText(internalError(nullptr));
    }
}

std::optional<std::string> MCPServer::handleCall(const Json& message) {
    const bool hasId = message.contains("id");
    const Json id = hasId ? message["id"] : Json();
    const std::string method = message["method"].get<std::string>();
    const auto paramsIt = message.find("params");
    const Json params =
        paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : Json::object();
    const std::vector<std::string> argKeys = argumentKeys(params);
    try {
        Json result;
        if (method == "tools/call" && paramsIt != message.end() && !paramsIt->is_object()) {
            throw MCPValidation::Failure("unknown", "invalid_type", "arguments");
        }
        result = dispatch(method, params);
        if (result.is_object()) {
            const auto structured = result.find("structuredContent");
            if (structured != result.end() && structured->is_object()) {
                const auto error = structured->find("error");
                if (error != structured->end() && *error == "out_of_range") {
                    record("varn_get_clip_frame", "out_of_range", "timestamp_s", argKeys);
                }
            }
        }
        if (!hasId) return std::nullopt;
        return lineOrInternalError({{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}},
                                   id);
    } catch (const MCPValidation::Failure& failure) {
        record(failure.tool(), failure.category(), failure.param(), argKeys);
        if (!hasId) return std::nullopt;
        return rpcError(id, RPCError::invalidParams(failure.message()));
    } catch (const RPCError& error) {
        if (error.kind() == RPCError::Kind::methodNotFound) record("rpc", "method_not_found");
        if (!hasId) return std::nullopt;
        return rpcError(id, error);
    } catch (...) {
        if (!hasId) return std::nullopt;
        return lineOrInternalError(internalError(id), id);
    }
}

Json MCPServer::dispatch(const std::string& method, const Json& params) {
    if (method == "initialize") return initializeResult(params);
    if (method == "notifications/initialized" || method == "notifications/cancelled" ||
        method == "initialized" || method == "ping") {
        return Json::object();
    }
    if (method == "tools/list") return {{"tools", tools()}};
    if (method == "tools/call") return toolsCall(params);
    throw RPCError::methodNotFound(method);
}

Json MCPServer::initializeResult(const Json& params) const {
    std::string chosen(protocolVersions.front());
    if (params.is_object()) {
        const auto requested = params.find("protocolVersion");
        if (requested != params.end() && requested->is_string() &&
            contains(protocolVersions, requested->get_ref<const std::string&>())) {
            chosen = requested->get<std::string>();
        }
    }
    return {{"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"instructions", instructions(config_.includeProtected)},
            {"protocolVersion", chosen},
            {"serverInfo", {{"name", name}, {"title", title}, {"version", version}}}};
}

Json MCPServer::toolsCall(const Json& params) {
    const auto nameIt = params.find("name");
    if (nameIt == params.end()) throw MCPValidation::Failure("unknown", "missing_param", "name");
    if (!nameIt->is_string()) throw MCPValidation::Failure("unknown", "invalid_type", "name");
    const std::string tool = nameIt->get<std::string>();
    const auto arguments = params.find("arguments");
    if (arguments != params.end() && !arguments->is_object()) {
        throw MCPValidation::Failure(tool, "invalid_type", "arguments");
    }
    return callTool(tool, arguments != params.end() ? *arguments : Json::object());
}

Json MCPServer::callTool(const std::string& tool, const Json& arguments) {
    const Json normalised = MCPValidation::validate(tool, arguments, clock_);
    if (contains(clipToolNames, tool)) return callClipTool(tool, normalised);
    if (contains(extraToolNames, tool)) return callExtraTool(tool, normalised);
    if (contains(meetingToolNames, tool)) return callMeetingTool(tool, normalised);
    throw MCPValidation::Failure(tool, "unknown_tool");
}

// The meeting and glossary tools come with the meeting stores.
Json MCPServer::callMeetingTool(const std::string& tool, const Json&) {
    throw ToolUnavailable(tool);
}

// The clip tools come with the clip store.
Json MCPServer::callClipTool(const std::string& tool, const Json&) {
    if (!contains(clipToolNames, tool)) throw MCPValidation::Failure(tool, "unknown_tool");
    throw ToolUnavailable(tool);
}

// varn_get_clip comes with the clip store.
Json MCPServer::callExtraTool(const std::string& tool, const Json& arguments) {
    if (tool == "varn_list_snippets") return toolResult(listSnippets());
    if (tool == "varn_search_dictations") return toolResult(searchDictations(arguments));
    if (!contains(extraToolNames, tool)) throw MCPValidation::Failure(tool, "unknown_tool");
    throw ToolUnavailable(tool);
}

// --- Reply shapes ---

std::string MCPServer::rpcError(const Json& id, const RPCError& error) {
    const Json reply{{"error", {{"code", error.code()}, {"message", error.message()}}},
                     {"id", id},
                     {"jsonrpc", "2.0"}};
    return lineOrInternalError(reply, id);
}

std::string MCPServer::replyText(const Json& reply) {
    try {
        return json::dump(reply);
    } catch (const std::exception&) {
        return {};
    }
}

std::string MCPServer::oversizedReply() {
    return replyText({{"error", {{"code", -32600}, {"message", kOversizedMessage}}},
                      {"id", nullptr},
                      {"jsonrpc", "2.0"}});
}

Json MCPServer::toolResult(const Json& payload) {
    std::string text;
    try {
        text = json::dump(payload, json::Layout::pretty);
    } catch (const std::exception&) {
        text.clear();
    }
    return {{"content", Json::array({{{"text", text}, {"type", "text"}}})},
            {"isError", false},
            {"structuredContent", payload}};
}

Json MCPServer::toolError(std::string_view code, std::string_view meeting, std::string_view tool,
                          const std::optional<std::string>& message) {
    std::string text;
    if (message) {
        text = *message;
    } else if (code == "access_revoked") {
        text =
            "Zugriff widerrufen. Bereits gelesenen Inhalt nicht weiterverwenden; nur erneut "
            "freigegebene Meetings abrufen.";
    } else {
        text = "Kein freigegebenes Meeting gefunden. IDs liefert varn_list_meetings.";
    }
    const std::string content = std::string(code) + ": " + text + " " + MCPValidation::hint(tool);
    return {
        {"content", Json::array({{{"text", content}, {"type", "text"}}})},
        {"isError", true},
        {"structuredContent", {{"error", std::string(code)}, {"meeting", std::string(meeting)}}}};
}

}  // namespace varn
