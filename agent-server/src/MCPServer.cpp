#include "varn/agent/MCPServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "EmptyJsonObject.h"
#include "varn/agent/MCPFrameReader.h"
#include "varn/agent/MCPValidation.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr std::string_view kOversizedMessage =
    "Invalid Request: Nachricht größer als 4 MiB, verworfen.";
static_assert(MCPServer::kMaxFrameBytes == 4 * 1024 * 1024, "the oversized message names 4 MiB");

constexpr std::string_view kRequestTool = "rpc";

// A tool of a family that no router serves; answered with "Internal error".
class ToolUnavailable : public Error {
public:
    explicit ToolUnavailable(std::string_view tool)
        : Error("tool not available: " + std::string(tool)) {}
};

const Json& nullValue() {
    static const Json null;
    return null;
}

// The methods whose result is an empty object.
bool answersEmpty(std::string_view method) {
    return method == "ping" || method == "notifications/initialized" ||
           method == "notifications/cancelled" || method == "initialized";
}

// The prepared result text of a method whose answer needs no work (an empty object, or the
// catalogue serialised once); no value for every other method.
std::optional<std::string_view> preparedResult(std::string_view method) {
    if (answersEmpty(method)) return std::string_view("{}");
    if (method == "tools/list") return std::string_view(ToolCatalogue::toolsListResult());
    return std::nullopt;
}

// Longer lines are left to the server task rather than parsed twice.
constexpr std::size_t kProtocolOnlyMaxBytes = 4096;

