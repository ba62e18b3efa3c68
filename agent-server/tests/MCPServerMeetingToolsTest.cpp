/*
 * Exercises the meeting tools of the MCP server (list, get, quote, search, glossary) and compares
 * their JSON results with expected values. A test hands meetings to the fixture, which keeps them
 * in memory and enters them in a shares file in the sandbox; the server's callbacks read that
 * state, so a test can edit a meeting and call again. Calls travel through handle() as JSON-RPC
 * text and are unwrapped by call() or payload(). Sharing has to come before an edit, since the
 * share entry holds the fingerprint of the meeting at that moment and a later difference raises
 * its revision.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "MeetingToolsInternal.h"
#include "varn/agent/MCPServer.h"
#include "varn/agent/MCPValidation.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/InMemoryMeetingSource.h"
#include "varn/meetings/MeetingAgentJSON.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/SyntheticMeeting.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Builds a ten-minute meeting with two segments and one note. A search for "Budget" finds two
// places in it, segment s1 and note n1, and the counts in the search test rest on that;
// "Einverstanden" is only in s2. The segment ids are the same in each meeting built here, so a
// test that needs a segment belonging to one meeting alone has to rename it.
Meeting meeting(std::string id, Timestamp startedAt,
                MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat) {
    // id is moved from here, so the lines below work on out.
    Meeting out = testing::bareMeeting(std::move(id), startedAt, profile);
    out.endedAt = startedAt + 600;
    out.segments.push_back(
        testing::segment("s1", 2.0, 6.5, "Das Budget liegt bei 50 Euro pro Stunde."));
    out.segments.push_back(testing::spoken("s2", AudioSource::system(),
                                           testing::unnamedSpeaker("them-1"), 7.0, 9.0,
                                           "Einverstanden, das passt."));
    out.notes.emplace_back("n1", "Budget klären", 4.0);
    return out;
}

// An enricher that cannot run here: one that throws, or one that would need the network.
class UnusableEnricher : public NoteEnricher {
public:
    // With remote false there is no endpoint, so this is an enricher a server could run locally.
    // With remote true it names an address outside the machine.
    explicit UnusableEnricher(bool remote) : remote_(remote) {}
    std::string name() const override { return "unusable"; }
    std::optional<Url> endpoint() const override {
        if (!remote_) return std::nullopt;
        return Url::parse("https://llm.example.org/v1");
    }
    std::vector<EvidencedClaim> enrich(const MeetingNote&, const std::vector<TranscriptSegment>&,
                                       const Meeting&, std::stop_token) const override {
        // Throws for both variants, so no reply can hold a summary that came from this class.
        throw std::runtime_error("model failed");
    }

private:
    bool remote_;
};

// A server over meetings held in memory, the shares file of the sandbox and a glossary.
class MCPServerMeetingToolsTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sharesFile_ = root() / "meetings" / "agent-shares.json";
        // Created once per test and handed to each server that start() builds, so shares,
        // revisions and revocations outlive a restart.
        shares_ = std::make_shared<AgentShareStore>(sharesFile_);
        start();
    }

    // (Re)starts the server; the callbacks read the fixture's current state.
    void start(
        ProtectedContent content = ProtectedContent::withheld,
        std::shared_ptr<const NoteEnricher> enricher = std::make_shared<ExtractiveEnricher>()) {
        MCPServer::Config config;
        config.validationLog.emplace(root() / "log" / "mcp-validation.jsonl", 262144);
        config.includeProtected = content;
        config.enricher = std::move(enricher);
        // The source gets the meetings through the lambda, so a change to meetings_ after start()
        // needs no restart. The lambda holds the fixture's this pointer, which stays valid because
        // the server is a member of the fixture.
        config.meetings = std::make_shared<InMemoryMeetingSource>(
            InMemoryMeetingSource::Meetings([this] { return meetings_; }), shares_);
        config.glossary = [this] { return glossary_; };
        // Copied before config is moved into the server below, since its callbacks and pointers
        // cannot be relied on after the move. With tools_ and content_ a test can call
        // accessMeeting() directly under the settings of the running server.
        tools_ = config;
        content_ = content;
        // emplace() destroys the server of an earlier start() before it builds the new one.
        server_.emplace(std::move(config));
    }

    // Stores the meetings as the callback's answer and shares them.
    void share(std::vector<Meeting> meetings) {
        // The entries are made while the meetings have their original content, so revision 1
        // stands for this state.
        for (const Meeting& m : meetings) {
            // The store refuses protected profiles; the app may have shared them earlier.
            AgentShareStore::ShareResult result = shares_->share(m, kDec9);
            // A refused share converts to false, and the entry is then added to the file by hand.
            // This gives a state that share() itself would not produce: a kunde or plenth meeting
            // with a share entry.
            if (!result) writeShareEntry(m);
        }
        // Appended in the order given, so a test can reach a meeting by index, for example
        // meetings_[1] for the second one shared.
        meetings_.insert(meetings_.end(), meetings.begin(), meetings.end());
    }

    // An entry for a meeting written into the file directly (any profile).
    void writeShareEntry(const Meeting& m) {
        // Starts from the entries already in the file, so earlier shares survive, or from an empty
        // list if there is no file yet. The store object is bypassed; the tests rely on it taking
        // up the new entry from the file.
        Json file = fs::exists(sharesFile_) ? *json::parse(testing::readFile(sharesFile_))
                                            : Json{{"schema", 1}, {"shares", Json::array()}};
        // The fingerprint must be that of the meeting as it is now. A different one would look
        // like an edit after sharing and raise the revision on the next read.
        file["shares"].push_back({{"fingerprint", AgentShareStore::fingerprint(m)},
                                  {"meetingID", m.id},
                                  {"revision", 1},
                                  {"sharedAt", "2026-12-09T00:00:00Z"}});
        testing::writeFile(sharesFile_, file.dump());
    }

    // Many shared meetings at once, one write of the file.
    void shareMany(const std::vector<Meeting>& meetings) {
        // Replaces the whole shares file and meetings_, whereas share() adds to both. Entries made
        // earlier in the same test are lost.
        Json list = Json::array();
        for (const Meeting& m : meetings) {
            list.push_back({{"fingerprint", AgentShareStore::fingerprint(m)},
                            {"meetingID", m.id},
                            {"revision", 1},
                            {"sharedAt", "2026-12-09T00:00:00Z"}});
        }
        testing::writeFile(sharesFile_, Json{{"schema", 1}, {"shares", list}}.dump());
        meetings_ = meetings;
    }

    // Dated one day after the time share() uses. A failing ASSERT_TRUE ends this helper but not
    // the test that called it.
    void revoke(const std::string& id) { ASSERT_TRUE(shares_->revoke(id, kDec10)); }

    // The result of one tools/call; a JSON-RPC error comes back as {"error": ...}.
    Json call(const std::string& tool, const Json& arguments = Json::object()) {
        // Built as an object and dumped to text, so the arguments pass through the same parsing as
        // a line from a client.
        const Json request{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", arguments}}}};
        const std::optional<std::string> reply = server_->handle(request.dump());
        // The request has an id, so a missing reply is not expected; null keeps the helper from
        // dereferencing an empty optional.
        if (!reply) return nullptr;
        const Json parsed = *json::parse(*reply);
        if (parsed.contains("error")) return {{"error", parsed["error"]}};
        return parsed["result"];
    }

    // The payload of a successful call, checked against its text content.
    Json payload(const std::string& tool, const Json& arguments = Json::object()) {
        const Json result = call(tool, arguments);
        // The default of true makes a result without isError count as failed, which covers the
        // {"error": ...} object that call() returns for a JSON-RPC error. EXPECT_EQ does not stop
        // the helper, hence the check on the next line.
        EXPECT_EQ(result.value("isError", true), false) << result.dump();
        if (!result.contains("structuredContent")) return nullptr;
        // The text content holds the payload as a JSON string. It is parsed before the comparison,
        // so spacing and escaping do not matter here.
        EXPECT_EQ(*json::parse(result["content"][0]["text"].get<std::string>()),
                  result["structuredContent"]);
        return result["structuredContent"];
    }

    // Keeps the order of the reply, so comparing the ids checks the sorting as well as the filter.
    std::vector<std::string> listedIds(const Json& arguments) {
        std::vector<std::string> ids;
        const Json listed = payload("varn_list_meetings", arguments);
        for (const Json& entry : listed["meetings"])
            ids.push_back(entry["id"].get<std::string>());
        return ids;
    }

    // The validation-log records so far, as tool/category/param.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        // If the log does not exist yet, the stream is in a failed state and the loop does not
        // run, so a missing file counts as no records.
        std::ifstream in(root() / "log" / "mcp-validation.jsonl");
        for (std::string line; std::getline(in, line);) {
            // Each line is one JSON object. param is read as a string, which fits the
            // missing-parameter records expected in this suite; a null param would throw.
            const Json record = *json::parse(line);
            out.push_back(record["tool"].get<std::string>() + "/" +
                          record["category"].get<std::string>() + "/" +
                          record["param"].get<std::string>());
        }
        return out;
    }

    // Equal stamps before and after a call are taken as the sign that the call did not write the
    // shares file.
    std::optional<files::FileStamp> sharesStamp() const { return files::stamp(sharesFile_); }

    fs::path sharesFile_;
    std::shared_ptr<AgentShareStore> shares_;
    // What the meeting source answers with. Being in this list does not make a meeting shared;
    // that takes an entry in the shares file.
    std::vector<Meeting> meetings_;
    LocalGlossaryData glossary_;
    std::optional<MCPServer> server_;
    // The meeting family's slice of the server's configuration, for its steps.
    MeetingTools::Config tools_;
    // Set by start() together with the server. Changed alone, it would make accessMeeting() decide
    // differently from the tools.
    ProtectedContent content_ = ProtectedContent::withheld;
};

// Builds the result of a call that was well formed but asks for data the client cannot have. It is
// an ordinary tool result with isError set, not a JSON-RPC error. The hint is looked up by tool
// name, so the text can differ between varn_get_meeting and varn_quote for the same meeting, while
// structuredContent stays the same.
Json refusal(const std::string& code, const std::string& meeting, const std::string& message,
             const std::string& tool) {
    return {
        {"content", Json::array({{{"text", code + ": " + message + " " + MCPValidation::hint(tool)},
                                  {"type", "text"}}})},
        {"isError", true},
        {"structuredContent", {{"error", code}, {"meeting", meeting}}}};
}

// These texts are compared in full, so a change of wording in the server has to be repeated here.
const std::string kMeetingNotFound =
    "Kein freigegebenes Meeting gefunden. IDs liefert varn_list_meetings.";
const std::string kRevoked =
    "Zugriff widerrufen. Bereits gelesenen Inhalt nicht weiterverwenden; nur erneut freigegebene "
    "Meetings abrufen.";
const std::string kNoSegment =
    "Segment nicht gefunden. segment_id aus varn_get_meeting oder varn_search_meetings "
    "übernehmen.";

TEST_F(MCPServerMeetingToolsTest, ListFiltersSortsAndLimits) {
    // Start times measured from 2026-12-09 00:00 UTC: early lies one second before that midnight,
    // ten-past ten seconds after it, kunde at 00:01, same-a and same-b at 01:00, mireth at 02:00,
    // and midnight exactly one day later. Several of them sit right on the edges of the date
    // filters below.
    share({meeting("early", kDec9 - 1), meeting("midnight", kDec10),
           meeting("same-a", kDec9 + 3600), meeting("same-b", kDec9 + 3600),
           meeting("mireth", kDec9 + 7200, MeetingPrivacyProfile::mireth),
           meeting("kunde", kDec9 + 60, MeetingPrivacyProfile::kunde),
           meeting("ten-past", kDec9 + 10)});
    // Loaded but never shared (the callback may answer more than the shared meetings).
    meetings_.push_back(meeting("unshared", kDec9 + 5));

    struct Case {
        Json arguments;
        std::vector<std::string> ids;
    };
    // The newest meeting comes first, and same-a stays ahead of same-b although both start at
    // 01:00. Neither kunde nor unshared appears in a row. Limits of 0 and -4 are raised to 1. The
    // lower bound includes its own instant: with since at 01:00 same-a and same-b stay, while
    // ten-past and early drop out.
    const std::vector<Case> cases{
        {Json::object(), {"midnight", "mireth", "same-a", "same-b", "ten-past", "early"}},
        {{{"limit", 0}}, {"midnight"}},
        {{{"limit", -4}}, {"midnight"}},
        {{{"limit", 2}}, {"midnight", "mireth"}},
        {{{"profile", "mireth"}}, {"mireth"}},
        {{{"profile", "kunde"}}, {}},
        {{{"since", "2026-12-09"}}, {"midnight", "mireth", "same-a", "same-b", "ten-past"}},
        // A bare date ends before the next midnight; a full time includes its instant.
        {{{"until", "2026-12-09"}}, {"mireth", "same-a", "same-b", "ten-past", "early"}},
        {{{"until", "2026-12-10T00:00:00Z"}, {"since", "2026-12-09T01:00:00Z"}},
         {"midnight", "mireth", "same-a", "same-b"}},
    };
    for (const Case& c : cases) {
        const Json listed = payload("varn_list_meetings", c.arguments);
        std::vector<std::string> ids;
        for (const Json& entry : listed["meetings"])
            ids.push_back(entry["id"].get<std::string>());
        EXPECT_EQ(ids, c.ids) << c.arguments.dump();
        EXPECT_EQ(listed["schema"], "varn-meetings/agent-v1");
    }
    // "total" counts every filtered meeting, not only those listed.
    EXPECT_EQ(payload("varn_list_meetings", {{"limit", 1}})["total"], 6);
    // The 6 above is the seven shared meetings without kunde. Of those six, mireth is the one that
    // is not privat, which leaves 5.
    EXPECT_EQ(payload("varn_list_meetings", {{"limit", 1}, {"profile", "privat"}})["total"], 5);
    // The entries are the headers of the meetings.
    EXPECT_EQ(payload("varn_list_meetings", {{"limit", 1}})["meetings"][0],
              MeetingAgentJSON::header(meetings_[1], ProtectedContent::withheld));

    // With protected content the kunde meeting is listed, as a full header.
    start(ProtectedContent::included);
    // The new server works on the same store, so the share entry of the kunde meeting is still
    // there and only the setting has changed.
    EXPECT_EQ(listedIds({{"profile", "kunde"}}), std::vector<std::string>{"kunde"});
    EXPECT_EQ(payload("varn_list_meetings", {{"profile", "kunde"}})["meetings"][0]["withheld"],
              false);
}

TEST_F(MCPServerMeetingToolsTest, ListShowsAtMostTwoHundred) {
    std::vector<Meeting> many;
    // Each meeting starts one second after the one before it, so m204 is the newest and has to
    // come first. With 205 meetings the cap of 200 is just exceeded, and the request for 500 is
    // cut down without an error.
    for (int i = 0; i < 205; ++i)
        many.push_back(meeting("m" + std::to_string(i), kDec9 + i));
    shareMany(many);
    const Json listed = payload("varn_list_meetings", {{"limit", 500}});
    EXPECT_EQ(listed["meetings"].size(), 200u);
    // total is not cut, so a client can tell that five meetings are not in the list.
    EXPECT_EQ(listed["total"], 205);
    EXPECT_EQ(listed["meetings"][0]["id"], "m204");
    // Without a limit argument the list stops at 20.
    EXPECT_EQ(payload("varn_list_meetings")["meetings"].size(), 20u);
}

TEST_F(MCPServerMeetingToolsTest, AccessDecisions) {
    // Sharing has to come before revoke(), which acts on an existing entry. For gone-kunde that
    // entry is the one written into the file by hand.
    share({meeting("privat", kDec9), meeting("kunde", kDec9, MeetingPrivacyProfile::kunde),
           meeting("plenth", kDec9, MeetingPrivacyProfile::plenth), meeting("gone-privat", kDec9),
           meeting("gone-kunde", kDec9, MeetingPrivacyProfile::kunde)});
    revoke("gone-privat");
    revoke("gone-kunde");
    meetings_.push_back(meeting("unshared", kDec9));

    struct Case {
        const char* id;
        ProtectedContent content;
        const char* code;  // nullptr: granted
    };
    // While protected content is withheld, a protected meeting is answered with not_found even
    // after a revocation: gone-kunde turns into access_revoked only once protected content is
    // included. The reply thus does not reveal that such a meeting exists. gone-privat reports its
    // revocation under both settings.
    const std::vector<Case> cases{
        {"privat", ProtectedContent::withheld, nullptr},
        {"kunde", ProtectedContent::withheld, "not_found"},
        {"kunde", ProtectedContent::included, nullptr},
        {"plenth", ProtectedContent::withheld, "not_found"},
        {"gone-privat", ProtectedContent::withheld, "access_revoked"},
        {"gone-privat", ProtectedContent::included, "access_revoked"},
        {"gone-kunde", ProtectedContent::withheld, "not_found"},
        {"gone-kunde", ProtectedContent::included, "access_revoked"},
        {"unshared", ProtectedContent::withheld, "not_found"},
        {"nope", ProtectedContent::included, "not_found"},
        // Ids are matched exactly.
        {"PRIVAT", ProtectedContent::withheld, "not_found"},
    };
    for (const Case& c : cases) {
        // Restarted for each row, so the server, tools_ and content_ all carry the setting of that
        // row.
        start(c.content);
        // The decision is checked at three places: the access step by itself and the two tools
        // that depend on it. All three must agree, or one tool would hand out what another
        // refuses.
        const meetingtools::Access access =
            meetingtools::accessMeeting(tools_, content_, c.id, "varn_get_meeting");
        const Json got = call("varn_get_meeting", {{"id", c.id}});
        const Json quote = call("varn_quote", {{"meeting_id", c.id}, {"segment_id", "s1"}});
        if (c.code == nullptr) {
            EXPECT_EQ(access.kind, meetingtools::Access::Kind::granted) << c.id;
            EXPECT_EQ(access.meeting->id, c.id);
            EXPECT_EQ(got["isError"], false) << c.id;
            EXPECT_EQ(quote["isError"], false) << c.id;
            continue;
        }
        const std::string message =
            std::string(c.code) == "not_found" ? kMeetingNotFound : kRevoked;
        EXPECT_EQ(access.kind, meetingtools::Access::Kind::denied) << c.id;
        EXPECT_EQ(access.refusal, refusal(c.code, c.id, message, "varn_get_meeting")) << c.id;
        EXPECT_EQ(got, refusal(c.code, c.id, message, "varn_get_meeting")) << c.id;
        EXPECT_EQ(quote, refusal(c.code, c.id, message, "varn_quote")) << c.id;
    }
    // Refusals about data are no argument failures: nothing is logged.
    EXPECT_TRUE(records().empty());
}

TEST_F(MCPServerMeetingToolsTest, MissingIdentifiersAreArgumentFailures) {
    // m1 is shared and has a segment s1, so the rows naming them fail because of the missing
    // argument and not for lack of data.
    share({meeting("m1", kDec9)});
    struct Case {
        const char* tool;
        Json arguments;
        const char* param;
    };
    // An empty string counts as missing, and so does an id made of spaces.
    const std::vector<Case> cases{
        {"varn_get_meeting", Json::object(), "id"},
        {"varn_get_meeting", {{"id", ""}}, "id"},
        {"varn_get_meeting", {{"id", "  "}}, "id"},
        {"varn_quote", {{"segment_id", "s1"}}, "meeting_id"},
        {"varn_quote", {{"meeting_id", "m1"}}, "segment_id"},
        {"varn_quote", {{"meeting_id", "m1"}, {"segment_id", ""}}, "segment_id"},
        {"varn_search_meetings", Json::object(), "query"},
        {"varn_search_meetings", {{"query", ""}}, "query"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // The expected text comes from the validation class itself. The test therefore checks that
        // the server passes it on under code -32602, not how it is worded.
        const MCPValidation::Failure failure(c.tool, MCPRefusal::missingParameter, c.param);
        EXPECT_EQ(call(c.tool, c.arguments),
                  (Json{{"error",
                         {{"code", -32602}, {"message", "Invalid params: " + failure.message()}}}}))
            << c.tool << " " << c.arguments.dump();
        expected.push_back(std::string(c.tool) + "/missing_param/" + c.param);
    }
    // One record for each refused call, in the order of the calls.
    EXPECT_EQ(records(), expected);
}

TEST_F(MCPServerMeetingToolsTest, GetRaisesTheRevisionOnceAndLinksEverySegment) {
    Meeting m = SyntheticMeeting::make(MeetingPrivacyProfile::privat, kDec9);
    share({m});
    // Edited after sharing.
    meetings_[0].title = "Yoga-Budget, überarbeitet";
    // The two stamps enclose the first read, which has to write the file; the second read is
    // compared with the later stamp and must not write.
    const auto before = sharesStamp();
    const Json got = payload("varn_get_meeting", {{"id", m.id}});
    const auto written = sharesStamp();
    EXPECT_NE(written, before);
    EXPECT_EQ(got["revision"], 2);
    EXPECT_EQ(got["title"], "Yoga-Budget, überarbeitet");

    // The summary of the configured enricher, with playback addresses on its evidence.
    EXPECT_EQ(got["enricher"], "extractive-v1");
    ASSERT_TRUE(got.contains("hybrid_notes"));
    std::size_t linked = 0;
    const std::string prefix = "varn://meeting/" + m.id + "/";
    // A failing ASSERT_TRUE returns from the lambda alone, and linked is raised after it. An entry
    // without an address therefore also makes the sum compared below come out short.
    const auto check = [&](const Json& entry, const std::string& idKey) {
        ASSERT_TRUE(entry.contains("playback")) << entry.dump();
        EXPECT_EQ(entry["playback"], prefix + entry[idKey].get<std::string>() + "?rev=2");
        ++linked;
    };
    for (const Json& bullet : got["hybrid_notes"])
        for (const Json& claim : bullet["claims"])
            for (const Json& evidence : claim["evidence"])
                check(evidence, "segment_id");
    // Kept apart from the transcript links. If there were no evidence at all, the loops above
    // would pass without having checked anything, so the count must be above zero.
    const std::size_t evidenceLinks = linked;
    EXPECT_GT(evidenceLinks, 0u);
    for (const Json& entry : got["transcript"])
        check(entry, "id");
    EXPECT_EQ(linked, evidenceLinks + got["transcript"].size());

    // The next call finds the stored fingerprint current: same revision, nothing written.
    EXPECT_EQ(payload("varn_get_meeting", {{"id", m.id}})["revision"], 2);
    EXPECT_EQ(sharesStamp(), written);

    // Without the transcript, the evidence still carries its addresses.
    const Json brief = payload("varn_get_meeting", {{"id", m.id}, {"include_transcript", false}});
    EXPECT_FALSE(brief.contains("transcript"));
    EXPECT_EQ(brief["hybrid_notes"], got["hybrid_notes"]);

    // The quote of a segment at the same revision.
    const Json quote = payload("varn_quote", {{"meeting_id", m.id}, {"segment_id", "s02"}});
    EXPECT_EQ(quote, MeetingAgentJSON::quote(meetings_[0], *meetings_[0].segment("s02"), 2));
}

TEST_F(MCPServerMeetingToolsTest, FailedSynthesisLeavesTheSummaryOut) {
    const Meeting m = SyntheticMeeting::make(MeetingPrivacyProfile::mireth, kDec9);
    share({m});
    // The reference is built without a summary and has neither a revision nor playback addresses,
    // which is why both are taken out of the reply before the comparison.
    const Json plain = MeetingAgentJSON::full(m, std::nullopt, ProtectedContent::withheld);
    // First the local enricher, then the one with an endpoint. In both rounds the tool must still
    // give a normal result, because a missing summary is no reason to hold back the meeting.
    for (const bool remote : {false, true}) {
        start(ProtectedContent::withheld, std::make_shared<UnusableEnricher>(remote));
        Json got = payload("varn_get_meeting", {{"id", m.id}});
        EXPECT_FALSE(got.contains("hybrid_notes")) << remote;
        EXPECT_FALSE(got.contains("enricher")) << remote;
        // start() keeps the store, and the meeting was not edited, so the revision is 1 in both
        // rounds.
        EXPECT_EQ(got["revision"], 1);
        // Apart from the revision and the addresses, the payload without a summary.
        got.erase("revision");
        for (Json& entry : got["transcript"])
            entry.erase("playback");
        for (Json& highlight : got["highlights"])
            for (Json& context : highlight["context"])
                context.erase("playback");
        EXPECT_EQ(got, plain) << remote;
    }
}

TEST_F(MCPServerMeetingToolsTest, SearchReportsHitsWithRevisionsFromOnePass) {
    Meeting a = meeting("a", kDec9 + 100);
    Meeting b = meeting("b", kDec9 + 200);
    b.title = "Budget-Runde";
    Meeting hidden = meeting("hidden", kDec9 + 300, MeetingPrivacyProfile::kunde);
    share({a, b, hidden, meeting("other", kDec9)});
    // Without segments and notes this meeting gives no hits. Its content now differs from what was
    // shared, yet its revision has to stay 1, as checked further down: only meetings with hits are
    // brought up to date.
    meetings_[3].segments.clear();
    meetings_[3].notes.clear();
    // Both edited after sharing: one pass raises both.
    meetings_[0].segments[0].text = "Das Budget liegt bei 60 Euro pro Stunde.";
    meetings_[1].notes[0].text = "Budget klären, dringend";
    const auto before = sharesStamp();

    const Json found = payload("varn_search_meetings", {{"query", "Budget"}});
    EXPECT_NE(sharesStamp(), before);
    EXPECT_EQ(found["query"], "Budget");
    std::vector<std::string> seen;
    for (const Json& hit : found["hits"]) {
        seen.push_back(hit["meeting_id"].get<std::string>() + "/" +
                       hit["field"].get<std::string>());
    }
    // Meetings come newest first, so b stands before a, and within a meeting the order is title,
    // note, transcript. hidden is the newest of all but is withheld under this setting.
    EXPECT_EQ(seen, (std::vector<std::string>{"b/title", "b/note", "b/transcript", "a/note",
                                              "a/transcript"}));
    EXPECT_EQ(found["count"], 5);
    // match gives positions in the quote with an exclusive end: "Das " fills 0 to 3 and "Budget" 4
    // to 9, so the end is 10. The start time is 200 seconds after midnight, hence 00:03:20. The
    // address already carries the raised revision, so it fits the text that was found.
    EXPECT_EQ(found["hits"][2], (Json{{"meeting_id", "b"},
                                      {"meeting_title", "Budget-Runde"},
                                      {"started_at", "2026-12-09T00:03:20Z"},
                                      {"profile", "privat"},
                                      {"field", "transcript"},
                                      {"quote", "Das Budget liegt bei 50 Euro pro Stunde."},
                                      {"match", {{"start", 4}, {"end", 10}}},
                                      {"ref_id", "s1"},
                                      {"playback", "varn://meeting/b/s1?rev=2"},
                                      {"t", 2.0},
                                      {"time", "00:02"},
                                      {"speaker", "Du"}}));
    // A title has no place in the recording, so ref_id, playback, t, time and speaker are left out
    // rather than set to null.
    EXPECT_EQ(found["hits"][0], (Json{{"meeting_id", "b"},
                                      {"meeting_title", "Budget-Runde"},
                                      {"started_at", "2026-12-09T00:03:20Z"},
                                      {"profile", "privat"},
                                      {"field", "title"},
                                      {"quote", "Budget-Runde"},
                                      {"match", {{"start", 0}, {"end", 6}}}}));
    // A note can be referred to by its id but has no playback address.
    EXPECT_EQ(found["hits"][3]["ref_id"], "n1");
    EXPECT_FALSE(found["hits"][3].contains("playback"));
    EXPECT_EQ(found["hits"][4]["playback"], "varn://meeting/a/s1?rev=2");
    EXPECT_EQ(shares_->state("a").share()->revision, 2);
    EXPECT_EQ(shares_->state("b").share()->revision, 2);
    EXPECT_EQ(shares_->state("other").share()->revision, 1) << "no hits, not asked";

    // Fields: notes only (unknown names ignored), an empty list searches nothing; the limit.
    EXPECT_EQ(payload("varn_search_meetings", {{"query", "Budget"}, {"fields", {"note"}}})["count"],
              2);
    // An empty list differs from a missing fields argument, with which title, notes and transcript
    // are searched.
    EXPECT_EQ(payload("varn_search_meetings", {{"query", "Budget"}, {"fields", Json::array()}}),
              (Json{{"count", 0}, {"hits", Json::array()}, {"query", "Budget"}}));
    // A limit of 0 is raised to 1, as it is in the list.
    EXPECT_EQ(payload("varn_search_meetings", {{"query", "Budget"}, {"limit", 0}})["count"], 1);
    EXPECT_EQ(payload("varn_search_meetings", {{"query", "Budget"}, {"profile", "kunde"}})["count"],
              0);

    // The protected meeting is searched only with protected content included.
    start(ProtectedContent::included);
    // The two hits are its note n1 and its segment s1.
    EXPECT_EQ(payload("varn_search_meetings", {{"query", "Budget"}, {"profile", "kunde"}})["count"],
              2);
}

TEST_F(MCPServerMeetingToolsTest, QuoteNeedsASegmentOfThatMeeting) {
    Meeting other = meeting("other", kDec9);
    // Renamed before sharing, so the stored fingerprint already covers x1 and the revision stays
    // 1.
    other.segments[0].id = "x1";
    share({meeting("m1", kDec9), other});
    // x1 exists in the other meeting, but a segment is looked up only in the meeting that was
    // named. The refusal carries the meeting id, not the segment id.
    EXPECT_EQ(call("varn_quote", {{"meeting_id", "m1"}, {"segment_id", "x1"}}),
              refusal("not_found", "m1", kNoSegment, "varn_quote"));
    const Json quote = payload("varn_quote", {{"meeting_id", "other"}, {"segment_id", "x1"}});
    EXPECT_EQ(quote["playback"], "varn://meeting/other/x1?rev=1");
    EXPECT_EQ(quote["start_ms"], 2000);
    // A playback address names both ids.
    EXPECT_EQ(payload("varn_quote", {{"meeting_id", "varn://meeting/other/x1?rev=1"}}), quote);
}

TEST_F(MCPServerMeetingToolsTest, QuoteHoldsMillisecondsPastTheRangeAtItsEnds) {
    // Any finite number of seconds decodes from a meeting file; times 1000 it may not fit.
    Meeting far = meeting("far", kDec9);
    // 9.3e15 seconds are 9.3e18 milliseconds, just beyond the 64-bit limit of about 9.22e18, so s1
    // passes both ends of the range. 1e308 times 1000 is beyond the largest double as well and
    // becomes infinity, which is the case s2 covers.
    far.segments[0].t0 = -9.3e15;
    far.segments[0].t1 = 9.3e15;
    far.segments[1].t0 = 1e308;
    far.segments[1].t1 = 1e308;
    // The trip through encoder and decoder shows that the archive accepts such values, so they can
    // reach the tools from a stored meeting.
    share({MeetingArchive::decoder().decodeMeeting(MeetingArchive::encoder().encode(far))});
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

    const Json first = payload("varn_quote", {{"meeting_id", "far"}, {"segment_id", "s1"}});
    EXPECT_EQ(first["start_ms"], kMin);
    EXPECT_EQ(first["end_ms"], kMax);
    const Json second = payload("varn_quote", {{"meeting_id", "far"}, {"segment_id", "s2"}});
    EXPECT_EQ(second["start_ms"], kMax);
    EXPECT_EQ(second["end_ms"], kMax);
    // The search's time label of that segment is held at the same end.
    const Json hits = payload("varn_search_meetings", {{"query", "Einverstanden"}})["hits"];
    // hits[0] is read next, so a wrong size has to end the test here.
    ASSERT_EQ(hits.size(), 1u);
    // The label counts whole seconds and is held at 9223372036854775807 of them. 2562047788015215
    // hours make 9223372036854774000 seconds, and the 1807 left over are 30 minutes and 7 seconds.
    EXPECT_EQ(hits[0]["time"], "2562047788015215:30:07");
}

TEST_F(MCPServerMeetingToolsTest, GlossaryInStoredOrder) {
    EXPECT_EQ(payload("varn_get_glossary"),
              (Json{{"aliases", Json::array()}, {"terms", Json::array()}}));
    // The callback reads glossary_ at the time of the call, so the new content shows without a
    // restart.
    glossary_.terms = {"Varn", "Orvanta", "Abc"};
    glossary_.aliases = {{"warn", "Varn"}, {"a b c", "Abc"}};
    // The terms keep the order given above, not an alphabetical one, while "a b c" comes out
    // before "warn" although it was entered second. An unknown argument does not make the call
    // fail.
    EXPECT_EQ(payload("varn_get_glossary", {{"ignored", true}}),
              (Json{{"aliases", Json::array({{{"fixed", "Abc"}, {"heard", "a b c"}},
                                             {{"fixed", "Varn"}, {"heard", "warn"}}})},
                    {"terms", {"Varn", "Orvanta", "Abc"}}}));
}

TEST_F(MCPServerMeetingToolsTest, UnreadableSharesGiveNoMeetings) {
    share({meeting("m1", kDec9)});
    // The meeting is still in meetings_, so what disappears in the replies below disappears
    // because of the damaged file alone. Without a readable share entry nothing counts as shared,
    // and the tools answer as if there were no meetings.
    testing::writeFile(sharesFile_, "{not json");
    EXPECT_EQ(
        payload("varn_list_meetings"),
        (Json{{"meetings", Json::array()}, {"schema", "varn-meetings/agent-v1"}, {"total", 0}}));
    EXPECT_EQ(call("varn_get_meeting", {{"id", "m1"}}),
              refusal("not_found", "m1", kMeetingNotFound, "varn_get_meeting"));
    EXPECT_EQ(payload("varn_search_meetings", {{"query", "Budget"}})["count"], 0);
    // The damaged file has to stay byte for byte as it was; a tool that rewrote it would destroy
    // whatever could still be recovered.
    EXPECT_EQ(testing::readFile(sharesFile_), "{not json");
}

}  // namespace
}  // namespace varn
