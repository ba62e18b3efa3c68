/*
 * Checks the life of a delivery row in the SQLite outbox: enqueue adds it as pending, due hands it
 * out, and markDelivered, markFailure or cancel move it on until prune removes it. Each test works
 * on its own outbox object over one database file in the sandbox and passes every time in as an
 * argument, so no test waits on a clock. Where the outbox has no call to set up or inspect a
 * state, the tests open the same file with plain SQLite.
 */
#include "varn/webhooks/WebhookOutbox.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Status = WebhookOutbox::Status;
constexpr Timestamp kT = 1'700'000'000;

class WebhookOutboxTest : public testing::SandboxTest {
protected:
    std::filesystem::path file() const { return root() / "data" / "webhooks-outbox.db"; }

    // Derives the event ID from the row ID and passes on what enqueue returns, so false means the
    // ID was already there.
    bool add(WebhookOutbox& outbox, const std::string& id, Timestamp at,
             const std::string& endpoint = "e1", const std::string& body = "{}") {
        return outbox.enqueue(id, endpoint, "meeting.completed", "meeting", "ev-" + id, body, at);
    }

    // Runs one statement on the file directly, as another program would.
    void raw(const std::string& sql) {
        sqlite3* db = nullptr;
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

TEST_F(WebhookOutboxTest, OnlyEnqueueCreatesTheFile) {
    // Constructing the outbox must not touch the disk. Each call up to the first enqueue has to
    // answer as if the table were empty, and the check below looks for the parent directory, which
    // would betray even a half-finished open.
    WebhookOutbox outbox(file());
    EXPECT_FALSE(outbox.exists());
    EXPECT_TRUE(outbox.due(kT, 50).empty());
    EXPECT_FALSE(outbox.entry("a"));
    EXPECT_TRUE(outbox.log(std::nullopt, 20).empty());
    EXPECT_EQ(outbox.count(Status::pending), 0);
    EXPECT_EQ(outbox.prune(0, kT), 0);
    EXPECT_FALSE(outbox.cancel("a", "x", kT));
    EXPECT_FALSE(outbox.markDelivered("a", 200, kT));
    EXPECT_FALSE(outbox.markFailure("a", 500, "http_500", kT));
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));

    EXPECT_TRUE(add(outbox, "a", kT));
    EXPECT_TRUE(outbox.exists());
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. Only the owner may read or write
    // the file, because it stores the bodies.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(WebhookOutbox::defaultURL(), dataRoot() / "data" / "webhooks-outbox.db");

    // The schema: one table, one index.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Sorted by name, the table comes before its index. SQLite adds the autoindex by itself for a
    // primary key or unique constraint, so it belongs in the expected list although no statement
    // names it.
    sqlite3_prepare_v2(db, "select type, name from sqlite_master order by name", -1, &stmt,
                       nullptr);
    std::vector<std::string> objects;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        objects.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) +
                          " " + reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(objects, (std::vector<std::string>{"table deliveries", "index deliveries_due",
                                                 "index sqlite_autoindex_deliveries_1"}));
}

TEST_F(WebhookOutboxTest, EnqueueKeepsTheFirstRowOfAnId) {
    WebhookOutbox outbox(file());
    EXPECT_TRUE(outbox.enqueue("a", "e1", "clip.created", "clip", "ev1", "first", kT));
    // Every argument but the ID differs, so any column taken over from the second call would show
    // up in the comparison below, including the times, which must stay at kT.
    EXPECT_FALSE(outbox.enqueue("a", "e2", "meeting.started", "meeting", "ev2", "second", kT + 1));
    const auto due = outbox.due(kT + 5, 10);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].body, "first");
    EXPECT_EQ(due[0].entry, (WebhookOutbox::Entry{.id = "a",
                                                  .endpointID = "e1",
                                                  .event = "clip.created",
                                                  .resource = "clip",
                                                  .eventID = "ev1",
                                                  .status = Status::pending,
                                                  .attempts = 0,
                                                  .nextAttemptAt = kT,
                                                  .httpCode = std::nullopt,
                                                  .lastError = std::nullopt,
                                                  .createdAt = kT,
                                                  .updatedAt = kT}));
}

