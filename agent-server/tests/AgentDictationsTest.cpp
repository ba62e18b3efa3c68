/*
 * Checks how dictation searches read their time bounds, filter rows and write the JSON payload.
 * The first tests run search against a scripted history that ignores the word and window it is
 * given, so the filtering seen in the results is the search's own. The later ones use a real
 * history file in a sandbox: one calls fetch directly to check its folding, and the last goes
 * through the data root, where saved settings decide what is handed out. Expected payloads are
 * compared whole, so an unexpected extra key fails the test as well.
 */
#include "AgentDictations.h"

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Row = DictationHistory::Row;
using TimeRange = DictationHistory::TimeRange;

constexpr Timestamp kNow = 1796803200;  // 2026-12-09T08:00:00Z

// Both lists are empty by default. An app named in the first has its rows withheld, as the last
// test shows with com.slack.
MCPAccessSettings openAccess(std::vector<std::string> apps = {},
                             std::vector<std::string> labels = {}) {
    return MCPAccessSettings{true, std::move(apps), std::move(labels)};
}

// Leaves raw, corrected and mode unset; tests that need them set them afterwards.
Row row(std::int64_t id, Timestamp ts, std::optional<std::string> text,
        std::optional<std::string> app = std::nullopt) {
    Row r;
    r.id = id;
    r.ts = ts;
    r.text = std::move(text);
    r.app = std::move(app);
    return r;
}

// Keeps the payload's order, so comparing the result checks the sorting too.
std::vector<std::int64_t> ids(const Json& payload) {
    std::vector<std::int64_t> out;
    for (const Json& entry : payload["dictations"])
        out.push_back(entry["id"].get<std::int64_t>());
    return out;
}

// A history that hands out its rows (newest first) and remembers how it was asked.
struct ScriptedHistory {
    // Must be newest first, as fetch hands out the front of the list unsorted.
    std::vector<Row> rows;
    std::vector<std::tuple<std::string, TimeRange, std::int64_t>> calls;

    AgentDictations::Fetch fetch() {
        // The function holds a pointer to this object, which must outlive it. Word and range are
        // only noted, never applied; the limit is capped at the number of rows.
        return [this](const std::string& word, const TimeRange& range, std::int64_t limit) {
            calls.emplace_back(word, range, limit);
            std::vector<Row> out(
                rows.begin(), rows.begin() + std::min<std::ptrdiff_t>(
                                                 limit, static_cast<std::ptrdiff_t>(rows.size())));
            return out;
        };
    }
};

TEST(AgentDictationsTest, RangeFromRelativeAndAbsoluteBounds) {
    using AgentDictations::range;
    EXPECT_EQ(range(std::nullopt, std::nullopt, kNow), TimeRange::all());
    // Seven days are 7 * 86400 = 604800 seconds before now. The last field, false, makes the upper
    // bound inclusive.
    EXPECT_EQ(range("7d", std::nullopt, kNow), (TimeRange{kNow - 604800, std::nullopt, false}));
    // A lower bound later than the upper one is passed through, not refused: 30 minutes ago is
    // after 24 hours ago.
    EXPECT_EQ(range("30m", "24h", kNow), (TimeRange{kNow - 1800, kNow - 86400, false}));
    // The unit may be upper case: two weeks are 2 * 604800 = 1209600 seconds.
    EXPECT_EQ(range("2W", std::nullopt, kNow), (TimeRange{kNow - 1209600, std::nullopt, false}));
    // A bare date as the upper bound takes in its whole day; as the lower bound, from midnight.
    EXPECT_EQ(range("2026-12-09", "2026-12-09", kNow), (TimeRange{kDec9, kDec10, true}));
    EXPECT_EQ(range(std::nullopt, "2026-12-09T08:00:00Z", kNow),
              (TimeRange{std::nullopt, kNow, false}));

    struct Bad {
        std::optional<std::string_view> since;
        std::optional<std::string_view> until;
        const char* param;
    };
    // Covers a zero amount, too large a number, words, a day the calendar lacks and an empty text,
    // which is not the same as no bound. With both bounds bad, the error names "since".
    const std::vector<Bad> cases{
        {"0d", std::nullopt, "since"},  {"123456d", std::nullopt, "since"},
        {"gestern", "morgen", "since"}, {"7d", "2026-02-30", "until"},
        {std::nullopt, "", "until"},
    };
    for (const Bad& c : cases) {
        try {
            range(c.since, c.until, kNow);
            // Reached only when range accepted the bad bound; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << c.param;
        } catch (const AgentDictations::InvalidBound& error) {
            EXPECT_EQ(error, AgentDictations::InvalidBound(c.param));
        }
    }
}

