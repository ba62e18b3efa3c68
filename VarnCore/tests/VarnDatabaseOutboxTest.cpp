/*
 * Checks how the store records local writes for syncing. Glossary and snippet writes append
 * entries to an outbox, which is read with pendingChanges and trimmed with acknowledgeChanges.
 * Writes made inside applyingRemote append nothing, because a flag row in sync_state marks them as
 * coming from elsewhere. That call is also one transaction: a failing body, or a failing reset of
 * the flag, takes its writes back and leaves the flag at '0'. The protected store has neither an
 * outbox nor glossary or snippet tables.
 */
#include "StoreTestSupport.h"
#include "varn/core/LocalGlossaryData.h"

namespace varn::testing {
namespace {

using Code = VarnDatabase::Failure::Code;
using Change = VarnDatabase::Change;

// Leaves out the sequence number, so expected lists can be written as plain text; order and
// duplicates are kept.
std::vector<std::string> describe(const std::vector<Change>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes)
        out.push_back(c.entity + " " + c.entityID + " " + c.op);
    return out;
}

class VarnDatabaseOutboxTest : public StandardStoreTest {
protected:
    std::string applyingFlag() {
        SQLiteConnection other = raw(standardPath());
        SQLiteStatement statement(other, "SELECT value FROM sync_state WHERE key = 'applying'");
        return statement.step() ? statement.text(0) : "<none>";
    }
};

TEST_F(VarnDatabaseOutboxTest, TermsShareOneRowAcrossCaseAndSpacing) {
    // The id trims the ends, turns inner runs of whitespace into one space and lowers the case.
    EXPECT_EQ(VarnDatabase::glossaryTermID("  Kubernetes  Cluster\t"), "term:kubernetes cluster");
    // Folding goes beyond ASCII: Ä becomes ä, and the no-break space counts as whitespace.
    EXPECT_EQ(VarnDatabase::glossaryTermID("ÄRZTE\u00A0Kammer"), "term:ärzte kammer");

    db->upsertGlossaryTerm("Kubernetes  Cluster", 1);
    db->upsertGlossaryTerm("kubernetes cluster", 2);
    // Both spellings map to one id, so the later one replaces the earlier.
    EXPECT_EQ(db->glossary().terms, std::vector<std::string>{"kubernetes cluster"});
    // The outbox is a log of writes, not of rows: one row written twice gives two entries.
    EXPECT_EQ(describe(outbox(*db)),
              (std::vector<std::string>{"glossary term:kubernetes cluster upsert",
                                        "glossary term:kubernetes cluster upsert"}));
}

TEST_F(VarnDatabaseOutboxTest, GlossaryReadsTermsInIdOrderAndAliasesByHeardForm) {
    EXPECT_TRUE(db->glossary().isEmpty());
    db->upsertGlossaryTerm("Zebra", 1);
    db->upsertGlossaryTerm("Apfel", 1);
    db->upsertGlossaryAlias("kuber netis", "Kubernetes", 1);
    // Unlike terms, aliases keep the case of the heard form in their key, so this is a second row.
    db->upsertGlossaryAlias("Kuber Netis", "Kubernetes!", 1);
    db->upsertGlossaryAlias("kuber netis", "Kubernetes", 2);  // same heard form: one row

    const LocalGlossaryData data = db->glossary();
    // Ids decide the order: term:apfel sorts before term:zebra, although Zebra was written first.
    EXPECT_EQ(data.terms, (std::vector<std::string>{"Apfel", "Zebra"}));
    EXPECT_EQ(data.aliases, (LocalGlossaryData::AliasMap{{"Kuber Netis", "Kubernetes!"},
                                                         {"kuber netis", "Kubernetes"}}));

    db->deleteGlossary("Apfel");  // the bare term names no row
    EXPECT_EQ(db->glossary().terms.size(), 2u);
    db->deleteGlossary("term:apfel");
    // Matches the exact case, so the alias "kuber netis" stays.
    db->deleteGlossary("alias:Kuber Netis");
    EXPECT_EQ(db->glossary(), (LocalGlossaryData{{"Zebra"}, {{"kuber netis", "Kubernetes"}}}));
    // Just the last two entries are compared; whether the delete of the bare "Apfel" was logged is
    // left open.
    const auto changes = describe(outbox(*db));
    EXPECT_EQ(changes.back(), "glossary alias:Kuber Netis delete");
    EXPECT_EQ(changes[changes.size() - 2], "glossary term:apfel delete");
}

TEST_F(VarnDatabaseOutboxTest, SnippetUpsertAndDeleteGiveTwoChangesInOrder) {
    // Written as s1, s0, s1 and read back by id: s0 comes first, and s1 carries the text and time
    // of its second write.
    db->upsertSnippet("s1", "mfg", "Mit freundlichen Grüßen", 5);
    db->upsertSnippet("s0", "adr", "Hauptstraße 1", 6);
    db->upsertSnippet("s1", "mfg", "Viele Grüße", 7);
    EXPECT_EQ(db->snippets(),
              (std::vector<VarnDatabase::Snippet>{{"s0", "adr", "Hauptstraße 1", 6},
                                                  {"s1", "mfg", "Viele Grüße", 7}}));
    // Clears the three upserts above, so that the next query sees nothing but the changes of s2.
    db->acknowledgeChanges(1000);

    db->upsertSnippet("s2", "x", "y", 8);
    db->deleteSnippet("s2");
    // The row is gone by now, yet the delete does not cancel the earlier upsert in the log.
    const auto changes = db->pendingChanges(0, 10);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(describe(changes),
              (std::vector<std::string>{"snippet s2 upsert", "snippet s2 delete"}));
    EXPECT_LT(changes[0].seq, changes[1].seq);
}

TEST_F(VarnDatabaseOutboxTest, PendingAndAcknowledgeFollowTheSequence) {
    for (int i = 0; i < 5; ++i)
        db->upsertSnippet("s" + std::to_string(i), "t", "x", i);
    const auto all = db->pendingChanges(0, 100);
    ASSERT_EQ(all.size(), 5u);
    // The first argument is an exclusive lower bound and the second a limit: after the second
    // change, at most two, gives the third and fourth.
    EXPECT_EQ(db->pendingChanges(all[1].seq, 2), (std::vector<Change>{all[2], all[3]}));

    db->acknowledgeChanges(all[0].seq - 1);  // below the oldest: nothing goes
    EXPECT_EQ(db->pendingChanges(0, 100).size(), 5u);
    // The bound is inclusive: the third change goes too, which leaves two of five.
    db->acknowledgeChanges(all[2].seq);
    EXPECT_EQ(db->pendingChanges(0, 100), (std::vector<Change>{all[3], all[4]}));
    db->acknowledgeChanges(all[4].seq + 100);  // above the newest: everything goes
    EXPECT_TRUE(db->pendingChanges(0, 100).empty());

    // Sequence numbers are never reused.
    db->upsertSnippet("later", "t", "x", 9);
    // The table was emptied before this write. If numbering started over, a reader asking for
    // changes after all[4].seq would miss the new one.
    const auto later = db->pendingChanges(0, 100);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_GT(later[0].seq, all[4].seq);
}

TEST_F(VarnDatabaseOutboxTest, ApplyingRemoteWritesLeaveNoEcho) {
    // The value returned by the body is passed through to the caller.
    const int result = db->applyingRemote([&] {
        db->upsert({"r", "note", 1, 1, {}, "remote", "", {}, {}, {}});
        db->upsertNote("r/1", "r", "text", 1);
        db->upsertGlossaryTerm("Remote", 1);
        db->upsertSnippet("s", "t", "x", 1);
        db->deleteSnippet("s");
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(outbox(*db).empty());
    EXPECT_EQ(applyingFlag(), "0");
    EXPECT_TRUE(db->item("r"));

    // Recording resumes as soon as the call has ended.
    db->upsertGlossaryTerm("Local", 2);
    EXPECT_EQ(describe(outbox(*db)), std::vector<std::string>{"glossary term:local upsert"});
}

TEST_F(VarnDatabaseOutboxTest, FailingBodyRollsBackAndResetsTheFlag) {
    // A local type, so the check passes only if the body's own exception arrives unwrapped.
    struct BodyError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(db->applyingRemote([&] {
        db->upsertGlossaryTerm("Weg", 1);
        throw BodyError("body failed");
    }),
                 BodyError);
    // The term written before the throw is gone, since the body's writes are rolled back together.
    EXPECT_TRUE(db->glossary().isEmpty());
    EXPECT_EQ(applyingFlag(), "0");

    // A store failure inside the body also reaches the caller as it is.
    EXPECT_EQ(failureOf([&] {
                  db->applyingRemote([&] {
                      db->upsertGlossaryTerm("Auch weg", 1);
                      // This write is the one that fails; the term before it must vanish with it.
                      db->upsert({"k", "memo", 1, 1, {}, "", "", {}, {}, {}});
                  });
              }).code(),
              Code::sql);
    EXPECT_TRUE(db->glossary().isEmpty());
    EXPECT_EQ(applyingFlag(), "0");
    db->upsertGlossaryTerm("Lokal", 1);
    EXPECT_EQ(outbox(*db).size(), 1u);
}

TEST_F(VarnDatabaseOutboxTest, FailedFlagResetRollsBackAndFails) {
    // The body installs (on this connection only) a trigger that refuses the reset to '0'.
    const auto error = failureOf([&] {
        db->applyingRemote([&] {
            db->upsertGlossaryTerm("Remote", 1);
            // The trigger fires only when the value becomes '0', so it blocks the reset after the
            // body and nothing earlier. Creating it is part of the transaction and is undone with
            // it.
            db->exec(
                "CREATE TEMP TRIGGER refuse_reset BEFORE UPDATE ON main.sync_state "
                "WHEN new.value = '0' BEGIN SELECT RAISE(ABORT, 'reset refused'); END;");
        });
    });
    EXPECT_EQ(error, failure(Code::sql, "reset refused"));
    // The reset itself was refused; the '0' is the value from before the call, restored by the
    // rollback.
    EXPECT_EQ(applyingFlag(), "0");
    EXPECT_TRUE(db->glossary().isEmpty());
    // The trigger went with the rollback; local writes are recorded again.
    db->upsertGlossaryTerm("Lokal", 1);
    EXPECT_EQ(outbox(*db).size(), 1u);
}

TEST_F(VarnDatabaseOutboxTest, ProtectedStoreHasNoOutboxAndRefusesRemoteApplying) {
    auto protectedDB = protectedStore();
    protectedDB->upsert({"p", "note", 1, 1, "kunde", "", "", {}, {}, {}});
    protectedDB->deleteItem("p");
    EXPECT_TRUE(protectedDB->pendingChanges(0, 10).empty());
    EXPECT_NO_THROW(protectedDB->acknowledgeChanges(10));

    // Shows that the refusal comes before the body is called, not after.
    bool ran = false;
    EXPECT_EQ(failureOf([&] { protectedDB->applyingRemote([&] { ran = true; }); }),
              failure(Code::protectedFromSync));
    EXPECT_FALSE(ran);

    // Without these tables, reads and writes fail as SQL errors instead of giving empty results.
    EXPECT_EQ(failureOf([&] { protectedDB->upsertGlossaryTerm("x", 1); }).code(), Code::sql);
    EXPECT_EQ(failureOf([&] { protectedDB->glossary(); }).code(), Code::sql);
    EXPECT_EQ(failureOf([&] { protectedDB->snippets(); }),
              failure(Code::sql, "no such table: snippets"));
}

}  // namespace
}  // namespace varn::testing
