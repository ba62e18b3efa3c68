/*
 * Exercises the SQLite history of dictations through its own calls and, where the file itself
 * matters, through a second raw connection. Rows go in with record, change through setCorrected
 * and remove, and come back through row, search, filter and count. The database is opened by the
 * first call that needs it, not by the constructor, and several tests depend on that order.
 * Failures are expected as empty results, not as exceptions.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "StoreTestSupport.h"
#include "varn/core/DictationHistory.h"
#include "varn/platform/Log.h"

namespace varn::testing {
namespace {

using Row = DictationHistory::Row;
using TimeRange = DictationHistory::TimeRange;

// Keeps the order of the rows, so comparing the ids checks the sorting as well as the selection.
std::vector<std::int64_t> idsOf(const std::vector<Row>& rows) {
    std::vector<std::int64_t> ids;
    for (const Row& row : rows)
        ids.push_back(row.id);
    return ids;
}

// Adds the place where a history constructed without a path is expected to keep its file.
class DictationHistoryTest : public StoreTest {
protected:
    Path defaultPath() const { return dataRoot() / "data" / "history.db"; }
};

TEST_F(DictationHistoryTest, FirstUseCreatesFolderPrivateFileAndEmptyTable) {
    DictationHistory history;
    EXPECT_EQ(history.url(), defaultPath());
    EXPECT_FALSE(std::filesystem::exists(defaultPath()));  // construction touches nothing

    // A plain read is enough to create the folder, the file and the table.
    EXPECT_EQ(history.count(), 0);
    ASSERT_TRUE(std::filesystem::exists(defaultPath()));
    EXPECT_EQ(modeOf(defaultPath()), 0600u);
    // A separate connection looks at what is really in the file, independent of the state inside
    // the history object.
    SQLiteConnection other = raw(defaultPath());
    EXPECT_EQ(scalar(other, "select count(*) from sqlite_master where name = 'dictations'"), 1);
    // A plain rollback journal, not WAL.
    SQLiteStatement journal(other, "PRAGMA journal_mode");
    ASSERT_TRUE(journal.step());
    EXPECT_EQ(journal.text(0), "delete");
}

TEST_F(DictationHistoryTest, ExistingFileKeepsItsPermissions) {
    // The file exists beforehand with an unrelated table and gets mode 0644, so the history must
    // add its own table to it. The private mode 0600 is for files it creates itself; a mode chosen
    // earlier has to survive.
    std::filesystem::create_directories(defaultPath().parent_path());
    { raw(defaultPath()).exec("create table other (x)"); }
    ASSERT_EQ(::chmod(defaultPath().c_str(), 0644), 0);

    DictationHistory history;
    EXPECT_TRUE(
        history.record(std::nullopt, std::nullopt, "a", "a", std::nullopt, std::nullopt, 1));
    EXPECT_EQ(modeOf(defaultPath()), 0644u);
}

TEST_F(DictationHistoryTest, RecordCorrectDeleteAndReadBack) {
    DictationHistory history(root() / "h" / "history.db");
    // The time stamp is the last argument here but the second field of a Row, right after the id.
    const auto first = history.record("Mail", "formal", "hallo welt", "Hallo Welt.", 120.5,
                                      std::nullopt, 1700000000.25);
    const auto second =
        history.record(std::nullopt, std::nullopt, "zwei", "Zwei.", std::nullopt, 33.0, 1700000001);
    ASSERT_TRUE(first && second);
    EXPECT_GT(*second, *first);

    // The two rows fill opposite optional numbers, 120.5 in one and 33.0 in the other, so swapped
    // columns would show up here.
    EXPECT_EQ(history.row(*first), (Row{*first, 1700000000.25, "Mail", "formal", "hallo welt",
                                        "Hallo Welt.", std::nullopt, 120.5, std::nullopt}));
    EXPECT_EQ(history.row(*second), (Row{*second, 1700000001, std::nullopt, std::nullopt, "zwei",
                                         "Zwei.", std::nullopt, std::nullopt, 33.0}));

    EXPECT_TRUE(history.setCorrected(*first, "Hallo, Welt!"));
    EXPECT_EQ(history.row(*first)->corrected, "Hallo, Welt!");
    // An id without a row reports false instead of adding one.
    EXPECT_FALSE(history.setCorrected(999, "x"));

    EXPECT_TRUE(history.remove(*second));
    // The first call already took the row away, so the same id now counts as unknown.
    EXPECT_FALSE(history.remove(*second));
    EXPECT_FALSE(history.remove(999));
    EXPECT_EQ(history.row(*second), std::nullopt);
    EXPECT_EQ(history.count(), 1);
}

TEST_F(DictationHistoryTest, NullColumnsAndBrokenTextReadAsTheRulesSay) {
    const Path path = root() / "history.db";
    DictationHistory history(path);
    ASSERT_EQ(history.count(), 0);
    {
        SQLiteConnection other = raw(path);
        // Written past the history, because record takes raw and text as strings and this row
        // needs NULL in both, and in the time as well.
        other.exec("insert into dictations (id, ts, raw, text) values (7, NULL, NULL, NULL)");
        // The literal is split after the escape because a hex escape takes in every hex digit that
        // follows, and b is one.
        SQLiteStatement insert(other,
                               "insert into dictations (id, ts, raw, text) values (8, 5, ?, 'ok')",
                               {std::string("a\xff"
                                            "b")});
        insert.run();
    }
    // A NULL time reads as 0, while NULL text and number columns stay absent.
    EXPECT_EQ(history.row(7), (Row{7, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt}));
    // The byte 0xff cannot occur in UTF-8; it is read as one replacement character and its
    // neighbours stay.
    EXPECT_EQ(history.row(8)->raw,
              "a\uFFFD"
              "b");

    // The empty query matches even a row without raw and text, through the coalesced correction.
    EXPECT_EQ(idsOf(history.search("", TimeRange::all(), 10)), (std::vector<std::int64_t>{8, 7}));
    EXPECT_EQ(idsOf(history.search("ok", TimeRange::all(), 10)), (std::vector<std::int64_t>{8}));
}

TEST_F(DictationHistoryTest, SearchMatchesWildcardsCaseAndTimeWindows) {
    DictationHistory history(root() / "history.db");
    // Dereferences the result of record directly, so it may only be used where the insert
    // succeeds. The assertions below also pin the ids, because the case table refers to rows by
    // number.
    const auto rec = [&](const std::string& raw, const std::string& text, double ts) {
        return *history.record(std::nullopt, std::nullopt, raw, text, std::nullopt, std::nullopt,
                               ts);
    };
    ASSERT_EQ(rec("500 Euro", "fünfhundert Euro", 100), 1);
    ASSERT_EQ(rec("abc", "Äpfel", 200), 2);
    ASSERT_EQ(rec("x", "ärger", 300), 3);
    // Neither the raw nor the final text of row 3 contains this word, so a hit for it can only
    // come from the correction.
    ASSERT_TRUE(history.setCorrected(3, "HELLO world"));
    // The highest id carries the lowest time, which separates sorting by id from sorting by time.
    ASSERT_EQ(rec("late", "recorded last with the oldest time", 50), 4);

    struct Case {
        const char* name;
        std::string query;
        TimeRange range;
        std::int64_t limit;
        std::vector<std::int64_t> ids;
    };
    const TimeRange all = TimeRange::all();
    // Row 1 holds "500 Euro" and no percent sign, so "50%" can find it only as a LIKE pattern;
    // "a_c" finds "abc" the same way. SQLite's LIKE folds only ASCII letters, hence the misses for
    // umlauts in the other case. In the combined case "e" also occurs in rows 3 and 4, but their
    // times, 300 and 50, lie outside 60 to 250.
    const std::vector<Case> cases = {
        {"percent keeps its meaning", "50%", all, 10, {1}},
        {"underscore keeps its meaning", "a_c", all, 10, {2}},
        {"ASCII letters match in either case", "ABC", all, 10, {2}},
        {"the correction is searched", "hello", all, 10, {3}},
        {"umlaut case counts: upper query", "ÄRGER", all, 10, {}},
        {"umlaut case counts: lower query", "äpfel", all, 10, {}},
        {"exact umlaut matches", "Äpfel", all, 10, {2}},
        {"newest id first, not newest ts", "", all, 10, {4, 3, 2, 1}},
        {"limit 0 gives one row", "", all, 0, {4}},
        {"negative limit gives one row", "", all, -3, {4}},
        {"limit as written", "", all, 2, {4, 3}},
        {"until inclusive finds a row at the bound", "", {100, 300, false}, 10, {3, 2, 1}},
        {"until exclusive leaves it out", "", {100, 300, true}, 10, {2, 1}},
        {"since is inclusive", "", {200, std::nullopt, false}, 10, {3, 2}},
        {"since alone, until exclusive has no effect", "", {200, std::nullopt, true}, 10, {3, 2}},
        {"until alone", "", {std::nullopt, 100, false}, 10, {4, 1}},
        {"until alone, exclusive", "", {std::nullopt, 100, true}, 10, {4}},
        {"text and window together", "e", {60, 250, false}, 10, {2, 1}},
        {"quotes in the query stay text", "x') or 1=1 --", all, 10, {}},
        {"statements in the query stay text", "'; drop table dictations; --", all, 10, {}},
    };
    // All four rows fit under this limit, so the list can serve as the reference for contains()
    // below.
    const std::vector<Row> everything = history.search("", all, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Row> found = history.search(c.query, c.range, c.limit);
        EXPECT_EQ(idsOf(found), c.ids);
        // contains() is the same window as the SQL: with an empty query and room enough, the
        // search returns exactly the rows it accepts.
        if (c.query.empty() && c.limit >= 10) {
            // Collected in the order of the reference list, highest id first, so the comparison
            // covers the order too.
            std::vector<std::int64_t> accepted;
            for (const Row& row : everything)
                if (c.range.contains(row.ts)) accepted.push_back(row.id);
            EXPECT_EQ(idsOf(found), accepted);
        }
    }
    EXPECT_EQ(history.count(), 4);  // nothing in a query reached the SQL
}

TEST_F(DictationHistoryTest, FilterNarrowsByTheWindowAndLetsTheCallerMatch) {
    DictationHistory history(root() / "history.db");
    // The raw text is the same in every row, so the callback has to decide by the final text.
    const auto rec = [&](const std::string& text, double ts) {
        return *history.record(std::nullopt, std::nullopt, "raw", text, std::nullopt, std::nullopt,
                               ts);
    };
    ASSERT_EQ(rec("MÜLLER ruft an", 100), 1);
    ASSERT_EQ(rec("nichts", 200), 2);
    ASSERT_EQ(rec("Müller schreibt", 300), 3);
    ASSERT_EQ(rec("müller", 400), 4);
    ASSERT_EQ(rec("Müller zuletzt, mit ältester Zeit", 50), 5);

    // Matching that LIKE cannot do: any case of the umlaut.
    const auto mentionsMuller = [](const Row& row) {
        // A row without text is refused before it is dereferenced. The search leaves out the M, so
        // "üller" covers both "Müller" and "müller", while "ÜLLER" covers the capitals.
        return row.text && (row.text->find("ÜLLER") != std::string::npos ||
                            row.text->find("üller") != std::string::npos);
    };
    struct Case {
        const char* name;
        TimeRange range;
        std::int64_t limit;
        std::vector<std::int64_t> ids;
    };
    // Row 2 is the one the callback refuses. In the window from 100 to 300 it passes the time
    // check and still drops out, which leaves 3 and 1; with the upper bound exclusive, row 3 at
    // 300 goes too.
    const std::vector<Case> cases = {
        {"every accepted row, highest id first", TimeRange::all(), 10, {5, 4, 3, 1}},
        {"the limit counts accepted rows", TimeRange::all(), 2, {5, 4}},
        {"limit 0 gives one row", TimeRange::all(), 0, {5}},
        {"inclusive window", {100, 300, false}, 10, {3, 1}},
        {"exclusive until", {100, 300, true}, 10, {1}},
        {"since alone", {300, std::nullopt, false}, 10, {4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(history.filter(c.range, c.limit, mentionsMuller)), c.ids);
    }

    // Reading stops at the limit: the callback sees no row after the last one it took.
    std::vector<std::int64_t> seen;
    const auto all = history.filter(TimeRange::all(), 2, [&](const Row& row) {
        seen.push_back(row.id);
        // Refusing row 4 does not use up the limit of 2: 5 is taken, 4 is seen and passed over, 3
        // is taken, and rows 2 and 1 are not offered.
        return row.id != 4;
    });
    EXPECT_EQ(idsOf(all), (std::vector<std::int64_t>{5, 3}));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 4, 3}));

    // A failing callback gives the empty result, as every other failure does.
    EXPECT_TRUE(history
                    .filter(TimeRange::all(), 10,
                            [](const Row&) -> bool { throw std::runtime_error("no"); })
                    .empty());
}

TEST_F(DictationHistoryTest, TimeRangeBoundsAndContains) {
    EXPECT_FALSE(TimeRange::all().isBounded());
    // One bound on either side is enough to make the range bounded.
    EXPECT_TRUE((TimeRange{1, std::nullopt, false}).isBounded());
    EXPECT_TRUE((TimeRange{std::nullopt, 1, true}).isBounded());
    EXPECT_TRUE(TimeRange::all().contains(-1e12));

    const TimeRange inclusive{10, 20, false};
    // The flag affects the upper bound alone: 10 is inside both ranges, 20 only in the inclusive
    // one.
    const TimeRange exclusive{10, 20, true};
    EXPECT_FALSE(inclusive.contains(9.999));
    EXPECT_TRUE(inclusive.contains(10));
    EXPECT_TRUE(inclusive.contains(20));
    EXPECT_FALSE(inclusive.contains(20.001));
    EXPECT_TRUE(exclusive.contains(10));
    EXPECT_FALSE(exclusive.contains(20));
    EXPECT_TRUE(exclusive.contains(19.999));
}

TEST_F(DictationHistoryTest, UnopenableFileLogsEveryAttemptAndGivesEmptyResults) {
    // A regular file where the folder should be: neither the folder nor the file can be made.
    writeFile(dataRoot() / "data", "not a folder");
    DictationHistory history;
    // Has to exist before the first call, since every failed attempt is counted below.
    log::Capture capture;

    EXPECT_EQ(history.record(std::nullopt, std::nullopt, "a", "b", std::nullopt, std::nullopt, 1),
              std::nullopt);
    EXPECT_FALSE(history.setCorrected(1, "x"));
    EXPECT_FALSE(history.remove(1));
    EXPECT_EQ(history.row(1), std::nullopt);
    EXPECT_TRUE(history.search("", TimeRange::all(), 10).empty());
    EXPECT_EQ(history.count(), 0);

    const std::string expected = "Varn: Verlauf nicht lesbar (" + defaultPath().string() + ")";
    // Six calls were made above and each one tries to open the file again, so the same line
    // appears six times.
    EXPECT_EQ(capture.lines(), std::vector<std::string>(6, expected));

    // Once the obstacle is gone the next call opens the file.
    std::filesystem::remove(dataRoot() / "data");
    EXPECT_TRUE(
        history.record(std::nullopt, std::nullopt, "a", "b", std::nullopt, std::nullopt, 1));
    // Still six: the successful call logs nothing, and the earlier failures did not disable the
    // object.
    EXPECT_EQ(capture.lines().size(), 6u);
}

TEST_F(DictationHistoryTest, FileThatIsNoDatabaseGivesEmptyResultsSilently) {
    const Path path = root() / "history.db";
    // SQLite can open such a file and notices the wrong header only when it first reads it. The
    // failure therefore comes later than in the test above, and no line is logged for it.
    const std::string garbage(4096, 'x');
    writeFile(path, garbage);
    DictationHistory history(path);
    log::Capture capture;

    EXPECT_EQ(history.count(), 0);
    EXPECT_EQ(history.record(std::nullopt, std::nullopt, "a", "b", std::nullopt, std::nullopt, 1),
              std::nullopt);
    EXPECT_TRUE(history.search("a", TimeRange::all(), 10).empty());
    EXPECT_TRUE(capture.lines().empty());
    // The failed record must leave a foreign file byte for byte as it was, not replace it with a
    // new database.
    EXPECT_EQ(readFile(path), garbage);
}

TEST_F(DictationHistoryTest, DefaultLocationFollowsTheDataRoot) {
    DictationHistory history;
    ASSERT_TRUE(
        history.record(std::nullopt, std::nullopt, "eins", "eins", std::nullopt, std::nullopt, 1));
    {
        // The same history object is used on both sides of this change. It has to work out its
        // path again on each call and switch databases, not hold on to the connection it opened
        // first.
        ScopedEnv moved("ORVANTA_HOME", (root() / "elsewhere").string());
        EXPECT_EQ(history.url(), root() / "elsewhere" / "data" / "history.db");
        EXPECT_EQ(history.count(), 0);
        ASSERT_TRUE(history.record(std::nullopt, std::nullopt, "zwei", "zwei", std::nullopt,
                                   std::nullopt, 2));
        EXPECT_EQ(history.count(), 1);
    }
    EXPECT_EQ(history.count(), 1);
    // Both files hold exactly one row, so the count alone could not tell which one is open; the
    // text can.
    EXPECT_EQ(history.search("", TimeRange::all(), 10).front().raw, "eins");
}

TEST_F(DictationHistoryTest, TwoInstancesSeeEachOthersRows) {
    const Path path = root() / "history.db";
    DictationHistory writer(path);
    DictationHistory reader(path);
    // Opens the reader's side before anything is written, so the row below must become visible to
    // a connection that is already in use.
    EXPECT_EQ(reader.count(), 0);
    const auto id = writer.record("App", std::nullopt, "r", "t", std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(id);
    EXPECT_EQ(reader.row(*id)->text, "t");
    // Now the other direction: the reader changes the row and the writer has to see it.
    EXPECT_TRUE(reader.setCorrected(*id, "c"));
    EXPECT_EQ(writer.row(*id)->corrected, "c");
}

}  // namespace
}  // namespace varn::testing
