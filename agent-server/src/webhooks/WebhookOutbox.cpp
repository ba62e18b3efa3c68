/*
 * Keeps webhook deliveries in a SQLite table so that they survive a restart. enqueue() writes a
 * pending row, due() hands out pending rows whose time has come, and the caller then reports the
 * result through markDelivered() or markFailure(), or ends the row with cancel(). Rows that reach
 * a final state lose their body, and prune() deletes them later. Operations on the table take
 * lock_ and share one lazily opened connection; SQLite failures come back as false, zero or empty
 * results.
 */
#include "varn/webhooks/WebhookOutbox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "varn/core/SQLText.h"
#include "varn/core/SQLiteStatement.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Runs each time a connection is opened, so the statements have to tolerate a database that is
// already set up. secure_delete makes SQLite overwrite deleted content with zeros, which matters
// for bodies set to null and for pruned rows. The index matches the filter and order of the due
// query.
constexpr SQLText kSchema =
    "pragma secure_delete = on;"
    "create table if not exists deliveries ("
    " id text primary key,"
    " endpoint_id text not null,"
    " event text not null,"
    " resource text not null,"
    " event_id text not null,"
    " status text not null,"
    " attempts integer not null default 0,"
    " next_attempt_at real not null,"
    " http_code integer,"
    " last_error text,"
    " created_at real not null,"
    " updated_at real not null,"
    " body blob);"
    "create index if not exists deliveries_due on deliveries (status, next_attempt_at);";

// An id already in the table makes the insert a no-op, so queuing the same delivery twice keeps
// the first row and its state.
constexpr SQLText kEnqueue =
    "insert or ignore into deliveries (id, endpoint_id, event, resource, event_id, status, "
    "attempts, next_attempt_at, created_at, updated_at, body) values (?,?,?,?,?, 'pending', 0, "
    "?, ?, ?, ?)";
constexpr SQLText kDue =
    "select id, endpoint_id, event, resource, event_id, status, attempts, next_attempt_at, "
    "http_code, last_error, created_at, updated_at, body from deliveries where status = "
    "'pending' and next_attempt_at <= ? and body is not null order by next_attempt_at limit ?";
constexpr SQLText kEntry =
    "select id, endpoint_id, event, resource, event_id, status, attempts, next_attempt_at, "
    "http_code, last_error, created_at, updated_at from deliveries where id = ?";
// rowid breaks ties, so of two rows created at the same time the later insert is listed first.
constexpr SQLText kLogAll =
    "select id, endpoint_id, event, resource, event_id, status, attempts, next_attempt_at, "
    "http_code, last_error, created_at, updated_at from deliveries order by created_at desc, "
    "rowid desc limit ?";
constexpr SQLText kLogEndpoint =
    "select id, endpoint_id, event, resource, event_id, status, attempts, next_attempt_at, "
    "http_code, last_error, created_at, updated_at from deliveries where endpoint_id = ? order "
    "by created_at desc, rowid desc limit ?";
constexpr SQLText kCount = "select count(*) from deliveries where status = ?";
constexpr SQLText kPrune = "delete from deliveries where status != 'pending' and updated_at < ?";
// Updates change only a row that is still pending: a final row (another process may share
// the file) stays final, and a change that did not happen is reported as such.
constexpr SQLText kCancel =
    "update deliveries set status = 'cancelled', last_error = ?, body = null, updated_at = ? "
    "where id = ? and status = 'pending'";
constexpr SQLText kMarkDelivered =
    "update deliveries set status = 'delivered', attempts = attempts + 1, http_code = ?, "
    "last_error = null, body = null, updated_at = ? where id = ? and status = 'pending'";
// Status and body stay untouched, so the row remains pending and due() returns it again once
// next_attempt_at is reached.
constexpr SQLText kMarkRetry =
    "update deliveries set attempts = ?, next_attempt_at = ?, http_code = ?, last_error = ?, "
    "updated_at = ? where id = ? and status = 'pending'";
constexpr SQLText kMarkDead =
    "update deliveries set status = 'dead', attempts = ?, http_code = ?, last_error = ?, body = "
    "null, updated_at = ? where id = ? and status = 'pending'";

using Value = SQLiteStatement::Value;

