/*
 * Keeps dictations in an SQLite table and reads them back by id, by text search or through a
 * caller's predicate. Every operation on the table takes the lock, gets the database from
 * `connection` and runs its statement inside `orEmpty`, so a database failure reaches the caller
 * as no value, false, 0 or an empty list. The database is opened on first use and kept until the
 * path changes.
 */
#include "varn/core/DictationHistory.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <exception>
#include <utility>

#include "varn/core/SQLiteStatement.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Log.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// As an integer primary key, `id` is SQLite's own rowid, which lets `record` return the last
// insert rowid as the id. Without autoincrement, SQLite may give the id of a removed newest row to
// the next one. An existing table is left as it is, so a column added here does not reach older
// files.
constexpr SQLText kCreateTable =
    "create table if not exists dictations (id integer primary key, ts real, app text, "
    "mode text, raw text, text text, corrected text, stt_ms real, polish_ms real)";

// Statement texts are compile-time constants (SQLText), so the two forms of the search are
// spelled out by the preprocessor rather than joined at run time.
#define VARN_HISTORY_COLUMNS "id, ts, app, mode, raw, text, corrected, stt_ms, polish_ms"
// ?1 is the pattern, ?2 the row limit, ?3 and ?4 the time bounds. Numbered parameters let one
// bound value serve several places, and a bound given as NULL switches its condition off.
#define VARN_HISTORY_SEARCH(comparison)                                \
    "select " VARN_HISTORY_COLUMNS                                     \
    " from dictations where (raw like ?1 or text like ?1 "             \
    "or coalesce(corrected,'') like ?1) and (?3 is null or ts >= ?3) " \
    "and (?4 is null or ts " comparison " ?4) order by id desc limit ?2"

// Has no row limit, because `filter` can tell only after reading a row whether it counts.
#define VARN_HISTORY_WINDOW(comparison)                        \
    "select " VARN_HISTORY_COLUMNS                             \
    " from dictations where (?1 is null or ts >= ?1) and (?2 " \
    "is null or ts " comparison " ?2) order by id desc"

constexpr SQLText kSelectRow = "select " VARN_HISTORY_COLUMNS " from dictations where id=?";
constexpr SQLText kSearchUntilExclusive = VARN_HISTORY_SEARCH("<");
constexpr SQLText kSearchUntilInclusive = VARN_HISTORY_SEARCH("<=");
constexpr SQLText kWindowUntilExclusive = VARN_HISTORY_WINDOW("<");
constexpr SQLText kWindowUntilInclusive = VARN_HISTORY_WINDOW("<=");

#undef VARN_HISTORY_WINDOW
#undef VARN_HISTORY_SEARCH
#undef VARN_HISTORY_COLUMNS

using Value = SQLiteStatement::Value;

std::optional<std::string> repairedText(const SQLiteStatement& statement, int column) {
    std::optional<std::string> value = statement.optionalText(column);
    if (value && !text::isValidUTF8(*value)) value = text::repairUTF8(*value);
    return value;
}

// The column numbers follow VARN_HISTORY_COLUMNS, which the row-reading statements share. Change
// the list and these numbers together.
DictationHistory::Row readRow(const SQLiteStatement& statement) {
    DictationHistory::Row row;
    row.id = statement.int64(0);
    row.ts = statement.real(1);  // NULL reads as 0
    row.app = repairedText(statement, 2);
    row.mode = repairedText(statement, 3);
    row.raw = repairedText(statement, 4);
    row.text = repairedText(statement, 5);
    row.corrected = repairedText(statement, 6);
    row.sttMs = statement.optionalReal(7);
    row.polishMs = statement.optionalReal(8);
    return row;
}

// Runs one operation's statement work; any failure gives the operation's empty result, since
// the history never reports errors to its callers.
template <typename Result, typename Body>
Result orEmpty(Result empty, Body&& body) {
    // Partial results are lost too: when a step fails after ten rows, the caller gets the empty
    // list, not the ten. An exception derived from std::exception that leaves the predicate of
    // `filter` also ends here.
    try {
        return body();
    } catch (const std::exception&) {
        return empty;
    }
}

}  // namespace

