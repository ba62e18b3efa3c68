#include "varn/agent/MCPSnippet.h"

#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"

namespace varn {

namespace {

// One entry of the file; throws JsonError when a required key is missing or mistyped.
struct Entry {
    MCPSnippet snippet;
    bool deleted = false;

    static Entry decode(const Json& object) {
        json::requireObject(object);
        Entry entry;
        entry.snippet.id = json::asString(json::require(object, "id"), "id");
        entry.snippet.trigger = json::asString(json::require(object, "trigger"), "trigger");
        entry.snippet.text = json::asString(json::require(object, "text"), "text");
        // "deleted" is optional; null counts as absent, any other non-Boolean fails.
        if (const Json* deleted = json::optional(object, "deleted")) {
            entry.deleted = json::asBool(*deleted, "deleted");
        }
        return entry;
    }
};

}  // namespace

std::filesystem::path MCPSnippet::defaultURL() {
    return VarnHome::url() / "data" / "snippets.json";
}

std::vector<MCPSnippet> MCPSnippet::load(const std::filesystem::path& url) {
    try {
        const std::optional<Json> document = json::parse(files::readFile(url));
        if (!document || !document->is_object()) return {};
        const std::string format = json::asString(json::require(*document, "format"), "format");
        const Json& list = json::require(*document, "snippets");
        if (!list.is_array()) return {};
        std::vector<Entry> entries;
        entries.reserve(list.size());
        for (const Json& item : list)
            entries.push_back(Entry::decode(item));
        if (format != kFormat) return {};
        std::vector<MCPSnippet> snippets;
        for (Entry& entry : entries) {
            if (!entry.deleted) snippets.push_back(std::move(entry.snippet));
        }
        return snippets;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace varn
