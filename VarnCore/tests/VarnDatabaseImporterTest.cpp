/*
 * Checks how VarnDatabaseImporter brings dictation logs, glossary files and snippet files into a
 * store, using real files in the test's folder. The tests write an input, import it, compare the
 * counts of imported, skipped and unreadable entries, and then look at the store itself. Several
 * import the same file twice, because a repeated import must skip what the store already holds.
 * Others make an import fail or hand it a missing or malformed input, and then check that the
 * store and its outbox of pending changes stayed empty.
 */
#include <fstream>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "varn/core/DictationStore.h"
#include "varn/core/LocalGlossaryData.h"
#include "varn/core/VarnDatabaseImporter.h"
#include "varn/platform/Json.h"
#include "varn/testing/RunawayGuard.h"

namespace varn {
// Stands in namespace varn because GoogleTest finds PrintTo by argument-dependent lookup, which
// searches the namespace that encloses the printed type.
inline void PrintTo(const VarnDatabaseImporter::Result& r, std::ostream* out) {
    *out << "{imported " << r.imported << ", skipped " << r.skipped << ", unreadable "
         << r.unreadable << "}";
}
}  // namespace varn

namespace varn::testing {
namespace {

using Result = VarnDatabaseImporter::Result;
using Code = VarnDatabase::Failure::Code;
using Entry = DictationStore::Entry;

// Goes through the log's own encoder, so the imported lines have the form the application writes.
// The closing newline lets calls be joined into a file.
std::string line(double ts, const std::string& raw, const std::string& text) {
    return Entry{ts, raw, text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "ok"}
               .encoded()
               .value() +
           "\n";
}

class VarnDatabaseImporterTest : public StandardStoreTest {
protected:
    Path input(const std::string& name) const { return root() / "input" / name; }
    // Counts over a second connection, which sees committed rows only. Rows left in an open
    // transaction of `db` would not show up.
    std::int64_t itemCount() {
        SQLiteConnection other = raw(standardPath());
        return scalar(other, "select count(*) from items");
    }
};

TEST_F(VarnDatabaseImporterTest, DictationsImportOnceAndCountSkipsAndUnreadableLines) {
    const Path file = input("dictations.jsonl");
    {
        // The inner scope ends the log object before the test reads the file back and rewrites it
        // with extra lines.
        DictationStore log(file);
        Entry full{1700000000.5, "a/b heard", "A/B said",   "com.example/Mail",
                   "formal",     "local",     "/rec/1.wav", "inserted"};
        log.append(full);
        log.append(Entry{1700000001, "zwei", "Zwei.", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, "inserted"});
        // Same ts and raw as the first, other text: the same dictation.
        full.text = "something else";
        log.append(full);
    }
    // An empty piece is not counted; a line of blanks and a line that is no JSON are.
    std::string crlf = line(5, "crlf", "t");
    // The last character is the newline, so size() - 1 puts the carriage return directly before
    // it.
    crlf.insert(crlf.size() - 1, "\r");  // the carriage return stays in the piece
    writeFile(file, readFile(file) + "\n   \nnot json\n" + crlf);
    const Result first = VarnDatabaseImporter::importDictations(file, *db);
    // Imported are the first entry, "zwei" and the crlf line. Skipped is the entry with the
    // changed text. Unreadable are the line of blanks and "not json".
    EXPECT_EQ(first, (Result{3, 1, 2}));
    const Result second = VarnDatabaseImporter::importDictations(file, *db);
    // The three rows from the first run and the repeated entry now make four skips. Unreadable
    // lines leave no trace in the store, so they are counted again.
    EXPECT_EQ(second, (Result{0, 4, 2}));
    EXPECT_EQ(itemCount(), 3);

    const auto dictations = db->items("dictation", 10);
    ASSERT_EQ(dictations.size(), 3u);
    // The times are 1700000001, 1700000000.5 and 5, which puts the fully filled entry in the
    // middle.
    const VarnDatabase::Item& item = dictations[1];  // newest updated first
    EXPECT_EQ(item.kind, "dictation");
    EXPECT_EQ(item.created, 1700000000.5);
    EXPECT_EQ(item.updated, 1700000000.5);
    EXPECT_EQ(item.profile, std::nullopt);
    EXPECT_EQ(item.title, "");
    EXPECT_EQ(item.body, "A/B said");
    // The remaining fields go into one JSON text with sorted keys and escaped slashes. The
    // comparison is by exact text, so a change in key order or escaping fails here.
    EXPECT_EQ(item.meta, R"({"app":"com.example\/Mail","mode":"formal","raw":"a\/b heard",)"
                         R"("recording":"\/rec\/1.wav","status":"inserted","stt":"local"})");
    EXPECT_EQ(item.version, std::nullopt);
    EXPECT_EQ(item.baseVersion, std::nullopt);
    // Fields without a value are left out of the JSON instead of being written as null.
    EXPECT_EQ(dictations[0].meta, R"({"raw":"zwei","status":"inserted"})");
}

TEST_F(VarnDatabaseImporterTest, ContentKeysAreFNV1aOverTheTimeTextAndRaw) {
    // Expected hashes computed outside this code base over "<ts text>|hallo".
    struct Case {
        const char* json;  // the ts as it stands in the file
        const char* tsText;
        const char* key;
    };
    // The hashed time is plain decimal text, whatever notation the file used: a whole number gains
    // ".0", so 1700000000 becomes 1700000000.0, and 1e-4 is spelled out as 0.0001. Another
    // spelling would give another key, and a repeated import would then store the same dictation
    // twice.
    const std::vector<Case> cases = {
        {"1700000000", "1700000000.0", "8e10250cd1b1a9f3"},
        {"0.5", "0.5", "ea3bc5c82f3e3d7e"},
        {"-2.25", "-2.25", "e05087db91820f31"},
        {"1e-4", "0.0001", "3f8ae014f141a090"},
        {"-0.0001", "-0.0001", "7d53c51b4a1da01d"},
        {"1.2345e-4", "0.00012345", "84df3a6879f7899c"},
        {"0.1", "0.1", "76d4c20ba6f19772"},
        {"1e15", "1000000000000000.0", "37f908b20454ad46"},
        {"1000000000000000.5", "1000000000000000.5", "f85962763f4554c9"},
        {"999999999999999.9", "999999999999999.9", "323c5143c0858827"},
        {"1700000000.25", "1700000000.25", "48db048175456918"},
    };
    std::string content;
    // The time is pasted in as written, because encoding it from a double would lose the notation
    // under test.
    for (const Case& c : cases)
        content +=
            std::string(R"({"ts":)") + c.json + R"(,"raw":"hallo","text":"t","status":"s"})" + "\n";
    const Path file = input("keys.jsonl");
    writeFile(file, content);
    EXPECT_EQ(VarnDatabaseImporter::importDictations(file, *db),
              (Result{static_cast<int>(cases.size()), 0, 0}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tsText);
        // An item's id is "dictation-" followed by the hash as 16 hex digits, so finding the id
        // proves the hash.
        EXPECT_TRUE(db->item(std::string("dictation-") + c.key).has_value());
    }
}

TEST_F(VarnDatabaseImporterTest, MissingDictationsFileLeavesTheStoreAlone) {
    EXPECT_EQ(VarnDatabaseImporter::importDictations(input("none.jsonl"), *db), Result{});
    EXPECT_TRUE(outbox(*db).empty());
}

TEST_F(VarnDatabaseImporterTest, SpecialDictationsFileReadsAsMissingAndALongOneInPieces) {
    const Path file = input("d.jsonl");
    for (const HostileFile kind : {HostileFile::fifo, HostileFile::deviceLink}) {
        makeHostileFile(file, kind);
        // Set up before the import, because opening or reading a FIFO without a writer can block
        // forever.
        const RunawayGuard guard(describe(kind));
        EXPECT_EQ(VarnDatabaseImporter::importDictations(file, *db), Result{}) << describe(kind);
    }
    EXPECT_TRUE(outbox(*db).empty());

    // Past the bound of whole reads: every line still counts, the endless one as unreadable.
    makeHostileFile(file, HostileFile::oversized);
    // The leading newline ends the oversized content's single long line, which gives the first
    // unreadable piece. The valid line after it is imported, and "kaputt" is the second unreadable
    // piece.
    const std::string tail = "\n" + line(1, "a", "nach der Lücke") + "kaputt\n";
    {
        // Append mode keeps the oversized content in place; without it the file would be cut to
        // the short tail.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << tail;
    }
    const RunawayGuard guard("a long dictations file");
    EXPECT_EQ(VarnDatabaseImporter::importDictations(file, *db), (Result{1, 0, 2}));
    EXPECT_EQ(itemCount(), 1);
}

TEST_F(VarnDatabaseImporterTest, StoreFailureRollsBackTheWholeImport) {
    {
        SQLiteConnection other = raw(standardPath());
        // The trigger is stored in the database file, so it also fires for inserts made through
        // `db`. Its ABORT message becomes the text of the failure expected below.
        other.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN new.body = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    const Path file = input("d.jsonl");
    // The refused line comes last, so two inserts have already succeeded when the import fails. A
    // count of 0 therefore shows that they were undone.
    writeFile(file, line(1, "a", "fine") + line(2, "b", "fine too") + line(3, "c", "boom"));
    EXPECT_EQ(failureOf([&] { (void)VarnDatabaseImporter::importDictations(file, *db); }),
              failure(Code::sql, "refused"));
    EXPECT_EQ(itemCount(), 0);
    EXPECT_TRUE(outbox(*db).empty());

    // Inside the caller's transaction the import joins it; the caller decides.
    writeFile(file, line(1, "a", "fine"));
    EXPECT_THROW(db->transaction([&] {
        // The import reports its row as imported although the transaction is still open. The
        // exception then rolls back the caller's transaction and that row with it.
        EXPECT_EQ(VarnDatabaseImporter::importDictations(file, *db), (Result{1, 0, 0}));
        throw std::runtime_error("caller gives up");
    }),
                 std::runtime_error);
    EXPECT_EQ(itemCount(), 0);
}

TEST_F(VarnDatabaseImporterTest, ProtectedStoreRefusesDictationsAndHasNoGlossaryOrSnippets) {
    auto protectedDb = protectedStore();
    const Path dictations = input("d.jsonl");
    // The junk line alone would only count as unreadable. The valid line after it is what reaches
    // the store and is refused.
    writeFile(dictations, "junk\n" + line(1, "a", "b"));
    EXPECT_EQ(failureOf([&] {
                  (void)VarnDatabaseImporter::importDictations(dictations, *protectedDb);
              }).code(),
              Code::protectedProfile);

    const Path glossary = input("glossary.json");
    writeFile(glossary, R"({"terms":["Varn"]})");
    EXPECT_EQ(failureOf([&] {
                  (void)VarnDatabaseImporter::importGlossary(glossary, *protectedDb, 1);
              }).code(),
              Code::sql);

    const Path snippets = input("snippets.json");
    // Even a valid file with an empty list leads to a store access, so this fails although there
    // is nothing to import.
    writeFile(snippets, R"({"snippets":[]})");
    EXPECT_EQ(failureOf([&] {
                  (void)VarnDatabaseImporter::importSnippets(snippets, *protectedDb);
              }).code(),
              Code::sql);
    // Missing or unreadable inputs never reach the store.
    EXPECT_EQ(VarnDatabaseImporter::importGlossary(input("none.json"), *protectedDb, 1), Result{});
    writeFile(snippets, "{}");
    EXPECT_EQ(VarnDatabaseImporter::importSnippets(snippets, *protectedDb), (Result{0, 0, 1}));
}

// The second import also shows that file terms are compared with what the store held when the
// import began. The store then holds "kubernetes" and "alpha", so only "Kubernetes" and "Alpha"
// are written. Comparing after each write would find "kubernetes" changed again and count four
// terms instead of two.
TEST_F(VarnDatabaseImporterTest, GlossaryImportComparesWithTheStoreAsText) {
    db->upsertGlossaryTerm("Kubernetes", 1);
    db->upsertGlossaryTerm("M\u00FCller", 1);  // composed ü
    db->upsertGlossaryAlias("kuber", "Kubernetes", 1);
    db->upsertGlossaryAlias("heard", "old", 1);
    // Empties the outbox, so the alias check further down sees only what the import wrote.
    db->acknowledgeChanges(1000);

    const Path file = input("glossary.json");
    writeFile(file, R"({"terms":["Kubernetes","kubernetes","Mu\u0308ller","Alpha","alpha"],
        "aliases":{"kuber":"Kubernetes","heard":"new","a b":"AB"}})");

    const Result result = VarnDatabaseImporter::importGlossary(file, *db, 42);
    // Skipped: Kubernetes, Müller (canonically equal), alias kuber. Imported: kubernetes,
    // Alpha, alpha, alias heard (new fixed form), alias "a b".
    EXPECT_EQ(result, (Result{5, 3, 0}));
    const LocalGlossaryData stored = db->glossary();
    EXPECT_EQ(stored.aliases.at("heard"), "new");
    EXPECT_EQ(stored.aliases.at("a b"), "AB");
    // Terms that differ only in letter case share one row, and the later spelling in the file
    // stays. The stored composed "Müller" is untouched.
    EXPECT_EQ(stored.terms, (std::vector<std::string>{"alpha", "kubernetes", "M\u00FCller"}));
    // Aliases are written in ascending order of their heard form.
    std::vector<std::string> aliasRows;
    for (const auto& change : outbox(*db))
        if (change.entityID.rfind("alias:", 0) == 0) aliasRows.push_back(change.entityID);
    EXPECT_EQ(aliasRows, (std::vector<std::string>{"alias:a b", "alias:heard"}));
    {
        SQLiteConnection other = raw(standardPath());
        // Five imports leave four rows, because "Alpha" and "alpha" share one. The others are
        // "kubernetes" and the aliases "heard" and "a b".
        EXPECT_EQ(scalar(other, "select count(*) from glossary where updated = 42"), 4);
    }

    // Again: every alias and the terms the store now holds are skipped; the terms that differ
    // from a stored one only in letter case are written again.
    EXPECT_EQ(VarnDatabaseImporter::importGlossary(file, *db, 43), (Result{2, 6, 0}));
}

TEST_F(VarnDatabaseImporterTest, MissingOrBrokenGlossaryFile) {
    EXPECT_EQ(VarnDatabaseImporter::importGlossary(input("none.json"), *db, 1), Result{});
    const Path broken = input("glossary.json");
    writeFile(broken, "{not json");
    // A glossary that cannot be parsed gives the same zeros as a missing one. Snippet files differ
    // here: a broken one counts as one unreadable.
    EXPECT_EQ(VarnDatabaseImporter::importGlossary(broken, *db, 1), Result{});
    EXPECT_TRUE(outbox(*db).empty());
}

TEST_F(VarnDatabaseImporterTest, SnippetsImportNewerOnesAndTheStoreWinsATie) {
    db->upsertSnippet("s1", "mfg", "Mit freundlichen Grüßen", 10);
    db->upsertSnippet("s2", "adr", "Alte Adresse", 10);
    const Path file = input("snippets.json");
    // The unknown "version" and "extra" keys are ignored. "s1" ties at 10 and is skipped, and "s2"
    // wins with 10.5 over 10. "s3" counts twice, because its entry with time 6 is newer than the
    // one with time 5 written just before it.
    writeFile(file, R"({"version":2,"snippets":[
        {"id":"s1","trigger":"mfg","text":"changed but not newer","updated":10},
        {"id":"s2","trigger":"addr","text":"Neue Adresse","updated":10.5,"extra":true},
        {"id":"s3","trigger":"x","text":"first","updated":5},
        {"id":"s3","trigger":"x","text":"second","updated":6}]})");

