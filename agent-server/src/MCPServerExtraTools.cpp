// The bodies of the snippets and dictation tools of MCPServer.
#include <algorithm>
#include <memory>

#include "varn/agent/AgentDictations.h"
#include "varn/agent/MCPServer.h"
#include "varn/platform/CaseInsensitiveOrder.h"

namespace varn {

namespace {

constexpr std::int64_t kDefaultDictationLimit = 10;

}  // namespace

Json MCPServer::listSnippets() const {
    const std::vector<MCPSnippet> loaded = config_.snippets();
    // These point into loaded, so loaded must stay alive and unchanged until the JSON array is
    // built.
    std::vector<const MCPSnippet*> kept;
    for (const MCPSnippet& snippet : loaded) {
        // The text is not looked at once the trigger gives the snippet away.
        if (!MCPSnippet::looksSensitive(snippet.trigger) &&
            !MCPSnippet::looksSensitive(snippet.text)) {
            kept.push_back(&snippet);
        }
    }
    const CaseInsensitiveOrder order;
    // A stable sort keeps snippets whose triggers differ only in case in the order in which the
    // configuration returned them.
    std::stable_sort(kept.begin(), kept.end(), [&order](const MCPSnippet* a, const MCPSnippet* b) {
        return order.less(a->trigger, b->trigger);
    });
    Json snippets = Json::array();
    for (const MCPSnippet* snippet : kept) {
        snippets.push_back(
            {{"id", snippet->id}, {"text", snippet->text}, {"trigger", snippet->trigger}});
    }
    // Only the number of dropped snippets is reported, not which ones: with five loaded and two
    // held back, count is 3 and withheld is 2.
    return {{"count", kept.size()},
            {"snippets", std::move(snippets)},
            {"withheld", loaded.size() - kept.size()}};
}

Json MCPServer::searchDictations(const ToolArguments& arguments) const {
    // An absent query is passed on as an empty string and an absent limit as 10, so both optional
    // arguments have a value before the search starts.
    return AgentDictations::search(config_.access(), arguments.query.value_or(""),
                                   AgentDictations::range(arguments.since, arguments.until),
                                   arguments.limit.value_or(kDefaultDictationLimit),
                                   config_.dictations);
}

}  // namespace varn
