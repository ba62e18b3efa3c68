/*
 * Turns an agent's query and time bounds into a JSON payload of matching dictations. The bounds
 * become a window first; the search then pulls candidate rows through a callback, narrowed by one
 * word, and decides on each row itself by time, final text, protection and the full query. The
 * data-root overload only supplies settings and a callback over the history file. No state is kept
 * between calls, and the word lists are views into folded strings that must outlive them.
 */
#include "AgentDictations.h"

#include <algorithm>

#include "FoldedWords.h"
#include "varn/platform/SearchFolder.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn::AgentDictations {

namespace {

using Row = DictationHistory::Row;
using TimeRange = DictationHistory::TimeRange;

// The text a dictation ended with: the correction, else the inserted text, else what was
// heard; an empty text that is present still counts as the choice.
std::string_view finalText(const Row& row) {
    // The returned view points into the row, so it is valid only as long as the row is.
    if (row.corrected) return *row.corrected;
    if (row.text) return *row.text;
    if (row.raw) return *row.raw;
    return {};
}

}  // namespace

// The base is initialised before the member, so the message reads the parameter before it is moved
// from.
InvalidBound::InvalidBound(std::string param)
    : Error("unreadable bound: " + param), param_(std::move(param)) {}

std::optional<DateBound> parseBound(std::string_view text, DateBound::Side side, Timestamp now) {
    return DateBound::parse(text, side, now);
}

TimeRange range(std::optional<std::string_view> since, std::optional<std::string_view> until,
                Timestamp now) {
    std::optional<DateBound> lower;
    std::optional<DateBound> upper;
    if (since) {
        lower = parseBound(*since, DateBound::Side::since, now);
        if (!lower) throw InvalidBound("since");
    }
    if (until) {
        upper = parseBound(*until, DateBound::Side::until, now);
        if (!upper) throw InvalidBound("until");
    }
    return range(lower, upper);
}

TimeRange range(const std::optional<DateBound>& since, const std::optional<DateBound>& until) {
    TimeRange window;
    if (since) window.since = since->date;
    if (until) {
        window.until = until->date;
        window.untilExclusive = until->exclusive;
    }
    return window;
}

Json search(const MCPAccessSettings& access, std::string_view query, const TimeRange& range,
            std::int64_t limit, const Fetch& fetch) {
    if (!access.dictations) {
        return {{"count", 0},
                {"dictations", Json::array()},
                {"enabled", false},
                {"hint", std::string(offHint)}};
    }
    const std::string trimmed(text::trimWhitespace(query));
    // Clamped before the cast: a limit of -1 becomes 1 instead of a huge unsigned number, and 500
    // becomes 50.
    const auto wanted = static_cast<std::size_t>(std::clamp(limit, kMinLimit, kMaxLimit));
    const std::string foldedQuery = SearchFolder::folded(trimmed);
    const std::vector<std::string_view> queryWords = text::whitespaceWords(foldedQuery);
    const DictationProtection filter =
        DictationProtection::of(access.protectedApps, access.protectedLabels);

    // The history narrows by the first word as the agent wrote it; the binding filter is the
    // folded one below.
    const std::vector<std::string_view> typed = text::whitespaceWords(trimmed);
    // For "Angebot Montag" only "Angebot" narrows the fetch, so the candidate limit counts rows
    // without "Montag" too; a full match beyond it is not found.
    const std::vector<Row> rows =
        fetch(typed.empty() ? std::string() : std::string(typed.front()), range, kCandidateLimit);

    Json entries = Json::array();
    for (const Row& row : rows) {
        if (entries.size() >= wanted) break;
        if (!range.contains(row.ts)) continue;
        const std::string_view text = text::trimWhitespace(finalText(row));
        // A correction of blanks alone is still the final text and trims to nothing, so the row is
        // dropped even when its raw text has words.
        if (text.empty()) continue;
        // A withheld row uses up no place in the limit and is not counted in the payload.
        if (filter.withholds(row)) continue;
        if (!foldedwords::containsAll(SearchFolder::folded(text), queryWords)) continue;
        Json entry{{"at", iso8601::format(row.ts)}, {"id", row.id}, {"text", std::string(text)}};
        if (row.app) entry["app"] = *row.app;
        if (row.mode) entry["mode"] = *row.mode;
        entries.push_back(std::move(entry));
    }

    // The size must be read before the entries are moved; braced initialisers run left to right,
    // so "count" stays ahead of "dictations".
    Json payload{{"count", entries.size()}, {"dictations", std::move(entries)}, {"enabled", true}};
    if (!trimmed.empty()) payload["query"] = trimmed;
    if (range.since) payload["since"] = iso8601::format(*range.since);
    if (range.until) payload["until"] = iso8601::format(*range.until);
    return payload;
}

Json search(const std::filesystem::path& home, std::string_view query, const TimeRange& range,
            std::int64_t limit) {
    const MCPAccessSettings access = MCPAccessSettings::load(home / MCPAccessSettings::fileName);
    const std::filesystem::path file = home / "data" / "history.db";
    return search(access, query, range, limit,
                  [&file](const std::string& word, const TimeRange& window, std::int64_t rows) {
                      std::error_code ignored;
                      // A failed check counts as a missing file, which gives an enabled payload
                      // with no entries.
                      if (!std::filesystem::exists(file, ignored)) return std::vector<Row>{};
                      DictationHistory history(file);
                      return fetch(history, word, window, rows);
                  });
}

std::vector<Row> fetch(DictationHistory& history, std::string_view word, const TimeRange& range,
                       std::int64_t limit) {
    const std::string folded = SearchFolder::folded(word);
    const std::vector<std::string_view> pieces = text::whitespaceWords(folded);
    return history.filter(range, limit, [&pieces](const Row& row) {
        if (pieces.empty()) return true;
        for (const auto* text : {&row.raw, &row.text, &row.corrected}) {
            // All pieces must occur in the same field. With raw "Meyer" corrected to "Maier",
            // "meyer" passes here, but the search drops the row because it looks at the correction
            // alone.
            if (*text && foldedwords::containsAll(SearchFolder::folded(**text), pieces))
                return true;
        }
        return false;
    });
}

}  // namespace varn::AgentDictations
