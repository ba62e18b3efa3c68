/*
 * Answers three catalogue tools: a clip lookup handed on to ClipTools, the list of snippets, and
 * the search in dictations. `call` picks the handler by the entry's tool; the two handlers here
 * build a JSON payload that ToolReply::result wraps, while the clip result is passed on as it
 * comes. Snippets, access settings and dictations come through Config.
 */
#include "varn/agent/ExtraTools.h"

#include <algorithm>
#include <memory>

#include "AgentDictations.h"
#include "ToolReply.h"
#include "varn/agent/MCPValidation.h"
#include "varn/platform/CaseInsensitiveOrder.h"

namespace varn {

namespace {

// Used only when the request names no limit.
constexpr std::int64_t kDefaultDictationLimit = 10;

}  // namespace

ExtraTools::ExtraTools(Config config, ClipTools clips)
    : config_(std::move(config)), clips_(std::move(clips)) {}

ToolOutcome ExtraTools::call(const ToolCatalogue::Entry& entry,
                             const ToolArguments& arguments) const {
    switch (entry.tool) {
        case ToolCatalogue::Tool::getClip:
            return {.result = clips_.getClip(entry, arguments)};
        case ToolCatalogue::Tool::listSnippets:
            return {.result = ToolReply::result(listSnippets())};
        case ToolCatalogue::Tool::searchDictations:
            return {.result = ToolReply::result(searchDictations(arguments))};
        default:
            // The routing by family makes this unreachable.
            throw MCPValidation::Failure(entry.name, MCPRefusal::unknownTool);
    }
}

Json ExtraTools::listSnippets() const {
    // `kept` holds pointers into this vector, so it must stay alive and unchanged until the
    // payload is built.
    const std::vector<MCPSnippet> loaded = config_.snippets();
    std::vector<const MCPSnippet*> kept;
    for (const MCPSnippet& snippet : loaded) {
        // The text is not looked at once the trigger gives the snippet away.
        if (!MCPSnippet::looksSensitive(snippet.trigger) &&
            !MCPSnippet::looksSensitive(snippet.text)) {
            kept.push_back(&snippet);
        }
    }
    const CaseInsensitiveOrder order;
    // Stable, so snippets whose triggers compare equal keep the order in which they were loaded.
    std::stable_sort(kept.begin(), kept.end(), [&order](const MCPSnippet* a, const MCPSnippet* b) {
        return order.less(a->trigger, b->trigger);
    });
    Json snippets = Json::array();
    for (const MCPSnippet* snippet : kept) {
        snippets.push_back(
            {{"id", snippet->id}, {"text", snippet->text}, {"trigger", snippet->trigger}});
    }
    // The two counts add up to the snippets loaded: with five loaded and two sensitive, count is 3
    // and withheld is 2.
    return {{"count", kept.size()},
            {"snippets", std::move(snippets)},
            {"withheld", loaded.size() - kept.size()}};
}

Json ExtraTools::searchDictations(const ToolArguments& arguments) const {
    // Read once per call, so the search and the hint below go by the same settings.
    const MCPAccessSettings access = config_.access();
    Json payload = AgentDictations::search(access, arguments.query.value_or(""),
                                           AgentDictations::range(arguments.since, arguments.until),
                                           arguments.limit.value_or(kDefaultDictationLimit),
                                           config_.dictations);
    // Without a readable data root the settings read as all off: say so rather than ask the
    // user to switch on what may well be on.
    if (!access.dictations && config_.dataRootProblem && config_.dataRootProblem())
        payload["hint"] = std::string(AgentDictations::noDataRootHint);
    return payload;
}

}  // namespace varn
