// Fixture for the store tests: each test gets its own folder with real database files.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "varn/core/SQLiteConnection.h"
#include "varn/core/SQLiteStatement.h"
#include "varn/core/VarnDatabase.h"
#include "varn/testing/Sandbox.h"

namespace varn {
inline void PrintTo(const VarnDatabase::Failure& failure, std::ostream* out) {
    *out << failure.what();
}
}  // namespace varn

namespace varn::testing {

class StoreTest : public SandboxTest {
public:
    // A second, independent connection to a file, for looking at what really was committed.
    static SQLiteConnection raw(const Path& path) {
        return SQLiteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    }
    static std::int64_t scalar(const SQLiteConnection& connection, SQLText sql) {
        SQLiteStatement statement(connection, sql);
        return statement.step() ? statement.int64(0) : 0;
    }

protected:
    Path folder() const { return root() / "stores"; }
    Path standardPath() const { return folder() / "varn.db"; }
    Path protectedPath() const { return folder() / "varn-protected.db"; }

    std::unique_ptr<VarnDatabase> standard() {
        return VarnDatabase::open(VarnDatabase::Kind::standard, folder());
    }
    std::unique_ptr<VarnDatabase> protectedStore() {
        return VarnDatabase::open(VarnDatabase::Kind::protected_, folder());
    }

    static std::vector<VarnDatabase::Change> outbox(VarnDatabase& db) {
        return db.pendingChanges(0, 100000);
    }
};

// A store test with an open standard store in `db`.
class StandardStoreTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        db = standard();
    }
    void TearDown() override {
        db.reset();
        StoreTest::TearDown();
    }
    std::unique_ptr<VarnDatabase> db;
};

// Runs `body` and returns the VarnDatabase::Failure it throws; fails the test otherwise.
inline VarnDatabase::Failure failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const VarnDatabase::Failure& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return VarnDatabase::Failure(VarnDatabase::Failure::Code::sql, "<other>");
    }
    ADD_FAILURE() << "no failure thrown";
    return VarnDatabase::Failure(VarnDatabase::Failure::Code::sql, "<none>");
}

inline VarnDatabase::Failure failure(VarnDatabase::Failure::Code code, std::string text = {}) {
    return VarnDatabase::Failure(code, std::move(text));
}

}  // namespace varn::testing