// Reads columns by position, so every select that feeds it must list the same twelve in the same
// order. The due query appends the body after them, as column 12 counted from zero.
WebhookOutbox::Entry readRow(const SQLiteStatement& row) {
    WebhookOutbox::Entry entry;
    entry.id = row.text(0);
    entry.endpointID = row.text(1);
    entry.event = row.text(2);
    entry.resource = row.text(3);
    entry.eventID = row.text(4);
    // A status text that matches no enumerator reads as dead, so it is not mistaken for pending
    // work.
    entry.status =
        fromRawValue<WebhookOutbox::Status>(row.text(5)).value_or(WebhookOutbox::Status::dead);
    entry.attempts = row.int64(6);
    entry.nextAttemptAt = row.real(7);
    if (!row.isNull(8)) entry.httpCode = row.int64(8);
    entry.lastError = row.optionalText(9);
    entry.createdAt = row.real(10);
    entry.updatedAt = row.real(11);
    return entry;
}

std::string cut(const std::string& text) {
    return text::graphemePrefix(text, WebhookOutbox::kMaxErrorCharacters);
}

Value optionalInt(std::optional<std::int64_t> value) {
    return value ? Value(*value) : Value(nullptr);
}

}  // namespace

std::filesystem::path WebhookOutbox::defaultURL() {
    return VarnHome::url() / "data" / "webhooks-outbox.db";
}

WebhookOutbox::WebhookOutbox(std::filesystem::path url) : url_(std::move(url)) {}

bool WebhookOutbox::exists() const {
    std::error_code error;
    return std::filesystem::exists(url_, error);
}

// The caller must hold lock_, since db_ and openedPath_ change here, and must not use the pointer
// after releasing it. Returns null when the database cannot be opened or set up, or when the file
// is absent and creation was not asked for. db_ then stays empty, so the next call tries again.
SQLiteConnection* WebhookOutbox::connection(Create create) {
    const std::string path = url_.string();
    if (db_ && openedPath_ == path) return &*db_;
    db_.reset();
    openedPath_.reset();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (create == Create::yes) {
        try {
            if (url_.has_parent_path()) files::createDirectories(url_.parent_path());
        } catch (const std::exception&) {
            // The open below reports what matters.
        }
        // The file exists with its private mode before SQLite writes a byte into it.
        files::UniqueFd fd(::open(path.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  files::kPrivateFileMode));
        // O_EXCL makes the open above fail for an existing file, which is then left as it is for
        // SQLite to open.
        flags |= SQLITE_OPEN_CREATE;
    } else if (!exists()) {
        return nullptr;
    }
    try {
        SQLiteConnection db = SQLiteConnection::open(url_, flags);
        // Set before the schema runs, because that may already have to wait for another process's
        // lock.
        db.setBusyTimeout(kBusyTimeoutMs);
        db.exec(kSchema);
        // Stored only after the schema ran, so a half prepared connection is never reused.
        db_.emplace(std::move(db));
        openedPath_ = path;
        return &*db_;
    } catch (const SQLiteConnection::Failure&) {
        return nullptr;
    }
}

// All three times start as the given one, so the row is due at once. False means that no row was
// added, be it for a known id or a database failure.
bool WebhookOutbox::enqueue(const std::string& id, const std::string& endpointID,
                            const std::string& event, const std::string& resource,
                            const std::string& eventID, const std::string& body, Timestamp at) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::yes);
    if (db == nullptr) return false;
    try {
        SQLiteStatement insert(
            *db, kEnqueue,
            {id, endpointID, event, resource, eventID, at, at, at, SQLiteStatement::Blob{body}});
        return insert.run() == 1;
    } catch (const SQLiteConnection::Failure&) {
        return false;
    }
}

// Returned rows are not claimed: a second call yields them again until they are marked or
// cancelled. The earliest due come first, and SQLite reads a negative limit as no limit. A failure
// partway discards the rows already read.
std::vector<WebhookOutbox::Due> WebhookOutbox::due(Timestamp at, std::int32_t limit) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return {};
    std::vector<Due> batch;
    try {
        SQLiteStatement select(*db, kDue, {at, std::int64_t{limit}});
        while (select.step())
            batch.push_back(Due{readRow(select), select.blob(12)});
    } catch (const SQLiteConnection::Failure&) {
        return {};
    }
    return batch;
}

