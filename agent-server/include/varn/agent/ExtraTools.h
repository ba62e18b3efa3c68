// The extra tools: varn_get_clip (answered by the clip family), varn_list_snippets and
// varn_search_dictations. Snippets, access settings and the dictation history are read afresh
// through the configuration on every call; nothing is written.
//
// The family owns its slice of the server's configuration, fixed for its life. Calls come from
// the server task one after another; the family keeps no state between them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "varn/agent/ClipTools.h"
#include "varn/agent/MCPSnippet.h"
#include "varn/agent/ToolArguments.h"
#include "varn/agent/ToolCatalogue.h"
#include "varn/agent/ToolOutcome.h"
#include "varn/core/DictationHistory.h"
#include "varn/core/MCPAccessSettings.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/Json.h"

namespace varn {

class ExtraTools {
public:
    // The data sources. A callback left empty makes the tools that need it fail with
    // "Internal error".
    struct Config {
        std::function<std::vector<MCPSnippet>()> snippets;
        std::function<MCPAccessSettings()> access;
        // Dictation history search: first query word, time range, row limit. It must hand over
        // at least every row whose text contains the word after the search's folding
        // (AgentDictations::fetch does so); the search filters the rows again.
        std::function<std::vector<DictationHistory::Row>(
            const std::string&, const DictationHistory::TimeRange&, std::int64_t)>
            dictations;
        // Why the data root cannot be read (VarnHome::problem), asked when the history is
        // closed to agents, so that the reply names that cause rather than the setting. Empty:
        // the root counts as readable.
        std::function<std::optional<VarnHome::Problem>()> dataRootProblem;
    };

    // `clips` answers varn_get_clip.
    ExtraTools(Config config, ClipTools clips);

    // Runs one of the family's tools over validated arguments. Throws any error of a data
    // source (which the server answers with "Internal error").
    ToolOutcome call(const ToolCatalogue::Entry& entry, const ToolArguments& arguments) const;

private:
    // varn_list_snippets: {"count", "withheld", "snippets"}; snippets that look like
    // credentials are only counted, the rest sorted by trigger (case-insensitive, current
    // locale, stable).
    Json listSnippets() const;
    // varn_search_dictations over the validated arguments.
    Json searchDictations(const ToolArguments& arguments) const;

    Config config_;
    ClipTools clips_;
};

}  // namespace varn