TEST_F(WebhookOutboxTest, DueRowsOldestFirstWithinTheLimit) {
    WebhookOutbox outbox(file());
    ASSERT_TRUE(add(outbox, "late", kT + 3));
    ASSERT_TRUE(add(outbox, "early", kT + 1));
    ASSERT_TRUE(add(outbox, "middle", kT + 2));
    ASSERT_TRUE(add(outbox, "future", kT + 100));
    // This row has the earliest time and would lead the list, but without a body there is nothing
    // to send, so due must skip it.
    ASSERT_TRUE(add(outbox, "nobody", kT));
    raw("update deliveries set body = null where id = 'nobody'");
    std::vector<std::string> ids;
    // The bound is inclusive: "late" is due at exactly kT + 3, while "future" at kT + 100 stays
    // out.
    for (const auto& due : outbox.due(kT + 3, 50))
        ids.push_back(due.entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "middle", "late"}));
    EXPECT_EQ(outbox.due(kT + 3, 2).size(), 2u);
    // An empty body is still a body.
    ASSERT_TRUE(add(outbox, "empty", kT, "e1", ""));
    EXPECT_EQ(outbox.due(kT, 50).at(0).body, "");
}

TEST_F(WebhookOutboxTest, FailuresBackOffThenDie) {
    WebhookOutbox outbox(file());
    ASSERT_TRUE(add(outbox, "a", kT, "e1", "body"));
    const double pauses[] = {1, 5, 30, 120};
    Timestamp at = kT;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        // A step of 1000 is longer than the longest pause of 120, so each failure happens when the
        // row is due again. The next attempt counts from the time of the failure: the first, at kT
        // + 1000, gives kT + 1001, and the fourth, at kT + 4000, gives kT + 4120.
        at += 1000;
        EXPECT_EQ(outbox.markFailure("a", 500, "http_500", at), Status::pending);
        const auto entry = outbox.entry("a");
        EXPECT_EQ(entry->attempts, attempt);
        EXPECT_EQ(entry->nextAttemptAt, at + pauses[attempt - 1]);
        EXPECT_EQ(entry->httpCode, 500);
        EXPECT_EQ(entry->lastError, "http_500");
        EXPECT_EQ(entry->updatedAt, at);
    }
    // The pauses are used up, so the fifth failure is final. It came without an HTTP answer, and
    // the stored code must become empty rather than keep the earlier 500.
    EXPECT_EQ(outbox.markFailure("a", std::nullopt, "timeout", at + 200), Status::dead);
    const auto dead = outbox.entry("a");
    EXPECT_EQ(dead->status, Status::dead);
    EXPECT_EQ(dead->attempts, 5);
    EXPECT_EQ(dead->httpCode, std::nullopt);
    EXPECT_EQ(dead->lastError, "timeout");
    EXPECT_TRUE(outbox.due(at + 10000, 50).empty());
    EXPECT_EQ(outbox.count(Status::dead), 1);
    EXPECT_FALSE(outbox.markFailure("unknown", 500, "x", at));
}