TEST(AgentDictationsTest, ClosedHistoryGivesOnlyTheHint) {
    ScriptedHistory history;
    // The row matches both the word and the window, so only the closed setting can keep it out.
    history.rows = {row(1, kNow, "Hallo")};
    const MCPAccessSettings closed{false, {"x"}, {"y"}};
    const Json payload = AgentDictations::search(closed, "Hallo", TimeRange{kDec9, kDec10, true},
                                                 500, history.fetch());
    // Neither the query nor the window is echoed while access is closed.
    EXPECT_EQ(payload, Json::parse(R"({"count":0,"dictations":[],"enabled":false,"hint":)" +
                                   Json(std::string(AgentDictations::offHint)).dump() + "}"));
    EXPECT_TRUE(history.calls.empty()) << "a closed history is not asked";
}

TEST(AgentDictationsTest, SearchFiltersTheCandidatesAndWritesThePayload) {
    ScriptedHistory history;
    // The surrounding blanks and line feed must be gone from the payload's text.
    Row withMode = row(9, kDec10 - 1, "  Müller schickt das ANGEBOT \n", "com.apple.mail");
    withMode.mode = "email";
    Row emptyCorrection = row(7, kDec9 + 60, "Müller Angebot");
    // An empty correction still takes the place of the text, so this row has nothing to show and
    // drops out even though its text matches.
    emptyCorrection.corrected = "";
    // With neither text nor correction, the raw transcript is searched and shown. "Muller" also
    // has to match the query's "Müller".
    Row rawOnly;
    rawOnly.id = 6;
    rawOnly.ts = kDec9 + 30;
    rawOnly.raw = "Angebot von Herrn Muller";
    // Rows 9, 6 and 3 remain. Rows 10 and 2 lie just outside the window, 8 lacks a word, 7 and 5
    // have no text to show, and 4 is withheld although both words match, like the "Kunde" rows of
    // the limits test.
    history.rows = {
        row(10, kDec10, "Müller Angebot um Mitternacht"),  // outside: exclusive until
        withMode,
        row(8, kDec9 + 120, "Angebot ohne den Namen"),
        emptyCorrection,
        rawOnly,
        row(5, kDec9 + 10, "   "),
        row(4, kDec9 + 5, "Kunde Müller will ein Angebot"),
        row(3, kDec9, "MÜLLER: angebot steht"),
        row(2, kDec9 - 1, "Müller Angebot von gestern"),
    };
    const TimeRange window{kDec9, kDec10, true};
    const Json payload =
        AgentDictations::search(openAccess(), "  Müller   Angebot\n", window, 10, history.fetch());

    ASSERT_EQ(history.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(history.calls[0]), "Müller") << "the first word as typed";
    EXPECT_EQ(std::get<1>(history.calls[0]), window);
    // The history is asked for the full candidate count, not the caller's 10, because filtering
    // afterwards drops rows.
    EXPECT_EQ(std::get<2>(history.calls[0]), AgentDictations::kCandidateLimit);

    // The query comes back trimmed at its ends but with its inner blanks kept.
    EXPECT_EQ(payload, Json::parse(R"({
        "count": 3,
        "dictations": [
            {"app": "com.apple.mail", "at": "2026-12-09T23:59:59Z", "id": 9, "mode": "email",
             "text": "Müller schickt das ANGEBOT"},
            {"at": "2026-12-09T00:00:30Z", "id": 6, "text": "Angebot von Herrn Muller"},
            {"at": "2026-12-09T00:00:00Z", "id": 3, "text": "MÜLLER: angebot steht"}
        ],
        "enabled": true,
        "query": "Müller   Angebot",
        "since": "2026-12-09T00:00:00Z",
        "until": "2026-12-10T00:00:00Z"
    })"));

    // An inclusive bound takes the row at exactly that time; without a query every row with a
    // text counts, and the payload has no "query".
    const Json inclusive = AgentDictations::search(
        openAccess(), " \n", TimeRange{std::nullopt, kDec10}, 10, history.fetch());
    EXPECT_EQ(std::get<0>(history.calls.back()), "");
    // Row 10 sits exactly on the bound and now counts. Rows 7 and 5 are still missing for want of
    // a text, and 4 is still withheld.
    EXPECT_EQ(ids(inclusive), (std::vector<std::int64_t>{10, 9, 8, 6, 3, 2}));
    EXPECT_FALSE(inclusive.contains("query"));
    EXPECT_FALSE(inclusive.contains("since"));
    EXPECT_EQ(inclusive["until"], "2026-12-10T00:00:00Z");
    EXPECT_EQ(inclusive["count"], 6);
}

