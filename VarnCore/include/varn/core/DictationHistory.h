// The dictation history: one row per finished dictation in the SQLite file data/history.db
// under the data root (what was heard, what was inserted, the user's later correction, the
// target application and mode, and the timings). The desktop app records rows and sets
// corrections; the agent server searches it.
//
// Each instance owns one lazily opened connection and reopens it when the file's path changes
// (the default location follows the data root). No operation throws: every failure gives the
// operation's empty result, and each failed open writes one platform log line.
//
// Thread safety: an instance serialises its operations with its own mutex, so it may be shared
// between threads. Other instances and processes coordinate through SQLite's file locks and a
// 2000 ms busy time-out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/SQLiteConnection.h"
#include "varn/platform/Time.h"

namespace varn {

class DictationHistory final {
public:
    static constexpr int kBusyTimeoutMilliseconds = 2000;

    // One stored dictation.
    struct Row {
        std::int64_t id = 0;
        Timestamp ts = 0;
        std::optional<std::string> app;
        std::optional<std::string> mode;
        std::optional<std::string> raw;
        std::optional<std::string> text;
        std::optional<std::string> corrected;
        std::optional<double> sttMs;
        std::optional<double> polishMs;
        bool operator==(const Row&) const = default;
    };

    // The time window of a search: `since` inclusive, `until` exclusive or inclusive.
    struct TimeRange {
        std::optional<Timestamp> since;
        std::optional<Timestamp> until;
        bool untilExclusive = false;

        static TimeRange all() { return {}; }
        bool isBounded() const { return since.has_value() || until.has_value(); }
        // The same window that search() applies in SQL.
        bool contains(Timestamp ts) const;
        bool operator==(const TimeRange&) const = default;
    };

    // No value selects the default file under the data root. Touches nothing on disk.
    explicit DictationHistory(std::optional<std::filesystem::path> url = std::nullopt);
    ~DictationHistory();
    DictationHistory(const DictationHistory&) = delete;
    DictationHistory& operator=(const DictationHistory&) = delete;

    // One process-wide instance over the default location, made on first use.
    static DictationHistory& shared();

    // The fixed file, else VarnHome::url()/data/history.db, computed again on every call.
    std::filesystem::path url() const;

    // The new row's id, or no value on failure. `corrected` stays NULL.
    [[nodiscard]] std::optional<std::int64_t> record(const std::optional<std::string>& app,
                                                     const std::optional<std::string>& mode,
                                                     const std::string& raw,
                                                     const std::string& text,
                                                     std::optional<double> sttMs,
                                                     std::optional<double> polishMs, Timestamp ts);
    // True when exactly one row changed.
    [[nodiscard]] bool setCorrected(std::int64_t id, const std::string& corrected);
    // True when exactly one row was deleted.
    [[nodiscard]] bool remove(std::int64_t id);
    std::optional<Row> row(std::int64_t id);
    // Rows whose raw, text or correction is LIKE "%query%" (the query keeps its own % and _
    // wildcards; ASCII letters match in either case), inside the range, highest id first, at
    // most max(limit, 1) rows.
    std::vector<Row> search(std::string_view query, const TimeRange& range, std::int64_t limit);
    // Rows inside the range that `accept` takes, highest id first, at most max(limit, 1); reading
    // stops at the limit. For matching rules that SQL cannot express (Unicode folding, say): the
    // database narrows by the range only. `accept` runs under the store's lock and must not use
    // the store; when it throws, the result is empty.
    std::vector<Row> filter(const TimeRange& range, std::int64_t limit,
                            const std::function<bool(const Row&)>& accept);
    // Number of rows; 0 on failure.
    std::int64_t count();

private:
    // The connection for the current path, opened (and set up) when needed; none on failure.
    const SQLiteConnection* connection();

    const std::optional<std::filesystem::path> fixedURL_;
    std::mutex lock_;
    std::optional<SQLiteConnection> db_;
    std::optional<std::filesystem::path> openedPath_;
};

}  // namespace varn
