/*
 * Owns one SQLite handle and turns SQLite's error codes into thrown Failure objects. A move leaves
 * null behind, so the handle is closed once, by its last owner. SQLiteStatement borrows the handle
 * and reads errorCode and errorMessage after a failed call, which works only until another call on
 * the same connection replaces them.
 */
#include "varn/core/SQLiteConnection.h"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace varn {

SQLiteConnection::Failure::Failure(int code, std::string message)
    : Error(message), code_(code), message_(std::move(message)) {}

SQLiteConnection SQLiteConnection::open(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The reason must be read from
        // it before it is closed.
        std::string message = db ? sqlite3_errmsg(db) : "open";
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);  // harmless on a null handle
        throw Failure(code, std::move(message));
    }
    sqlite3_extended_result_codes(db, 1);
    return SQLiteConnection(db);
}

SQLiteConnection::SQLiteConnection(SQLiteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

SQLiteConnection& SQLiteConnection::operator=(SQLiteConnection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

SQLiteConnection::~SQLiteConnection() {
    // If statements are still open, close_v2 puts off the real closing until the last one is
    // finalized.
    sqlite3_close_v2(db_);
}

void SQLiteConnection::exec(SQLText sql) const {
    // sqlite3_exec needs a terminated string; SQLText views static storage, but a view of a
    // constexpr array or a literal may be a prefix, so copy to be sure of the terminator.
    const std::string text(sql.view());
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // Copied into a string before SQLite's own buffer is freed.
        std::string reason = message ? message : "exec";
        sqlite3_free(message);
        throw Failure(sqlite3_extended_errcode(db_), std::move(reason));
    }
    sqlite3_free(message);
}

// SQLite switches autocommit off at BEGIN and on again at COMMIT or ROLLBACK.
bool SQLiteConnection::inTransaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

std::int64_t SQLiteConnection::changes() const {
    return sqlite3_changes64(db_);
}

std::string SQLiteConnection::errorMessage() const {
    return sqlite3_errmsg(db_);
}

int SQLiteConnection::errorCode() const {
    return sqlite3_extended_errcode(db_);
}

void SQLiteConnection::setBusyTimeout(int milliseconds) const {
    sqlite3_busy_timeout(db_, milliseconds);
}

}  // namespace varn