TEST(AgentDictationsTest, LimitsAreClampedAndOnlyTheCandidatesCount) {
    ScriptedHistory history;
    // One row more than the 2000 candidates, with the highest ID the newest.
    for (std::int64_t id = 2001; id >= 1; --id)
        history.rows.push_back(row(id, static_cast<Timestamp>(id), "Notiz " + std::to_string(id)));
    // Limits are held between 1 and 50: 0 and -5 become 1, 500 becomes 50, and 7 stays.
    EXPECT_EQ(ids(AgentDictations::search(openAccess(), "", {}, 0, history.fetch())),
              (std::vector<std::int64_t>{2001}));
    EXPECT_EQ(AgentDictations::search(openAccess(), "", {}, -5, history.fetch())["count"], 1);
    EXPECT_EQ(AgentDictations::search(openAccess(), "", {}, 500, history.fetch())["count"], 50);
    EXPECT_EQ(AgentDictations::search(openAccess(), "", {}, 7, history.fetch())["count"], 7);

    // The newest 2000 candidates are withheld; the one behind them is never looked at.
    for (Row& r : history.rows)
        if (r.id > 1) r.text = "Kunde " + *r.text;
    // Rows 2001 to 2 use up all 2000 candidates, so row 1, the only one that could be shown, is
    // out of reach. The payload still says enabled, since an empty result is not a closed history.
    const Json payload = AgentDictations::search(openAccess(), "Notiz", {}, 10, history.fetch());
    EXPECT_EQ(payload["count"], 0);
    EXPECT_EQ(payload["enabled"], true);
}

class AgentDictationsHistoryTest : public testing::SandboxTest {
protected:
    // The place where search looks when it is given only the data root.
    std::filesystem::path historyFile() const { return dataRoot() / "data" / "history.db"; }
};

