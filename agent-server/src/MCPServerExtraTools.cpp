// The bodies of the snippets and dictation tools of MCPServer.
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <memory>

#include "varn/agent/AgentDictations.h"
#include "varn/agent/MCPServer.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr std::int64_t kDefaultDictationLimit = 10;

// Compares triggers without regard to case in the process's locale. The POSIX locale's
// collation puts every capital before every small letter, so it falls back to the root order,
// the locale-neutral one.
class TriggerOrder {
public:
    TriggerOrder() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        collator_.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            collator_.reset();
            return;
        }
        collator_->setStrength(icu::Collator::SECONDARY);  // accents count, case does not
    }

    bool less(const std::string& a, const std::string& b) const {
        if (collator_) {
            UErrorCode status = U_ZERO_ERROR;
            const UCollationResult result = collator_->compareUTF8(
                icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
            if (U_SUCCESS(status)) return result == UCOL_LESS;
        }
        return text::caseFolded(a) < text::caseFolded(b);
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

Json MCPServer::listSnippets() const {
    const std::vector<MCPSnippet> loaded = config_.snippets();
    std::vector<const MCPSnippet*> kept;
    for (const MCPSnippet& snippet : loaded) {
        // The text is not looked at once the trigger gives the snippet away.
        if (!MCPSnippet::looksSensitive(snippet.trigger) &&
            !MCPSnippet::looksSensitive(snippet.text)) {
            kept.push_back(&snippet);
        }
    }
    const TriggerOrder order;
    std::stable_sort(kept.begin(), kept.end(), [&order](const MCPSnippet* a, const MCPSnippet* b) {
        return order.less(a->trigger, b->trigger);
    });
    Json snippets = Json::array();
    for (const MCPSnippet* snippet : kept) {
        snippets.push_back(
            {{"id", snippet->id}, {"text", snippet->text}, {"trigger", snippet->trigger}});
    }
    return {{"count", kept.size()},
            {"snippets", std::move(snippets)},
            {"withheld", loaded.size() - kept.size()}};
}

Json MCPServer::searchDictations(const ToolArguments& arguments) const {
    return AgentDictations::search(config_.access(), arguments.query.value_or(""),
                                   AgentDictations::range(arguments.since, arguments.until),
                                   arguments.limit.value_or(kDefaultDictationLimit),
                                   config_.dictations);
}

}  // namespace varn
