/*
 * Wraps one prepared SQLite statement from preparing to finalizing. The constructor prepares and
 * binds; then step walks through rows that the column readers decode, or run executes a statement
 * that returns none. rebind makes the same statement ready for new values. Column readers are
 * meaningful only after step has returned true, and errors are fetched from the connection.
 */
#include "varn/core/SQLiteStatement.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace varn {

// Keeps the connection's address, so that object must outlive the statement and must not be moved
// meanwhile. The text goes in with its length and needs no terminator. Text that is empty or only
// a comment yields no statement and counts as a failure.
SQLiteStatement::SQLiteStatement(const SQLiteConnection& connection, SQLText sql,
                                 const Values& values)
    : connection_(&connection) {
    const std::string_view text = sql.view();
    // SQLite takes the length as an int, so the size is checked before it is narrowed.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw SQLiteConnection::Failure(SQLITE_TOOBIG, "statement too long");
    }
    const int rc = sqlite3_prepare_v2(connection.handle(), text.data(),
                                      static_cast<int>(text.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK || stmt_ == nullptr) {
        // A constructor that throws does not run its destructor, so the statement has to be
        // finalized here.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw SQLiteConnection::Failure(connection.errorCode(), connection.errorMessage());
    }
    bind(values);
}

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : connection_(other.connection_), stmt_(std::exchange(other.stmt_, nullptr)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        connection_ = other.connection_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

SQLiteStatement::~SQLiteStatement() {
    sqlite3_finalize(stmt_);
}

void SQLiteStatement::bind(const Values& values) {
    // SQLite numbers parameters from 1, not 0.
    int position = 1;
    for (const Value& value : values) {
        // Bind results are not inspected: a value beyond the statement's parameters is
        // simply unused, and the step reports anything that really went wrong.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    // SQLITE_TRANSIENT makes SQLite take its own copy, so the values may go away
                    // once bind returns.
                    sqlite3_bind_text64(stmt_, position, v.data(), v.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8);
                } else if constexpr (std::is_same_v<T, double>) {
                    sqlite3_bind_double(stmt_, position, v);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    sqlite3_bind_int64(stmt_, position, v);
                } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    sqlite3_bind_null(stmt_, position);
                } else {
                    // A zero-length blob still binds as a blob, not as NULL.
                    static const char kEmpty = 0;
                    sqlite3_bind_blob64(stmt_, position, v.bytes.empty() ? &kEmpty : v.bytes.data(),
                                        v.bytes.size(), SQLITE_TRANSIENT);
                }
            },
            value);
        ++position;
    }
}

// The reset must come first, because SQLite refuses to bind on a statement that is still being
// stepped. Clearing sets old values to NULL: after three values, a rebind with two leaves the
// third parameter NULL instead of its former value.
void SQLiteStatement::rebind(const Values& values) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind(values);
}

// Always throws, which is why step can end with it and return nothing.
void SQLiteStatement::fail() const {
    throw SQLiteConnection::Failure(connection_->errorCode(), connection_->errorMessage());
}

// True means that a row is ready to read, false that the statement has finished.
bool SQLiteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
}

// The count belongs to the connection and covers the latest INSERT, UPDATE or DELETE. After
// another kind of statement, such as CREATE TABLE, it still shows the earlier number.
std::int64_t SQLiteStatement::run() {
    const int rc = sqlite3_step(stmt_);
    // A row where none was expected is a failure too ("another row available").
    if (rc != SQLITE_DONE) fail();
    return connection_->changes();
}

bool SQLiteStatement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// SQLite converts as needed and reads NULL as 0, so a caller that must tell the two apart asks
// isNull first.
std::int64_t SQLiteStatement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

int SQLiteStatement::int32(int column) const {
    return sqlite3_column_int(stmt_, column);
}

double SQLiteStatement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string SQLiteStatement::text(int column) const {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    if (data == nullptr) return {};
    // Asked for after the text, since fetching the text may convert the value and change its
    // length. Using the length also keeps zero bytes inside the text.
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> SQLiteStatement::optionalText(int column) const {
    // Tested before reading, because text gives an empty string for NULL as well.
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<double> SQLiteStatement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

std::string SQLiteStatement::blob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    // SQLite returns a null pointer for a zero-length blob, so an empty blob and NULL both come
    // back as an empty string.
    if (data == nullptr || size <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace varn
