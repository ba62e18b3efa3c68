/*
 * Checks what the clip tools answer, mostly by comparing whole JSON payloads. A test fills the
 * fixture's store through make(), then payload(), call() or reply() sends a tools/call request
 * through the server, which reads the same store by way of the listing callback. Tests that need a
 * hook inside a call or a different listing order build a ClipTools directly and skip the server.
 * Access to protected clips is fixed when the server is built, so a test calls start() again to
 * switch it; the library and the listing counter carry over.
 */
#include <gtest/gtest.h>

#include "ClipToolsInternal.h"
#include "MCPServerClipToolsFixture.h"
#include "varn/agent/ToolCatalogue.h"

namespace varn {
namespace {

// The clip the entry tests look at: a trimmed window (1 … 8.25 s) that drops markers, clicks
// and segments outside it; markers with a quotable quote, without one and with one that was
// never said.
ClipRecipe budgetClip() {
    // Each entry probes one edge of the window. The marker at 8.25 sits exactly on the end and
    // falls out, so the end is exclusive for markers. The click at 3 s is inside the window but
    // its x of 1.2 is outside the picture, so it is not counted. Segments must lie wholly inside:
    // 0.5–2.0 and 8.0–9.0 overlap the window and are still dropped, as is the blank one.
    return {.id = kA,
            .title = "Preisliste Q3",
            .trimStart = 1,
            .trimEnd = 8.25,
            .markers = {marker(0.5, FrameMarker::Kind::pen, "Vor dem Schnitt"),
                        marker(2.349, FrameMarker::Kind::arrow, " Das Budget steht.\n",
                               {0.12345, 0.98765}),
                        marker(3.0, FrameMarker::Kind::pin),
                        marker(5.0, FrameMarker::Kind::rect, "Nie gesagt", {-0.25, 1.5}),
                        marker(8.25, FrameMarker::Kind::pin, "Grüße an alle")},
            .clicks = {{.time = 2, .point = {0.5, 0.5}},
                       {.time = 3, .point = {1.2, 0.5}},
                       {.time = 9, .point = {0.5, 0.5}}},
            .transcript = std::vector<ClipTranscriptSegment>{
                {.start = 0.5, .end = 2.0, .text = "Vor dem Schnitt"},
                {.start = 1.5, .end = 3.0, .text = "  Das Budget steht.\n"},
                {.start = 4.0, .end = 5.0, .text = "   "},
                {.start = 6.0, .end = 7.5, .text = "Grüße an alle"},
                {.start = 8.0, .end = 9.0, .text = "Nach dem Schnitt"}}};
}

// What budgetClip() must look like in a list. Times count from the trim start and are rounded to
// one decimal: 8.25 - 1 = 7.25 gives 7.3, and the marker at 2.349 gives 1.3. Points keep three
// decimals and may lie outside 0…1 for markers. Markers are numbered after the trim, so the arrow,
// second in the recipe, is number 1. "Nie gesagt" matches no segment, so the third marker has no
// quote key at all.
Json budgetEntry() {
    const std::string a = kA;
    return {{"id", a},
            {"profile", "privat"},
            {"created_at", "2026-12-09T00:00:00Z"},
            {"duration_s", 7.3},
            {"marker_count", 3},
            {"click_count", 1},
            {"source", "display"},
            {"state", "ready"},
            {"width", 1280},
            {"height", 720},
            {"withheld", false},
            {"title", "Preisliste Q3"},
            {"transcript", "ready"},
            {"studio_style", "original"},
            {"playback", "varn://clip/" + a + "?t=0.0"},
            {"markers",
             {{{"number", 1},
               {"t", 1.3},
               {"time", "0:01"},
               {"kind", "arrow"},
               {"point", {{"x", 0.123}, {"y", 0.988}}},
               {"playback", "varn://clip/" + a + "?t=1.3"},
               {"quote", "Das Budget steht."}},
              {{"number", 2},
               {"t", 2.0},
               {"time", "0:02"},
               {"kind", "pin"},
               {"point", {{"x", 0.5}, {"y", 0.5}}},
               {"playback", "varn://clip/" + a + "?t=2.0"}},
              {{"number", 3},
               {"t", 4.0},
               {"time", "0:04"},
               {"kind", "rect"},
               {"point", {{"x", -0.25}, {"y", 1.5}}},
               {"playback", "varn://clip/" + a + "?t=4.0"}}}}};
}

TEST_F(MCPServerClipToolsTest, ListShowsTheTrimmedClipAndWithholdsLocalOnlyClips) {
    // Default profile and an intact seal: the one clip here that is accessible without the switch.
    make(budgetClip());
    make({.id = kB,
          .profile = MeetingPrivacyProfile::kunde,
          .createdAt = kDec9 + 60,
          .title = "Kundenprojekt",
          .markers = {marker(1, FrameMarker::Kind::pin)},
          .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Geheim"}}});
    // A folder that is no package and a package without its seal never fail the list.
    testing::writeFile(store_->root() / (std::string(kC) + ".varnclip") / "manifest.json", "{");
    // The clip has to be finished first, because removing the seal is what makes it protected. Its
    // profile stays privat, which shows that a missing seal alone is enough to withhold a clip.
    make({.id = kD, .createdAt = kDec9 + 120});
    fs::remove(store_->root() / (std::string(kD) + ".varnclip") / "profile.seal");

    // Neither the kunde clip nor the unsealed one is counted in the total, so the reply does not
    // hint that anything was left out.
    EXPECT_EQ(payload("varn_list_clips", Json::object()),
              (Json{{"schema", "varn.clips.agent/v1"},
                    {"total", 1},
                    {"clips", Json::array({budgetEntry()})}}));

    // Replaces the server with one that includes protected content; the store and its clips stay
    // as they are.
    start(ProtectedContent::included);
    const Json list = payload("varn_list_clips", Json::object());
    // Three, not four: the folder with the broken manifest is skipped even with the switch on.
    EXPECT_EQ(list["total"], 3);
    // Newest first: kD was created 120 s after kA and kB 60 s after it. The indexes used below
    // rely on this order.
    EXPECT_EQ(ids(list), (std::vector<std::string>{kD, kB, kA}));
    const Json reason =
        "Profil kunde: bleibt auf diesem Rechner, nur Metadaten (kein Titel, kein "
        "Bild, kein Transkript)";
    // A withheld entry still gives counts and dimensions, but the title is null, and the markers,
    // transcript state and playback address are missing. The comparison covers the whole object,
    // so a newly leaked key would fail here.
    const Json withheld = list["clips"][1];
    EXPECT_EQ(withheld, (Json{{"id", kB},
                              {"profile", "kunde"},
                              {"created_at", "2026-12-09T00:01:00Z"},
                              {"duration_s", 10.0},
                              {"marker_count", 1},
                              {"click_count", 0},
                              {"source", "display"},
                              {"state", "ready"},
                              {"width", 1280},
                              {"height", 720},
                              {"withheld", true},
                              {"title", nullptr},
                              {"withheld_reason", reason}}));
    // The reason names the clip's own profile, here privat, although it is the missing seal that
    // withholds it.
    EXPECT_EQ(list["clips"][0]["withheld_reason"],
              "Profil privat: bleibt auf diesem Rechner, nur "
              "Metadaten (kein Titel, kein Bild, kein "
              "Transkript)");
    // The switch adds entries for protected clips and changes nothing in the entry of an
    // accessible one.
    EXPECT_EQ(list["clips"][2], budgetEntry());
}

// The edited transcript hides the clip without the switch and leaves only its metadata with
// it; the frame tool refuses it either way and the search never reads it.
TEST_F(MCPServerClipToolsTest, ATranscriptChangedAfterSealingIsWithheld) {
    make({.id = kA,
          .title = "Angebot",
          .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Angebot gesendet"}}});
    // The untouched control clip. It is older, so it comes after kA in lists, and its title shares
    // the search word with kA.
    make({.id = kB, .createdAt = kDec9 - 60, .title = "Angebot alt"});
    // Must follow make(), which saves and seals the transcript; the file is then overwritten
    // without a new seal.
    tamper(kA);
    // Half a second lies well inside the ten-second clip, so a refusal cannot come from the
    // timestamp.
    const Json frame{{"clip_id", kA}, {"timestamp_s", 0.5}};

    const Json list = payload("varn_list_clips", Json::object());
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(ids(list), std::vector<std::string>{kB});
    // Without the switch the answer is the one for an id that does not exist, so the caller does
    // not learn that the clip is there.
    EXPECT_EQ(call("varn_get_clip_frame", frame),
              refusal("not_found", kA, "varn_get_clip_frame", kNotFound));
    EXPECT_EQ(call("varn_get_clip", {{"clip_id", kA}}),
              refusal("not_found", kA, "varn_get_clip", kNotFound));

    start(ProtectedContent::included);
    const Json withFlag = payload("varn_list_clips", Json::object());
    EXPECT_EQ(withFlag["total"], 2);
    EXPECT_EQ(withFlag["clips"][0]["withheld"], true);
    EXPECT_EQ(withFlag["clips"][0]["title"], nullptr);
    // With the switch the clip is already visible in the list, so the refusal may say that it is
    // local instead of denying that it exists.
    EXPECT_EQ(call("varn_get_clip_frame", frame),
              refusal("local_only", kA, "varn_get_clip_frame", kLocalOnly));
    EXPECT_EQ(call("varn_get_clip", {{"clip_id", kA}}),
              refusal("local_only", kA, "varn_get_clip", kLocalOnly));
    // The title of kA also contains the word, yet only kB is found: a withheld clip is skipped as
    // a whole, not just its transcript.
    const Json found = payload("varn_search_clips", {{"query", "Angebot"}});
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(found["hits"][0]["clip_id"], kB);
}

// One store serves every call, as in the executable: what the app changes between two calls,
// a manifest edit of the same length included, shows at the next one.
TEST_F(MCPServerClipToolsTest, EveryCallSeesTheLibraryAsItIsNow) {
    const ClipPackage a =
        make({.id = kA,
              .title = "Angebot A",
              .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Angebot gesendet"}}});
    const ClipPackage b = make({.id = kB, .createdAt = kDec9 - 60, .title = "Angebot B"});
    EXPECT_EQ(payload("varn_list_clips", Json::object())["total"], 2);

    // "Angebot A" and "Angebot Z" have the same length, so a cache that compared only file sizes
    // would miss this edit.
    const ClipPackage retitled =
        store_->modify(a, [](ClipManifest& manifest) { manifest.title = "Angebot Z"; });
    EXPECT_EQ(payload("varn_list_clips", Json::object())["clips"][0]["title"], "Angebot Z");
    // Both words must occur in one text. "Angebot B" and "Angebot gesendet" each lack the z, which
    // leaves the new title as the only hit.
    const Json found = payload("varn_search_clips", {{"query", "angebot z"}});
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(found["hits"][0]["field"], "title");

    // Works on the package returned by modify(), so that the update builds on the new title and
    // not on the manifest from before it.
    ClipPackage local = retitled;
    local.manifest.profile = MeetingPrivacyProfile::kunde;
    store_->update(local);
    const Json list = payload("varn_list_clips", Json::object());
    // The kunde profile takes kA out of the list at once, without a restart of the server.
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(ids(list), std::vector<std::string>{kB});

    store_->remove(b);
    // The store still holds kA at this point, but it is withheld, so the total is zero.
    EXPECT_EQ(payload("varn_list_clips", Json::object())["total"], 0);
    // Four list calls and one search: the callback runs once for each tool call, and no listing is
    // kept from one call to the next.
    EXPECT_EQ(listings_, 5);
}

// The change lands between the search's access decision and its transcript read: the clip
// counted as fully accessible is still skipped, its title included.
TEST_F(MCPServerClipToolsTest, SearchSkipsAClipChangedAfterItsAccessDecision) {
    make({.id = kA,
          .title = "Angebot",
          .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Angebot gesendet"}}});
    // An empty transcript still counts as present and is saved, so kB takes the same path as kA
    // but can only match by its title.
    make({.id = kB,
          .createdAt = kDec9 - 60,
          .title = "Angebot alt",
          .transcript = std::vector<ClipTranscriptSegment>{}});
    std::vector<std::string> seen;
    // The hook runs once per clip, after access was granted. It records the id first, so the test
    // can prove that kA had passed the decision before its file was changed.
    const ClipTools tools = family({.afterClipAccess = [&](const ClipPackage& package) {
        seen.push_back(package.manifest.id);
        if (package.manifest.id == kA) tamper(kA);
    }});
    const Json arguments{{"query", "angebot"}};
    // A direct call bypasses the server, so the arguments have to go through the validation here.
    const ToolOutcome outcome = tools.call(ToolCatalogue::entry(ToolCatalogue::Tool::searchClips),
                                           MCPValidation::validate("varn_search_clips", arguments));
    EXPECT_EQ(outcome.result["isError"], false);
    const Json& found = outcome.result["structuredContent"];
    // Both clips were judged accessible, newest first. Without this check the test would also pass
    // if kA had been refused from the start.
    EXPECT_EQ(seen, (std::vector<std::string>{kA, kB}));
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(found["hits"][0]["clip_id"], kB);
    EXPECT_EQ(listings_, 1) << "the library is asked once per call";
}

TEST_F(MCPServerClipToolsTest, LimitsFiltersAndOrder) {
    // Equal creation times keep the order of the callback, whatever it is.
    make({.id = kA, .createdAt = kDec9});
    make({.id = kB, .createdAt = kDec9});
    // One day later to the second, so this clip falls exactly on midnight of 10 December, the
    // boundary that the since and until cases test.
    make({.id = kC, .profile = MeetingPrivacyProfile::mireth, .createdAt = kDec9 + 86400});
    make({.id = kD, .createdAt = kDec9 - 1});
    // The order of the two clips with equal times is read from the store, not assumed, since
    // either order is valid.
    std::vector<std::string> order;
    for (const ClipPackage& package : store_->list())
        order.push_back(package.manifest.id);
    ASSERT_EQ(order.front(), kC);
    const std::vector<std::string> tied{order[1], order[2]};

    struct Case {
        Json arguments;
        std::vector<std::string> expected;
        int total;
    };
    // The total counts the clips that pass the filters, before the limit: a limit of 2 still
    // reports 4. A limit of 0 acts as 1. A plain date in until covers that whole day, so
    // 2026-12-09 takes in the tied pair but not kC at the following midnight. An until with a time
    // includes that very instant.
    const std::vector<Case> cases{
        {Json::object(), {kC, tied[0], tied[1], kD}, 4},
        {{{"limit", 0}}, {kC}, 4},
        {{{"limit", 2}}, {kC, tied[0]}, 4},
        {{{"profile", "privat"}}, {tied[0], tied[1], kD}, 3},
        {{{"since", "2026-12-09"}, {"until", "2026-12-09"}}, {tied[0], tied[1]}, 2},
        {{{"until", "2026-12-09T00:00:00Z"}}, {tied[0], tied[1], kD}, 3},
        {{{"since", "2026-12-09T00:00:00Z"}, {"until", "2026-12-10T00:00:00Z"}},
         {kC, tied[0], tied[1]},
         3},
    };
    for (const Case& c : cases) {
        const Json list = payload("varn_list_clips", c.arguments);
        EXPECT_EQ(ids(list), c.expected) << c.arguments.dump();
        EXPECT_EQ(list["total"], c.total) << c.arguments.dump();
    }

    // The callback's order, reversed for the tied pair, is kept for them.
    ClipTools::Config config;
    // Positions 1 and 2 hold the tied pair, as found above. Only their order changes, so a sort
    // that is not stable, or that breaks ties by id, would show up in the result.
    config.clips = [this] {
        auto packages = store_->list();
        std::swap(packages[1], packages[2]);
        return packages;
    };
    const ClipTools reversed(std::move(config), ProtectedContent::withheld);
    const Json list = reversed.call(ToolCatalogue::entry(ToolCatalogue::Tool::listClips), {})
                          .result["structuredContent"];
    EXPECT_EQ(ids(list), (std::vector<std::string>{kC, tied[1], tied[0], kD}));
}

TEST_F(MCPServerClipToolsTest, ListShowsAtMostTwoHundredClips) {
    for (int i = 0; i < 201; ++i) {
        // 24 characters of fixed prefix, 12 digits and the closing zero make 37.
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        make({.id = id, .createdAt = kDec9 + i});
    }
    // The requested 500 is cut to 200 without an error, while the total still reports all 201. The
    // newest clip, number 200, comes first, so the one left out is number 0.
    const Json list = payload("varn_list_clips", {{"limit", 500}});
    EXPECT_EQ(list["total"], 201);
    EXPECT_EQ(list["clips"].size(), 200u);
    EXPECT_EQ(list["clips"][0]["id"], "00000000-0000-4000-8000-000000000200");
}

TEST_F(MCPServerClipToolsTest, SearchFoldsWordsAndOrdersHits) {
    // Adds the older clip, whose segment "Grüße an alle" must come after all hits of kB. Its
    // marker with the same quote is outside the window and must add no hit.
    make(budgetClip());
    make({.id = kB,
          .createdAt = kDec9 + 60,
          .title = "Grüße vom Team",
          .markers = {marker(1, FrameMarker::Kind::pin),
                      marker(2.5, FrameMarker::Kind::pen, "grusse")},
          .transcript = std::vector<ClipTranscriptSegment>{
              {1, 2, "GRÜSSE aus Berlin"}, {2, 3, "grusse"}, {3, 4, "Nichts weiter"}}});
    const std::string b = kB;
    // Builds the keys that every hit has. Title hits have no time or playback address, so the
    // other kinds add theirs with update().
    const auto hit = [](const std::string& id, const std::string& title, const std::string& field,
                        const std::string& quote) {
        return Json{{"clip_id", id},
                    {"clip_title", title},
                    {"created_at", id == kB ? "2026-12-09T00:01:00Z" : "2026-12-09T00:00:00Z"},
                    {"profile", "privat"},
                    {"field", field},
                    {"quote", quote}};
    };
    Json title = hit(b, "Grüße vom Team", "title", "Grüße vom Team");
    Json first = hit(b, "Grüße vom Team", "transcript", "GRÜSSE aus Berlin");
    first.update({{"t", 1.0}, {"time", "0:01"}, {"playback", "varn://clip/" + b + "?t=1.0"}});
    Json second = hit(b, "Grüße vom Team", "transcript", "grusse");
    second.update({{"t", 2.0}, {"time", "0:02"}, {"playback", "varn://clip/" + b + "?t=2.0"}});
    // The number counts all markers of the clip, including the first one without a quote, hence 2.
    // The displayed time rounds to whole seconds, so 2.5 becomes 0:03 while t stays 2.5.
    Json quoted = hit(b, "Grüße vom Team", "marker", "grusse");
    quoted.update({{"t", 2.5},
                   {"time", "0:03"},
                   {"playback", "varn://clip/" + b + "?t=2.5"},
                   {"marker_number", 2}});
    Json older = hit(kA, "Preisliste Q3", "transcript", "Grüße an alle");
    older.update(
        {{"t", 5.0}, {"time", "0:05"}, {"playback", std::string("varn://clip/") + kA + "?t=5.0"}});

    // Case, umlauts and ß are folded, so "Grüße" also finds "GRÜSSE" and "grusse". Newer clips
    // come first, and within a clip the order is title, transcript, marker. The query is echoed as
    // it was typed.
    EXPECT_EQ(payload("varn_search_clips", {{"query", "Grüße"}}),
              (Json{{"query", "Grüße"},
                    {"count", 5},
                    {"hits", Json::array({title, first, second, quoted, older})}}));
    // Here count is the number of hits returned, so it drops to 1 with the limit, unlike the total
    // of the list tool.
    EXPECT_EQ(payload("varn_search_clips", {{"query", "Grüße"}, {"limit", 1}}),
              (Json{{"query", "Grüße"}, {"count", 1}, {"hits", Json::array({title})}}));
    EXPECT_EQ(payload("varn_search_clips", {{"query", "grüsse"}, {"fields", {"marker"}}})["hits"],
              Json::array({quoted}));

    struct Case {
        Json arguments;
        std::vector<std::string> fields;  // of the hits, in order
    };
    // "budget berlin" finds nothing because each word occurs in a different clip. The fields
    // argument may be a single string or an array.
    const std::vector<Case> cases{
        // Containment, not word equality; every word in the same text.
        {{{"query", "preis"}}, {"title"}},
        {{{"query", "BUDGET steht"}}, {"transcript", "marker"}},
        {{{"query", "budget berlin"}}, {}},
        // Outside the window, never said, or said only outside it.
        {{{"query", "Schnitt"}}, {}},
        {{{"query", "Nie gesagt"}}, {}},
        {{{"query", "budget"}, {"fields", "marker"}}, {"marker"}},
        {{{"query", "budget"}, {"fields", {"title"}}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fields;
        const Json found = payload("varn_search_clips", c.arguments);
        for (const Json& entry : found["hits"])
            fields.push_back(entry["field"].get<std::string>());
        EXPECT_EQ(fields, c.fields) << c.arguments.dump();
    }

    // Words are found inside longer words, and an empty word list matches any text.
    EXPECT_TRUE(cliptools::matchesAllWords("Preisliste", {"preis"}));
    EXPECT_TRUE(cliptools::matchesAllWords("Alles", {}));
    EXPECT_FALSE(cliptools::matchesAllWords("Preis", {"preis", "liste"}));
}

TEST_F(MCPServerClipToolsTest, SearchQuotesTheFirstFourHundredCharacters) {
    // The character takes more than one byte in UTF-8, so a limit that counted bytes would cut the
    // quote short or split a character.
    std::string said;
    for (int i = 0; i < 450; ++i)
        said += "é";
    make({.id = kA, .transcript = std::vector<ClipTranscriptSegment>{{0, 1, said}}});
    // The plain letter finds the accented one, because accents are folded in the query and in the
    // text.
    const Json found = payload("varn_search_clips", {{"query", "e"}});
    ASSERT_EQ(found["count"], 1);
    std::string expected;
    for (int i = 0; i < 400; ++i)
        expected += "é";
    EXPECT_EQ(found["hits"][0]["quote"], expected);
}

// A title of a quarter megabyte in a manifest: every hit repeats the clip's title, so hit lists
// show only its beginning, while the clip itself keeps the whole title. (Compared as truth
// values, so that a failure does not print the title.)
TEST_F(MCPServerClipToolsTest, HitListsCutAHostileTitle) {
    std::string title;
    while (title.size() < 256 * 1024)
        title += "Preis ";
    std::vector<ClipTranscriptSegment> said;
    // The last segment ends at 7.45 s, inside the ten-second clip, so all 30 can be hits.
    for (int i = 0; i < 30; ++i)
        said.push_back({.start = i * 0.25, .end = i * 0.25 + 0.2, .text = "Preis"});
    make({.id = kA, .title = title, .transcript = said});

    // The title is plain ASCII, so 400 bytes are also 400 characters and substr() gives the right
    // cut.
    const std::string cut = title.substr(0, 400) + "…";
    // Sent by hand, not through payload(), because the size of the raw reply line is what matters
    // here.
    const std::optional<std::string> line = server_->handle(Json{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params",
         {{"name", "varn_search_clips"},
          {"arguments", {{"query", "preis"}, {"limit", 200}}}}}}.dump());
    ASSERT_TRUE(line);
    // The title hit quotes 400 characters; every hit names the title in 401.
    EXPECT_LT(line->size(), 64u * 1024);
    const Json found = (*json::parse(*line))["result"]["structuredContent"];
    // One hit for the title and one for each of the 30 segments, all within the limit of 200.
    ASSERT_EQ(found["count"], 31);
    for (const Json& hit : found["hits"])
        EXPECT_TRUE(hit["clip_title"] == cut) << hit["field"];
    // The quote is cut at the same length as the title but gets no ellipsis.
    EXPECT_TRUE(found["hits"][0]["quote"] == title.substr(0, 400));

    EXPECT_TRUE(payload("varn_get_clip", {{"clip_id", kA}})["title"] == title);
    EXPECT_TRUE(payload("varn_list_clips", Json::object())["clips"][0]["title"] == title);
}

// Characters are user-perceived ones; the byte bound keeps a character of thousands of marks
// from passing as one.
TEST(ClipHitTitle, WholeUpToFourHundredCharactersAndEightKilobytes) {
    const auto times = [](std::string_view piece, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    // Three emoji of 4 bytes and two joiners of 3 bytes, seen by a reader as one character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes
    struct Case {
        const char* what;
        std::string title;
        std::string shown;
    };
    // Two bounds work together. 3000 euro signs are 9000 bytes, past the byte bound, but the
    // 400-character cut is the shorter one and decides. With 300 letters followed by an "a" and
    // 5000 marks, the byte bound falls inside the last character, so that character is dropped
    // whole and only the 300 letters remain. If the first character alone is too long, just the
    // ellipsis is left.
    const std::vector<Case> cases{
        {"empty", "", ""},
        {"400 letters", times("a", 400), times("a", 400)},
        {"401 letters", times("a", 401), times("a", 400) + "…"},
        {"400 accented letters", times("é", 400), times("é", 400)},
        {"401 accented letters", times("é", 401), times("é", 400) + "…"},
        {"400 letters with a combining mark", times("e\u0301", 400), times("e\u0301", 400)},
        {"401 letters with a combining mark", times("e\u0301", 401), times("e\u0301", 400) + "…"},
        {"400 families in 7200 bytes", times(family, 400), times(family, 400)},
        {"500 families", times(family, 500), times(family, 400) + "…"},
        {"past the bytes first", times("€", 3000), times("€", 400) + "…"},
        {"one character of 10000 marks", "a" + times("\u0301", 10000), "…"},
        {"cut inside a character", times("b", 300) + "a" + times("\u0301", 5000),
         times("b", 300) + "…"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(cliptools::hitTitle(c.title) == c.shown) << c.what;
}

TEST_F(MCPServerClipToolsTest, MissingArgumentsAreRejectedAndLogged) {
    struct Case {
        std::string tool;
        Json arguments;
        std::string param;
    };
    const std::vector<Case> cases{
        {"varn_search_clips", {{"limit", 2}}, "query"},
        {"varn_get_clip_frame", {{"timestamp_s", 1}}, "clip_id"},
        {"varn_get_clip_frame", {{"clip_id", kA}}, "timestamp_s"},
    };
    std::vector<Json> expected;
    for (const Case& c : cases) {
        const Json answer = reply(c.tool, c.arguments);
        // A missing argument is answered with a JSON-RPC error, not with a tool result marked
        // isError as in refusal().
        EXPECT_EQ(answer["error"]["code"], -32602) << c.tool << " " << c.param;
        Json keys = Json::array();
        for (const auto& [key, value] : c.arguments.items())
            keys.push_back(key);
        // The log gets the names of the arguments and not their values, so the query or id a
        // caller sent does not end up in it.
        expected.push_back({{"tool", c.tool},
                            {"category", "missing_param"},
                            {"param", c.param},
                            {"arg_keys", keys}});
    }
    // Exactly one record per rejected call, in call order; records() has already removed the time
    // stamp, which differs on each run.
    EXPECT_EQ(records(), expected);
}

TEST_F(MCPServerClipToolsTest, GetClipShowsTranscriptAndOnlyACoveringLiveLink) {
    ClipPackage package = make(budgetClip());
    make({.id = kB,
          .profile = MeetingPrivacyProfile::kunde,
          .transcript = std::vector<ClipTranscriptSegment>{}});
    const std::string a = kA;

    Json expected = budgetEntry();
    expected["schema"] = "varn.clips.agent/v1";
    // Times are moved by the trim start of 1 s: the segment 1.5–3.0 becomes 0.5–2.0. Its displayed
    // time rounds 0.5 up to 0:01, and the text loses its outer whitespace.
    expected["transcript_segments"] = {{{"t", 0.5},
                                        {"end", 2.0},
                                        {"time", "0:01"},
                                        {"text", "Das Budget steht."},
                                        {"playback", "varn://clip/" + a + "?t=0.5"}},
                                       {{"t", 5.0},
                                        {"end", 6.5},
                                        {"time", "0:05"},
                                        {"text", "Grüße an alle"},
                                        {"playback", "varn://clip/" + a + "?t=5.0"}}};
    // A lower-case id finds the clip; the payload names it in upper case.
    EXPECT_EQ(payload("varn_get_clip", {{"clip_id", text::asciiLowercased(a)}}), expected);

    const std::string url = "https://clips.example.org/s/abc";
    // Saves a link with the given state, address and shared window on the clip, then tells whether
    // the tool shows an address. It reads package by reference and leaves the clip's trim alone.
    const auto withLink = [&](ClipShareLink::State state, std::optional<std::string> link,
                              std::optional<ClipTrim> shared) {
        store_->saveLink(
            ClipShareLink("r1", std::move(link), "clips.example.org", kDec9, state, shared),
            package);
        return payload("varn_get_clip", {{"clip_id", a}}).contains("share_url");
    };
    const ClipTrim window(1, 8.25, 10);
    // The first three cases each lack one condition: the link is not live, has no address, or does
    // not say which window was shared.
    EXPECT_FALSE(withLink(ClipShareLink::State::pending, url, window));
    EXPECT_FALSE(withLink(ClipShareLink::State::live, std::nullopt, window));
    EXPECT_FALSE(withLink(ClipShareLink::State::live, url, std::nullopt));
    // The shared video starts 0.1 s before the clip's window, so it would show something that the
    // trim now hides. The next case is off by only 1 ms on each side, which is tolerated.
    EXPECT_FALSE(withLink(ClipShareLink::State::live, url, ClipTrim(0.9, 8.25, 10)));
    EXPECT_TRUE(withLink(ClipShareLink::State::live, url, ClipTrim(0.999, 8.251, 10)));
    EXPECT_EQ(payload("varn_get_clip", {{"clip_id", a}})["share_url"], url);
    // Widening the trim keeps the address, narrowing it drops it.
    package = store_->modify(package, [](ClipManifest& m) { m.trim = ClipTrim(0.5, 9, 10); });
    // The window 0.5…9 still contains the shared 0.999…8.251, so the link reveals nothing beyond
    // the clip.
    EXPECT_TRUE(payload("varn_get_clip", {{"clip_id", a}}).contains("share_url"));
    package = store_->modify(package, [](ClipManifest& m) { m.trim = ClipTrim(2, 8, 10); });
    // The window 2…8 is smaller than the shared one, so the shared video would show material that
    // has been cut away.
    EXPECT_FALSE(payload("varn_get_clip", {{"clip_id", a}}).contains("share_url"));
    // A link that no longer verifies is left out.
    testing::writeFile(package.url / "link.json", "{}");
    package = store_->modify(package, [](ClipManifest& m) { m.trim = ClipTrim(1, 8.25, 10); });
    // The trim is back at 1…8.25, where the address was shown before, so only the overwritten link
    // file can be the reason that it is missing.
    EXPECT_FALSE(payload("varn_get_clip", {{"clip_id", a}}).contains("share_url"));

    struct Case {
        std::string clip;
        ProtectedContent content;
        Json expected;
    };
    // A malformed id, an unknown one and a withheld clip get the same not_found answer, each
    // echoing the id that was sent. Only with the switch does kB answer local_only.
    const std::vector<Case> cases{
        {"nope", ProtectedContent::withheld,
         refusal("not_found", "nope", "varn_get_clip", kNotFound)},
        {kC, ProtectedContent::withheld, refusal("not_found", kC, "varn_get_clip", kNotFound)},
        {kB, ProtectedContent::withheld, refusal("not_found", kB, "varn_get_clip", kNotFound)},
        {kB, ProtectedContent::included, refusal("local_only", kB, "varn_get_clip", kLocalOnly)},
    };
    for (const Case& c : cases) {
        // The switch is read when the server is built, so each case needs a server of its own.
        start(c.content);
        EXPECT_EQ(call("varn_get_clip", {{"clip_id", c.clip}}), c.expected) << c.clip;
    }
}

}  // namespace
}  // namespace varn