// The rows the history hands over are narrowed with the search's folding: SQL's LIKE would miss
// capital umlauts, the missing accent and "ß" spelled "ss".
TEST_F(AgentDictationsHistoryTest, FetchFoldsLikeTheSearch) {
    DictationHistory history(historyFile());
    // Returns the new row's ID; the dereference relies on the insert having succeeded. Most rows
    // get "x" as raw, so that a match must come from another field.
    const auto rec = [&](const std::string& raw, const std::string& text, Timestamp ts) {
        return *history.record(std::nullopt, std::nullopt, raw, text, std::nullopt, std::nullopt,
                               ts);
    };
    ASSERT_EQ(rec("x", "MÜLLER ruft an", 100), 1);
    ASSERT_EQ(rec("x", "Muller schreibt", 200), 2);
    // Only the raw transcript holds the name here, so fetch must look there as well.
    ASSERT_EQ(rec("Herr Müller", "Herr M.", 300), 3);
    ASSERT_EQ(rec("x", "Mueller", 400), 4);
    ASSERT_EQ(rec("x", "Straße", 500), 5);
    ASSERT_EQ(rec("x", "ＭＵＬＬＥＲ", 600), 6);
    // "Mueller" does not contain the folded "muller"; row 4 is found through this correction.
    ASSERT_TRUE(history.setCorrected(4, "Herr müller"));

    const auto fetched = [&](std::string_view word, const TimeRange& range, std::int64_t limit) {
        std::vector<std::int64_t> out;
        for (const Row& r : AgentDictations::fetch(history, word, range, limit))
            out.push_back(r.id);
        return out;
    };
    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(fetched("Müller", {}, 2000), (Ids{6, 4, 3, 2, 1}));
    EXPECT_EQ(fetched("MULLER", {}, 2000), (Ids{6, 4, 3, 2, 1}));
    EXPECT_EQ(fetched("strasse", {}, 2000), (Ids{5}));
    EXPECT_EQ(fetched("STRAẞE", {}, 2000), (Ids{5}));
    // The lower bound takes in row 2 at exactly 200, while the exclusive upper bound leaves out
    // row 4 at 400.
    EXPECT_EQ(fetched("Müller", {200, 400, true}, 2000), (Ids{3, 2}));
    // The limit counts matches, not rows looked at: row 5 lies between these two and does not use
    // up a place.
    EXPECT_EQ(fetched("Müller", {}, 2), (Ids{6, 4}));
    EXPECT_EQ(fetched("", {}, 2000), (Ids{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(fetched("50%", {}, 2000), Ids{}) << "no wildcards";
    EXPECT_EQ(fetched("'; drop table dictations; --", {}, 2000), Ids{});
    // The quote and the SQL in the word above were taken as plain text: the table still has its
    // six rows.
    EXPECT_EQ(history.count(), 6);

    // Through the search: the capital umlauts are found.
    const Json payload = AgentDictations::search(
        openAccess(), "MÜLLER ruft", {}, 10,
        [&](const std::string& word, const TimeRange& range, std::int64_t limit) {
            return AgentDictations::fetch(history, word, range, limit);
        });
    // Fetch narrows by the first word alone and offers rows 6, 4, 3, 2 and 1; the search then
    // checks "ruft", which only row 1 has.
    EXPECT_EQ(ids(payload), (Ids{1}));
}

TEST_F(AgentDictationsHistoryTest, SearchOverADataRoot) {
    const TimeRange all;
    // No settings have been saved yet, and that counts as closed.
    const Json closed = AgentDictations::search(dataRoot(), "x", all, 10);
    EXPECT_EQ(closed["enabled"], false);

    // Open, but no history yet: no rows, and none is created.
    openAccess().save(dataRoot() / MCPAccessSettings::fileName);
    const Json empty = AgentDictations::search(dataRoot(), "", all, 10);
    EXPECT_EQ(empty, Json::parse(R"({"count":0,"dictations":[],"enabled":true})"));
    EXPECT_FALSE(std::filesystem::exists(historyFile()));

    // Opened only after the check above, as the history file must not exist before it.
    DictationHistory history(historyFile());
    ASSERT_TRUE(history.record("com.slack", std::nullopt, "a", "Budget im Slack", std::nullopt,
                               std::nullopt, kDec9));
    ASSERT_TRUE(history.record(std::nullopt, "note", "b", "Budget notiert", std::nullopt,
                               std::nullopt, kDec9 + 1));
    // Replaces the saved settings, and the next search goes by the new ones. Row 1 is withheld for
    // its app; row 2 has no app, so the list does not touch it and its payload entry has no "app"
    // key.
    openAccess({"com.slack"}).save(dataRoot() / MCPAccessSettings::fileName);
    EXPECT_EQ(AgentDictations::search(dataRoot(), "budget", all, 10), Json::parse(R"({
        "count": 1,
        "dictations": [{"at": "2026-12-09T00:00:01Z", "id": 2, "mode": "note",
                        "text": "Budget notiert"}],
        "enabled": true,
        "query": "budget"})"));
}

}  // namespace
}  // namespace varn
