// One connection to one SQLite file, closed when the object goes. Move-only; not locked
// itself: callers that share a connection between threads serialise their use of it (or
// open it with SQLITE_OPEN_FULLMUTEX and keep multi-statement work under their own lock).
// Shared by the stores, the dictation history and other SQLite users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "varn/core/SQLText.h"
#include "varn/platform/Error.h"

struct sqlite3;

namespace varn {

class SQLiteConnection {
public:
    // A failed SQLite call: the (extended) result code and the connection's message.
    class Failure : public Error {
    public:
        Failure(int code, std::string message);
        int code() const { return code_; }
        const std::string& message() const { return message_; }

    private:
        int code_;
        std::string message_;
    };

    // Opens the file with the given SQLITE_OPEN_* flags. On failure whatever handle came back
    // is closed and Failure carries SQLite's message, or "open" when no handle came back.
    static SQLiteConnection open(const std::filesystem::path& path, int flags);

    SQLiteConnection(SQLiteConnection&& other) noexcept;
    SQLiteConnection& operator=(SQLiteConnection&& other) noexcept;
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;
    ~SQLiteConnection();

    // Runs one or several statements without parameters; rows they return are dropped.
    // Failure carries SQLite's message, or "exec" when there is none.
    void exec(SQLText sql) const;

    // True while a transaction is open (the connection is not in autocommit mode).
    bool inTransaction() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    std::string errorMessage() const;
    int errorCode() const;
    void setBusyTimeout(int milliseconds) const;

    sqlite3* handle() const { return db_; }

private:
    explicit SQLiteConnection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

}  // namespace varn