TEST_F(WebhookOutboxTest, FinalRowsStayFinal) {
    WebhookOutbox outbox(file());
    ASSERT_TRUE(add(outbox, "d", kT));
    ASSERT_TRUE(add(outbox, "c", kT));
    EXPECT_TRUE(outbox.markDelivered("d", 204, kT + 1));
    EXPECT_TRUE(outbox.cancel("c", "endpoint_changed", kT + 1));
    // Snapshots for the comparison further down. The later calls use kT + 2, so even a touched
    // updatedAt would make the entries differ.
    const auto delivered = *outbox.entry("d");
    const auto cancelled = *outbox.entry("c");
    EXPECT_EQ(delivered.status, Status::delivered);
    EXPECT_EQ(delivered.attempts, 1);
    EXPECT_EQ(delivered.httpCode, 204);
    EXPECT_EQ(cancelled.lastError, "endpoint_changed");

    // Another process may have finished a row meanwhile: nothing changes, nothing is reported.
    for (const char* id : {"d", "c"}) {
        EXPECT_FALSE(outbox.markFailure(id, 500, "http_500", kT + 2)) << id;
        EXPECT_FALSE(outbox.markDelivered(id, 200, kT + 2)) << id;
        EXPECT_FALSE(outbox.cancel(id, "access_revoked", kT + 2)) << id;
    }
    EXPECT_EQ(*outbox.entry("d"), delivered);
    EXPECT_EQ(*outbox.entry("c"), cancelled);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Entry does not carry the body, so this needs SQL: both ways of finishing a row must also
    // clear its body.
    sqlite3_prepare_v2(db, "select count(*) from deliveries where body is not null", -1, &stmt,
                       nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(WebhookOutboxTest, TextsAreCutAndUnknownStatusReadsDead) {
    WebhookOutbox outbox(file());
    ASSERT_TRUE(add(outbox, "a", kT));
    ASSERT_TRUE(add(outbox, "b", kT));
    std::string long300;
    for (int i = 0; i < 100; ++i)
        long300 += "äb\xF0\x9F\x91\x8D";  // three characters, one of them four bytes
    EXPECT_EQ(outbox.markFailure("a", 502, long300, kT), Status::pending);
    const auto cut = outbox.entry("a")->lastError.value();
    std::string expected;
    // The limit is 120 characters: 40 repeats of three. It counts code points, since the same text
    // is 280 bytes, and a cut by bytes could split the four-byte character.
    for (int i = 0; i < 40; ++i)
        expected += "äb\xF0\x9F\x91\x8D";
    EXPECT_EQ(cut, expected);
    // Cancel reasons go through the same cut as failure texts.
    EXPECT_TRUE(outbox.cancel("b", long300, kT));
    EXPECT_EQ(outbox.entry("b")->lastError, expected);

    // A status this code does not know must not read as pending, or the row could be taken for one
    // still to be sent.
    raw("update deliveries set status = 'paused' where id = 'a'");
    EXPECT_EQ(outbox.entry("a")->status, Status::dead);
}

TEST_F(WebhookOutboxTest, PruneAndLog) {
    WebhookOutbox outbox(file());
    for (int i = 0; i < 25; ++i) {
        // Integer division gives neighbours the same time: x22 and x23 both get kT + 11, and x24
        // stands alone at kT + 12. Every third row goes to e2, which is why its log starts x24,
        // x21, x18.
        ASSERT_TRUE(add(outbox, "x" + std::to_string(i), kT + (i / 2), i % 3 == 0 ? "e2" : "e1"));
    }
    std::vector<std::string> ids;
    for (const auto& entry : outbox.log(std::nullopt, 20))
        ids.push_back(entry.id);
    ASSERT_EQ(ids.size(), 20u);
    // Newest creation first; equal times: later insertion first.
    EXPECT_EQ(ids[0], "x24");
    EXPECT_EQ(ids[1], "x23");
    EXPECT_EQ(ids[2], "x22");
    ids.clear();
    for (const auto& entry : outbox.log("e2", 3))
        ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"x24", "x21", "x18"}));

    ASSERT_TRUE(add(outbox, "old-done", kT));
    ASSERT_TRUE(add(outbox, "old-dead", kT));
    ASSERT_TRUE(add(outbox, "old-cancelled", kT));
    ASSERT_TRUE(add(outbox, "new-done", kT));
    EXPECT_TRUE(outbox.markDelivered("old-done", 200, kT));
    raw("update deliveries set status = 'dead', updated_at = 1 where id = 'old-dead'");
    EXPECT_TRUE(outbox.cancel("old-cancelled", "endpoint_changed", kT + 10));
    EXPECT_TRUE(outbox.markDelivered("new-done", 200, kT + 86400));
    raw("update deliveries set updated_at = 0 where id = 'x0'");  // old, but pending
    // The cutoff is kT + 11, the given time minus the age of 86400. Finished rows last updated at
    // kT, 1 and kT + 10 go, which makes three. "new-done" was updated at kT + 86400 and stays, and
    // x0 stays because pending rows are kept at any age.
    EXPECT_EQ(outbox.prune(86400, kT + 86400 + 11), 3);
    EXPECT_FALSE(outbox.entry("old-done"));
    EXPECT_TRUE(outbox.entry("new-done"));
    EXPECT_TRUE(outbox.entry("x0"));
    // All 25 rows of the first loop are still pending.
    EXPECT_EQ(outbox.count(Status::pending), 25);
}

}  // namespace
}  // namespace varn
