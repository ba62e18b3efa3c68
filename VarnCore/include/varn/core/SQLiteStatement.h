// One compiled statement of a SQLiteConnection, finalised when the object goes. Values are
// bound at positions 1, 2, 3 … in order (text as a private UTF-8 copy). Move-only; use it
// on the thread (and under the lock) of its connection, and only while the connection lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "varn/core/SQLText.h"
#include "varn/core/SQLiteConnection.h"

struct sqlite3_stmt;

namespace varn {

class SQLiteStatement {
public:
    // Bytes bound as a BLOB (a private copy).
    struct Blob {
        std::string bytes;
    };
    // One parameter: text, real, int, null or blob, in this order.
    using Value = std::variant<std::string, double, std::int64_t, std::nullptr_t, Blob>;
    using Values = std::vector<Value>;

    static Value text(const std::optional<std::string>& value) {
        return value ? Value(*value) : Value(nullptr);
    }
    static Value real(const std::optional<double>& value) {
        return value ? Value(*value) : Value(nullptr);
    }
    static Value integer(std::int64_t value) { return Value(value); }

    // Compiles the whole text (one statement) and binds the values. A compile failure, or a
    // text that holds no statement, throws SQLiteConnection::Failure with SQLite's message.
    SQLiteStatement(const SQLiteConnection& connection, SQLText sql, const Values& values = {});

    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;
    ~SQLiteStatement();

    // Resets the statement and binds a new set of values (to run it again).
    void rebind(const Values& values);

    // True when a row is ready, false when the statement completed; throws on an error.
    bool step();

    // Steps once and requires completion (no row); returns the rows changed.
    std::int64_t run();

    // Column readers of the current row. A NULL reads as 0, 0.0 or "" (or no value).
    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    int int32(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<double> optionalReal(int column) const;
    // The column's bytes as a BLOB; NULL and a zero-length value read as "".
    std::string blob(int column) const;

private:
    void bind(const Values& values);
    [[noreturn]] void fail() const;

    const SQLiteConnection* connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace varn