// Whether a line may be a request with a prepared result: it must spell one of those method
// names as a plain string. A cheap look before any parsing; the parse decides.
bool mayBeProtocolOnly(std::string_view line) {
    if (line.size() > kProtocolOnlyMaxBytes) return false;
    return line.find("\"ping\"") != std::string_view::npos ||
           line.find("\"tools/list\"") != std::string_view::npos ||
           line.find("initialized\"") != std::string_view::npos ||
           line.find("\"notifications/cancelled\"") != std::string_view::npos;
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

constexpr std::string_view kResultHead = R"({"id":)";
constexpr std::string_view kResultMiddle = R"(,"jsonrpc":"2.0","result":)";

// {"id": id, "jsonrpc": "2.0", "result": ...} from the result's serialised text, as
// MCPServer::replyText writes the whole object (sorted keys, compact). Sized once, with room
// for the line feed that serve() appends.
std::string resultLine(const Json& id, std::string_view resultText) {
    const std::string idText = MCPServer::replyText(id);
    if (idText.empty()) return MCPServer::replyText(internalError(nullptr));
    std::string line;
    line.reserve(kResultHead.size() + idText.size() + kResultMiddle.size() + resultText.size() + 2);
    line += kResultHead;
    line += idText;
    line += kResultMiddle;
    line += resultText;
    line += '}';
    return line;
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

MCPServer::MCPServer(Config config, const Env& env)
    : validationLog_(std::move(config.validationLog)),
      includeProtected_(config.includeProtected),
      meetingTools_(std::move(static_cast<MeetingTools::Config&>(config)), includeProtected_),
      clipTools_(std::move(static_cast<ClipTools::Config&>(config)), includeProtected_),
      extraTools_(std::move(static_cast<ExtraTools::Config&>(config)), clipTools_),
      env_(env) {}

void MCPServer::record(std::string_view tool, MCPRefusal category,
                       const std::optional<std::string>& param,
                       const std::vector<std::string>& argKeys) const {
    if (validationLog_) validationLog_->record(tool, category, param, argKeys);
}

void MCPServer::serve(int input, int output) {
    // Runs on the reader thread while this task is idle: the request is answered without
    // waking this task, and still after every earlier reply.
    const auto shortcut = [output](std::string_view line) {
        std::optional<std::string> reply = protocolOnlyReply(line);
        if (!reply) return MCPFrameReader::ShortcutResult::declined;
        if (reply->empty()) return MCPFrameReader::ShortcutResult::answered;
        reply->push_back('\n');
        return writeFully(output, *reply) ? MCPFrameReader::ShortcutResult::answered
                                          : MCPFrameReader::ShortcutResult::outputClosed;
    };
    MCPFrameReader reader(input, kMaxFrameBytes, kFrameSlots, {}, shortcut);
    while (std::optional<MCPFrame> frame = reader.next()) {
        std::string reply;
        if (frame->kind == MCPFrame::Kind::oversized) {
            record(kRequestTool, MCPRefusal::frameTooLarge);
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
            record(kRequestTool, MCPRefusal::parseError);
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
        record(kRequestTool, MCPRefusal::invalidRequest);
        const Json id = message.is_object() && message.contains("id") ? message["id"] : Json();
        return rpcError(id, RPCError::invalidRequest());
    } catch (...) {
        // Only a failure to allocate can get here; the request cannot be identified any more.
        return replyText(internalError(nullptr));
    }
}

std::optional<std::string> MCPServer::protocolOnlyReply(std::string_view line) {
    try {
        if (!mayBeProtocolOnly(line)) return std::nullopt;
        const std::optional<Json> parsed = json::parse(line, kMaxJsonDepth);
        // Parse errors and invalid requests are logged: the server task answers them.
        if (!parsed || !parsed->is_object()) return std::nullopt;
        const auto jsonrpc = parsed->find("jsonrpc");
        const auto method = parsed->find("method");
        if (jsonrpc == parsed->end() || !jsonrpc->is_string() || *jsonrpc != "2.0" ||
            method == parsed->end() || !method->is_string()) {
            return std::nullopt;
        }
        const std::optional<std::string_view> result =
            preparedResult(method->get_ref<const std::string&>());
        if (!result) return std::nullopt;
        const auto id = parsed->find("id");
        if (id == parsed->end()) return std::string();
        return resultLine(*id, *result);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> MCPServer::handleCall(const Json& message) {
    const auto idIt = message.find("id");
    const bool hasId = idIt != message.end();
    const Json& id = hasId ? *idIt : nullValue();
    const std::string& method = message.find("method")->get_ref<const std::string&>();
    const auto paramsIt = message.find("params");
    const bool paramsObject = paramsIt != message.end() && paramsIt->is_object();
    const Json& params = paramsObject ? *paramsIt : emptyjson::object();
    try {
        // The answers that need no work: an empty object, and the catalogue serialised once.
        if (const std::optional<std::string_view> result = preparedResult(method)) {
            if (!hasId) return std::nullopt;
            return resultLine(id, *result);
        }
        if (method == "tools/call" && paramsIt != message.end() && !paramsObject) {
            throw MCPValidation::Failure(MCPValidation::kUnknownTool, MCPRefusal::invalidType,
                                         "arguments");
        }
        const Json result = dispatch(method, params);
        if (!hasId) return std::nullopt;
        const std::string text = replyText(result);
        if (text.empty()) return lineOrInternalError(internalError(id), id);
        return resultLine(id, text);
    } catch (const MCPValidation::Failure& failure) {
        record(failure.tool(), failure.category(), failure.param(), argumentKeys(params));
        if (!hasId) return std::nullopt;
        return rpcError(id, RPCError::invalidParams(failure.message()));
    } catch (const RPCError& error) {
        if (error.kind() == RPCError::Kind::methodNotFound) {
            record(kRequestTool, MCPRefusal::methodNotFound);
        }
        if (!hasId) return std::nullopt;
        return rpcError(id, error);
    } catch (...) {
        if (!hasId) return std::nullopt;
        return lineOrInternalError(internalError(id), id);
    }
}

Json MCPServer::dispatch(const std::string& method, const Json& params) {
    if (method == "initialize") return initializeResult(params);
    if (answersEmpty(method)) return Json::object();
    if (method == "tools/list") return {{"tools", ToolCatalogue::tools()}};
    if (method == "tools/call") return toolsCall(params).result;
    throw RPCError::methodNotFound(method);
}

Json MCPServer::initializeResult(const Json& params) const {
    std::string chosen(protocolVersions.front());
    if (params.is_object()) {
        const auto requested = params.find("protocolVersion");
        if (requested != params.end() && requested->is_string() &&
            std::find(protocolVersions.begin(), protocolVersions.end(),
                      requested->get_ref<const std::string&>()) != protocolVersions.end()) {
            chosen = requested->get<std::string>();
        }
    }
    return {{"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"instructions", ToolCatalogue::instructions(includeProtected_)},
            {"protocolVersion", chosen},
            {"serverInfo", {{"name", name}, {"title", title}, {"version", version}}}};
}

ToolOutcome MCPServer::toolsCall(const Json& params) {
    const auto nameIt = params.find("name");
    if (nameIt == params.end()) {
        throw MCPValidation::Failure(MCPValidation::kUnknownTool, MCPRefusal::missingParameter,
                                     "name");
    }
    if (!nameIt->is_string()) {
        throw MCPValidation::Failure(MCPValidation::kUnknownTool, MCPRefusal::invalidType, "name");
    }
    const std::string& tool = nameIt->get_ref<const std::string&>();
    const auto arguments = params.find("arguments");
    if (arguments != params.end() && !arguments->is_object()) {
        throw MCPValidation::Failure(tool, MCPRefusal::invalidType, "arguments");
    }
    ToolOutcome outcome =
        callTool(tool, arguments != params.end() ? *arguments : emptyjson::object());
    if (outcome.logged) record(tool, *outcome.logged, outcome.param, argumentKeys(params));
    return outcome;
}

ToolOutcome MCPServer::callTool(const std::string& tool, const Json& arguments) {
    const ToolArguments normalised = MCPValidation::validate(tool, arguments, env_);
    // The validation refuses every name the catalogue lacks.
    const ToolCatalogue::Entry& entry = *ToolCatalogue::find(tool);
    switch (entry.family) {
        case ToolCatalogue::Family::meetings:
            return meetingTools_.call(entry, normalised);
        case ToolCatalogue::Family::clips:
            return clipTools_.call(entry, normalised);
        case ToolCatalogue::Family::extra:
            return extraTools_.call(entry, normalised);
    }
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

}  // namespace varn