// With since 100 and until 200, a ts of 100 is inside, and 200 is inside only when untilExclusive
// is false. The SQL conditions draw the same bounds, so both must change together.
bool DictationHistory::TimeRange::contains(Timestamp ts) const {
    if (since && ts < *since) return false;
    if (!until) return true;
    return untilExclusive ? ts < *until : ts <= *until;
}

DictationHistory::DictationHistory(std::optional<std::filesystem::path> url)
    : fixedURL_(std::move(url)) {}

DictationHistory::~DictationHistory() = default;

DictationHistory& DictationHistory::shared() {
    static DictationHistory instance;
    return instance;
}

std::filesystem::path DictationHistory::url() const {
    if (fixedURL_) return *fixedURL_;
    return VarnHome::url() / "data" / "history.db";
}

// Call with lock_ held: db_ and openedPath_ are changed here without further locking. The pointer
// leads into db_, so a later call that finds another path makes it invalid.
const SQLiteConnection* DictationHistory::connection() {
    std::filesystem::path path;
    try {
        path = url();
    } catch (const std::exception&) {
        return nullptr;
    }
    if (db_ && openedPath_ == path) return &*db_;
    // The old connection goes before the new one is tried. After a failure neither member is set,
    // so the next operation tries to open again.
    db_.reset();
    openedPath_.reset();

    try {
        files::createDirectories(path.parent_path());
    } catch (const std::exception&) {
        // The open below reports a folder that really is unusable.
    }
    struct stat st {};
    // Must be read before the file is created below, since it also decides at the end whether the
    // mode is restricted. A file that was already there keeps its mode.
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (!existed) {
        // The file exists with its private mode before SQLite writes a byte into it (SQLite
        // would create it with the default mode), so no failure below can leave it readable.
        const files::UniqueFd created(::open(path.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                             files::kPrivateFileMode));
    }

    // Set up in a local and moved into db_ only at the end, so a connection whose table could not
    // be created is never reused.
    std::optional<SQLiteConnection> opened;
    try {
        opened.emplace(SQLiteConnection::open(
            path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX));
    } catch (const SQLiteConnection::Failure&) {
        log::line("Varn: Verlauf nicht lesbar (" + path.string() + ")");
        return nullptr;
    }
    // Comes before the first statements so that they, too, wait for a lock held by another process
    // instead of failing at once.
    opened->setBusyTimeout(kBusyTimeoutMilliseconds);
    try {
        // Makes SQLite overwrite deleted content with zeros, so the words of a removed dictation
        // do not linger in free pages of the database file. The setting belongs to the connection
        // and is needed after each open.
        opened->exec("PRAGMA secure_delete = ON");
        opened->exec(kCreateTable);
    } catch (const SQLiteConnection::Failure&) {
        // A file that opens but cannot be set up (not a database, say) stays silent.
        return nullptr;
    }
    // Created private above: a failure here leaves the mode no wider than that.
    if (!existed) (void)files::restrictToOwner(path);

    db_ = std::move(opened);
    openedPath_ = std::move(path);
    return &*db_;
}

std::optional<std::int64_t> DictationHistory::record(const std::optional<std::string>& app,
                                                     const std::optional<std::string>& mode,
                                                     const std::string& raw,
                                                     const std::string& text,
                                                     std::optional<double> sttMs,
                                                     std::optional<double> polishMs, Timestamp ts) {
    std::lock_guard guard(lock_);
    const SQLiteConnection* db = connection();
    if (!db) return std::nullopt;
    return orEmpty<std::optional<std::int64_t>>(std::nullopt, [&]() -> std::optional<std::int64_t> {
        SQLiteStatement statement(
            *db,
            "insert into dictations (ts, app, mode, raw, text, stt_ms, polish_ms) values "
            "(?,?,?,?,?,?,?)",
            {Value(ts), SQLiteStatement::text(app), SQLiteStatement::text(mode), Value(raw),
             Value(text), SQLiteStatement::real(sttMs), SQLiteStatement::real(polishMs)});
        statement.run();
        // The rowid is kept per connection, and the lock is held since the insert, so no insert
        // from another thread using this object can come between.
        return sqlite3_last_insert_rowid(db->handle());
    });
}

