// The dictation history as agents read it: the time window built from relative and absolute
// bounds, and the search that turns the history's rows into the payload of
// varn_search_dictations, leaving out what core's DictationProtection withholds (the filter the
// webhooks' dictation permit applies too). Nothing here knows the server: the search takes the
// settings and a fetch callback.
// Pure functions; callable from any thread (the history guards its own connection).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/agent/DateBound.h"
#include "varn/core/DictationHistory.h"
#include "varn/core/DictationProtection.h"
#include "varn/core/MCPAccessSettings.h"
#include "varn/platform/Error.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn::AgentDictations {

// The text of the payload while the history is closed to agents.
inline constexpr std::string_view offHint =
    "Diktatverlauf für Agents ist aus. Einschalten in Varn unter Datenschutz & Geräte, Geräte & "
    "Verbindungen. Diktate tragen kein eigenes Datenschutzprofil, gefiltert wird nur nach "
    "ausgeschlossenen Apps, dem Wort Kunde und eigenen Lokal-Labels.";

// The hint in place of offHint when the data root cannot be read: whether the user switched
// the history on is then unknown, and switching it on would not help.
inline constexpr std::string_view noDataRootHint =
    "Diktatverlauf nicht lesbar: Der Datenordner von Varn fehlt oder ist nicht lesbar, daher "
    "ist unbekannt, ob der Verlauf für Agents eingeschaltet ist. Den Datenordner des Servers "
    "prüfen (ORVANTA_HOME); der Server nennt ihn beim Start auf stderr.";

// Rows the history hands over per search; only these are filtered.
inline constexpr std::int64_t kCandidateLimit = 2000;
// The entries of one payload: the requested limit clamped to this range.
inline constexpr std::int64_t kMinLimit = 1;
inline constexpr std::int64_t kMaxLimit = 50;

// A bound that cannot be read; `param` is "since" or "until".
class InvalidBound : public Error {
public:
    explicit InvalidBound(std::string param);
    const std::string& param() const { return param_; }
    bool operator==(const InvalidBound& other) const { return param_ == other.param_; }

private:
    std::string param_;
};

// The history's search: query word, time range, row limit to rows, highest id first.
using Fetch = std::function<std::vector<DictationHistory::Row>(
    const std::string&, const DictationHistory::TimeRange&, std::int64_t)>;

// One `since` or `until` bound: a relative form counted back from `now` ("30m", "24h", "7d",
// "2w", one to five digits, unit in either case, inclusive), else a bare date or date-time
// (DateBound::parse with `now`). No value when neither form fits.
std::optional<DateBound> parseBound(std::string_view text, DateBound::Side side, Timestamp now);

// The window of the two bounds; a bare-date `until` includes its whole day (exclusive start
// of the next). Throws InvalidBound naming the first bound that cannot be read.
DictationHistory::TimeRange range(std::optional<std::string_view> since,
                                  std::optional<std::string_view> until, Timestamp now);
// The window of two bounds already read. Never fails.
DictationHistory::TimeRange range(const std::optional<DateBound>& since,
                                  const std::optional<DateBound>& until);

// The payload of varn_search_dictations. A closed history gives the closed payload without
// calling `fetch`; otherwise the newest rows in the range whose final text contains every
// folded query word, rows the settings' DictationProtection withholds left out, at most the
// clamped limit.
Json search(const MCPAccessSettings& access, std::string_view query,
            const DictationHistory::TimeRange& range, std::int64_t limit, const Fetch& fetch);

// The same over a data root: the settings from its "mcp-access.json", the rows from its
// "data/history.db" when that file exists (opening the history would create it).
Json search(const std::filesystem::path& home, std::string_view query,
            const DictationHistory::TimeRange& range, std::int64_t limit);

// The candidates of one search in a history: rows in the range of which the raw text, the
// text or the correction contains the folded word, highest id first, at most max(limit, 1).
// The folding is the one the search applies afterwards, so no row that the search would
// return is missed (SQL's LIKE folds ASCII letters only). An empty word takes every row.
std::vector<DictationHistory::Row> fetch(DictationHistory& history, std::string_view word,
                                         const DictationHistory::TimeRange& range,
                                         std::int64_t limit);

}  // namespace varn::AgentDictations
