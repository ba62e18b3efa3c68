/*
 * Builds the JSON that tools answer with: result wraps a payload, error and clipError wrap a
 * refusal. A refusal's text is put together as code, message and parameter hint, and the same code
 * string goes into the structured content, so the two cannot disagree. Nothing is kept between
 * calls.
 */
#include "ToolReply.h"

#include <exception>

#include "varn/agent/MCPValidation.h"

namespace varn {

namespace {

constexpr std::string_view kRevokedMessage =
    "Zugriff widerrufen. Bereits gelesenen Inhalt nicht weiterverwenden; nur erneut "
    "freigegebene Meetings abrufen.";
constexpr std::string_view kMeetingNotFoundMessage =
    "Kein freigegebenes Meeting gefunden. IDs liefert varn_list_meetings.";

}  // namespace

Json ToolReply::result(Json payload) {
    std::string text;
    try {
        text = json::dump(payload, json::Layout::pretty);
    } catch (const std::exception&) {
        // A payload that cannot be dumped still goes out as a success: the text is empty and the
        // structured content carries the data.
        text.clear();
    }
    Json out = Json::object();
    out["content"] = Json::array({Json::object()});
    out["content"][0]["text"] = std::move(text);
    out["content"][0]["type"] = "text";
    out["isError"] = false;
    // The move comes last because the dump above still reads the payload.
    out["structuredContent"] = std::move(payload);
    return out;
}

Json ToolReply::error(ToolErrorCode code, std::string_view meeting, std::string_view tool,
                      const std::optional<std::string>& message) {
    std::string text;
    if (message) {
        text = *message;
    } else if (code == ToolErrorCode::accessRevoked) {
        text = kRevokedMessage;
    } else {
        // For example, notFound without a message gives "not_found: Kein freigegebenes Meeting
        // gefunden. ..." and then the tool's hint.
        text = kMeetingNotFoundMessage;
    }
    const std::string raw(rawValue(code));
    const std::string content = raw + ": " + text + " " + MCPValidation::hint(tool);
    return {{"content", Json::array({{{"text", content}, {"type", "text"}}})},
            {"isError", true},
            {"structuredContent", {{"error", raw}, {"meeting", std::string(meeting)}}}};
}

Json ToolReply::clipError(ToolErrorCode code, std::string_view clip, std::string_view tool,
                          std::string_view message, std::optional<std::string_view> example) {
    const std::string raw(rawValue(code));
    std::string content = raw;
    content += ": ";
    content += message;
    content += ' ';
    content += MCPValidation::hint(tool, example);
    return {{"content", Json::array({{{"text", std::move(content)}, {"type", "text"}}})},
            {"isError", true},
            {"structuredContent", {{"clip", std::string(clip)}, {"error", raw}}}};
}

}  // namespace varn