bool DictationHistory::setCorrected(std::int64_t id, const std::string& corrected) {
    std::lock_guard guard(lock_);
    const SQLiteConnection* db = connection();
    if (!db) return false;
    return orEmpty(false, [&] {
        SQLiteStatement statement(*db, "update dictations set corrected=? where id=?",
                                  {Value(corrected), Value(id)});
        // An unknown id changes no row and gives false, the same answer as a database failure.
        return statement.run() == 1;
    });
}

bool DictationHistory::remove(std::int64_t id) {
    std::lock_guard guard(lock_);
    const SQLiteConnection* db = connection();
    if (!db) return false;
    return orEmpty(false, [&] {
        SQLiteStatement statement(*db, "delete from dictations where id=?", {Value(id)});
        return statement.run() == 1;
    });
}

std::optional<DictationHistory::Row> DictationHistory::row(std::int64_t id) {
    std::lock_guard guard(lock_);
    const SQLiteConnection* db = connection();
    if (!db) return std::nullopt;
    return orEmpty<std::optional<Row>>(std::nullopt, [&]() -> std::optional<Row> {
        SQLiteStatement statement(*db, kSelectRow, {Value(id)});
        if (!statement.step()) return std::nullopt;
        return readRow(statement);
    });
}

std::vector<DictationHistory::Row> DictationHistory::search(std::string_view query,
                                                            const TimeRange& range,
                                                            std::int64_t limit) {
    std::lock_guard guard(lock_);
    const SQLiteConnection* db = connection();
    if (!db) return {};
    return orEmpty<std::vector<Row>>({}, [&] {
        // The query travels as a bound value: its own % and _ keep their LIKE meaning, but
        // nothing in it can change the statement.
        std::string pattern;
        pattern.reserve(query.size() + 2);
        // A query of "50%" becomes "%50%%" and finds any text containing 50. An empty query
        // becomes "%%" and matches each row in the range, newest first up to the limit.
        pattern.append("%").append(query).append("%");
        // A limit of 0 or less is raised to 1. SQLite takes a negative limit as none at all, so -1
        // passed through would return the whole range.
        SQLiteStatement statement(
            *db, range.untilExclusive ? kSearchUntilExclusive : kSearchUntilInclusive,
            {Value(std::move(pattern)), Value(limit > 1 ? limit : std::int64_t{1}),
             SQLiteStatement::real(range.since), SQLiteStatement::real(range.until)});
        std::vector<Row> rows;
        while (statement.step())
            rows.push_back(readRow(statement));
        return rows;
    });
}

std::vector<DictationHistory::Row> DictationHistory::filter(
    const TimeRange& range, std::int64_t limit, const std::function<bool(const Row&)>& accept) {
    std::lock_guard guard(lock_);
    const SQLiteConnection* db = connection();
    if (!db) return {};
    // Raised to 1 before the cast is used, as a negative limit cast to an unsigned type would
    // become enormous.
    const std::size_t wanted = limit > 1 ? static_cast<std::size_t>(limit) : 1;
    return orEmpty<std::vector<Row>>({}, [&] {
        SQLiteStatement statement(
            *db, range.untilExclusive ? kWindowUntilExclusive : kWindowUntilInclusive,
            {SQLiteStatement::real(range.since), SQLiteStatement::real(range.until)});
        std::vector<Row> rows;
        // The size is tested first, so no row is read once enough are found. With a limit of 2 and
        // ids 9, 8, 7, 6 of which 9 and 7 are accepted, reading ends after 7.
        while (rows.size() < wanted && statement.step()) {
            Row row = readRow(statement);
            // The predicate runs with lock_ held and the statement open. Keep it short and free of
            // calls into the same object, since other threads' operations wait for it.
            if (accept(row)) rows.push_back(std::move(row));
        }
        return rows;
    });
}

std::int64_t DictationHistory::count() {
    std::lock_guard guard(lock_);
    const SQLiteConnection* db = connection();
    if (!db) return 0;
    // A result of 0 can mean an empty table or a failed read.
    return orEmpty<std::int64_t>(0, [&]() -> std::int64_t {
        SQLiteStatement statement(*db, "select count(*) from dictations");
        return statement.step() ? statement.int64(0) : 0;
    });
}

}  // namespace varn