    EXPECT_EQ(VarnDatabaseImporter::importSnippets(file, *db), (Result{3, 1, 0}));
    EXPECT_EQ(db->snippets(),
              (std::vector<VarnDatabase::Snippet>{{"s1", "mfg", "Mit freundlichen Grüßen", 10},
                                                  {"s2", "addr", "Neue Adresse", 10.5},
                                                  {"s3", "x", "second", 6}}));
    // Now the older "s3" entry loses against the stored time 6 and the other three tie, so four
    // are skipped.
    EXPECT_EQ(VarnDatabaseImporter::importSnippets(file, *db), (Result{0, 4, 0}));
}

TEST_F(VarnDatabaseImporterTest, SnippetsFileOfTheWrongShapeIsUnreadableAsAWhole) {
    const std::vector<std::string> files = {
        "not json",
        "[]",
        R"({"items":[]})",
        R"({"snippets":{}})",
        R"({"snippets":[{"id":"a","trigger":"t","text":"x","updated":1},"b"]})",
        R"({"snippets":[{"id":"a","trigger":"t","text":"x"}]})",  // no updated
        R"({"snippets":[{"id":"a","trigger":"t","text":"x","updated":"1"}]})",
        R"({"snippets":[{"id":1,"trigger":"t","text":"x","updated":1}]})",
        R"({"snippets":[{"id":"a","trigger":null,"text":"x","updated":1}]})",
    };
    const Path file = input("snippets.json");
    for (const std::string& content : files) {
        SCOPED_TRACE(content);
        writeFile(file, content);
        // The count is 1 for the file and not per entry. In the document with a valid first entry,
        // that entry must not be imported either.
        EXPECT_EQ(VarnDatabaseImporter::importSnippets(file, *db), (Result{0, 0, 1}));
    }
    // A missing file gives zeros, so a caller can tell it from a malformed one.
    EXPECT_EQ(VarnDatabaseImporter::importSnippets(input("none.json"), *db), Result{});
    EXPECT_TRUE(db->snippets().empty());
    EXPECT_TRUE(outbox(*db).empty());
}

}  // namespace
}  // namespace varn::testing