// A row that is unknown or already final gives false and keeps its recorded outcome.
bool WebhookOutbox::cancel(const std::string& id, const std::string& reason, Timestamp at) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return false;
    try {
        return SQLiteStatement(*db, kCancel, {cut(reason), at, id}).run() == 1;
    } catch (const SQLiteConnection::Failure&) {
        return false;
    }
}

bool WebhookOutbox::markDelivered(const std::string& id, std::int32_t httpCode, Timestamp at) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return false;
    try {
        return SQLiteStatement(*db, kMarkDelivered, {std::int64_t{httpCode}, at, id}).run() == 1;
    } catch (const SQLiteConnection::Failure&) {
        return false;
    }
}

// Returns the state the row ends up in: pending when another try is scheduled, dead when the tries
// are used up. The result is empty when the row is unknown, no longer pending or could not be
// written.
std::optional<WebhookOutbox::Status> WebhookOutbox::markFailure(
    const std::string& id, std::optional<std::int64_t> httpCode, const std::string& error,
    Timestamp at) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return std::nullopt;
    const auto current = readEntry(*db, id);
    if (!current || current->status != Status::pending) return std::nullopt;
    // A negative stored count is treated as zero, which keeps the backoff index from going below
    // zero. With 0 stored this is attempt 1 and waits backoff[0]; the row dies once the new count
    // reaches maxAttempts.
    const std::int64_t attempts = std::max<std::int64_t>(current->attempts, 0) + 1;
    try {
        if (attempts < maxAttempts) {
            const double pause = backoff[static_cast<std::size_t>(attempts - 1)];
            const auto changed =
                SQLiteStatement(*db, kMarkRetry,
                                {attempts, at + pause, optionalInt(httpCode), cut(error), at, id})
                    .run();
            // The update repeats the pending check, so a row that another process finished after
            // the read above yields an empty result instead of pending.
            return changed == 1 ? std::optional(Status::pending) : std::nullopt;
        }
        const auto changed =
            SQLiteStatement(*db, kMarkDead, {attempts, optionalInt(httpCode), cut(error), at, id})
                .run();
        return changed == 1 ? std::optional(Status::dead) : std::nullopt;
    } catch (const SQLiteConnection::Failure&) {
        return std::nullopt;
    }
}

std::int64_t WebhookOutbox::prune(double olderThan, Timestamp at) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return 0;
    try {
        // With a time of 1000 and olderThan 300 the cutoff is 700: a final row updated at 699
        // goes, one updated at 700 stays, and pending rows are kept whatever their age.
        return SQLiteStatement(*db, kPrune, {at - olderThan}).run();
    } catch (const SQLiteConnection::Failure&) {
        return 0;
    }
}

// Takes no lock itself, so markFailure() can call it while holding lock_; entry() is the locking
// form.
std::optional<WebhookOutbox::Entry> WebhookOutbox::readEntry(SQLiteConnection& db,
                                                             const std::string& id) {
    try {
        SQLiteStatement select(db, kEntry, {id});
        if (!select.step()) return std::nullopt;
        return readRow(select);
    } catch (const SQLiteConnection::Failure&) {
        return std::nullopt;
    }
}

std::optional<WebhookOutbox::Entry> WebhookOutbox::entry(const std::string& id) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return std::nullopt;
    return readEntry(*db, id);
}

std::vector<WebhookOutbox::Entry> WebhookOutbox::log(const std::optional<std::string>& endpointID,
                                                     std::int32_t limit) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return {};
    std::vector<Entry> entries;
    try {
        SQLiteStatement select =
            endpointID ? SQLiteStatement(*db, kLogEndpoint, {*endpointID, std::int64_t{limit}})
                       : SQLiteStatement(*db, kLogAll, {std::int64_t{limit}});
        while (select.step())
            entries.push_back(readRow(select));
    } catch (const SQLiteConnection::Failure&) {
        return {};
    }
    return entries;
}

std::int64_t WebhookOutbox::count(Status status) {
    std::lock_guard guard(lock_);
    SQLiteConnection* db = connection(Create::no);
    if (db == nullptr) return 0;
    try {
        SQLiteStatement select(*db, kCount, {std::string(rawValue(status))});
        return select.step() ? select.int64(0) : 0;
    } catch (const SQLiteConnection::Failure&) {
        return 0;
    }
}

}  // namespace varn
