/*
 * Checks which dictations, meetings and clips may leave as webhook events, and with which fields.
 * A WebhookPermit factory either refuses, giving an empty result, or returns a permit with event,
 * resource, ID and time. The inline fields are tested through the real path: the permit goes
 * through a dispatcher into an outbox, and the queued body is parsed again. Refusal cases mostly
 * start from input that would pass and change one thing, so the cause of a refusal stays clear.
 */
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/webhooks/WebhookPermit.h"

#include <gtest/gtest.h>

#include <limits>

#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"
#include "varn/webhooks/WebhookDispatcher.h"

namespace varn {
namespace {

constexpr Timestamp kStart = 1740821400;  // 2025-03-01T09:30:00Z

TranscriptSegment segment(std::string id, double t0, double t1, AudioSource source) {
    return testing::segment(std::move(id), t0, t1, "Hallo / Tschüss", std::move(source));
}

// The default end is ten minutes after the start, 09:40.
Meeting meetingOfProfile(MeetingPrivacyProfile profile,
                         std::optional<Timestamp> end = kStart + 600) {
    Meeting meeting = testing::bareMeeting("m-1", kStart, profile);
    meeting.endedAt = end;
    return meeting;
}

// Only the dispatcher reads a permit's inline fields: they are what an inline endpoint's
// queued body carries in "data", beside the resource kind.
class WebhookPermitTest : public testing::SandboxTest {
protected:
    // Emits the permit to one inline endpoint that subscribes to exactly this event, then returns
    // the queued "data" object. The resource kind is checked against the permit here and removed,
    // so callers compare only the fields of their own event.
    Json fieldsJson(const WebhookPermit& permit) {
        auto secrets = std::make_shared<InMemoryWebhookSecretStore>(
            std::map<std::string, SecretBytes>{{"r", SecretBytes(toBytes("0123456789abcdef"))}});
        const WebhookConfig config("varn",
                                   {WebhookEndpoint{.id = "e",
                                                    .url = "http://localhost:1/",
                                                    .events = {permit.event()},
                                                    .payloadMode = WebhookPayloadMode::inline_,
                                                    .enabled = true,
                                                    .secretRef = "r"}});
        // A new file for each call. In a shared one, rows from earlier calls would be due at the
        // same time 0, and due(0, 1) could return the wrong body.
        auto outbox = std::make_shared<WebhookOutbox>(
            root() / ("outbox-" + std::to_string(++emitted_) + ".db"));
        // The dispatcher gets default access settings, under which dictation() itself refuses, yet
        // a dictation permit must still be queued. The access rules are therefore decided when the
        // permit is made, not when it is emitted.
        WebhookDispatcher dispatcher(
            outbox, secrets, nullptr, [config] { return config; },
            [] { return MCPAccessSettings{}; },
            [](const std::string&) { return std::vector<std::string>{}; }, env_);
        EXPECT_EQ(dispatcher.emit(permit), 1);
        const auto due = outbox->due(0, 1);
        // ASSERT macros work only in functions that return void. Returning null JSON instead makes
        // the caller's comparison fail without reading a row that is not there.
        if (due.size() != 1) return nullptr;
        Json data = json::parse(due[0].body).value()["data"];
        EXPECT_EQ(data["resource"], rawValue(permit.resource()));
        data.erase("resource");
        return data;
    }

private:
    int emitted_ = 0;
    // Queued at 1970, so every emitted delivery is due at once.
    ManualEnv env_{0};
};

// A row that passes every rule. Its raw and final text differ, so a test can tell which one was
// sent.
DictationHistory::Row dictationRow() {
    DictationHistory::Row r;
    r.id = 42;
    r.ts = kStart;
    r.app = "com.apple.mail";
    r.mode = "email";
    r.raw = "hallo welt";
    r.text = "Hallo Welt.";
    return r;
}

MCPAccessSettings open() {
    return MCPAccessSettings{.dictations = true, .protectedApps = {}, .protectedLabels = {}};
}

TEST_F(WebhookPermitTest, DictationFollowsTheAgentRules) {
    const auto permit = WebhookPermit::dictation(dictationRow(), open());
    ASSERT_TRUE(permit);
    EXPECT_EQ(permit->event(), WebhookEvent::dictationCreated);
    EXPECT_EQ(permit->resource(), WebhookPermit::Resource::dictation);
    EXPECT_EQ(permit->resourceID(), "42");
    EXPECT_EQ(permit->occurredAt(), kStart);
    // The raw text must not appear among the fields.
    EXPECT_EQ(fieldsJson(*permit),
              Json({{"text", "Hallo Welt."}, {"app", "com.apple.mail"}, {"mode", "email"}}));

    // A correction replaces the text and is trimmed at both ends. A missing app drops its key
    // altogether; it is not sent as null.
    auto corrected = dictationRow();
    corrected.corrected = "  Hallo, Welt!\n";
    corrected.app.reset();
    EXPECT_EQ(fieldsJson(*WebhookPermit::dictation(corrected, open())),
              Json({{"text", "Hallo, Welt!"}, {"mode", "email"}}));

    struct Case {
        const char* name;
        DictationHistory::Row row;
        MCPAccessSettings access;
    };
    // Changes one thing in a copy of the good row, so each refusal below has a single cause.
    auto with = [](auto change) {
        auto r = dictationRow();
        change(r);
        return r;
    };
    // An empty correction refuses the row and does not fall back to the text. Protected apps match
    // whatever their case: "COM.APPLE.MAIL" covers "com.apple.mail". The built-in label stands
    // only in the raw text while the final text is still "Hallo Welt.", so the labels must be
    // looked for in both, or a word removed in the final text would slip through.
    const Case refused[] = {
        {"access off", dictationRow(), MCPAccessSettings{}},
        {"empty correction", with([](auto& r) { r.corrected = ""; }), open()},
        {"blank text", with([](auto& r) { r.text = " \n\t"; }), open()},
        {"no text at all", with([](auto& r) { r.raw = r.text = std::nullopt; }), open()},
        {"protected app", dictationRow(),
         MCPAccessSettings{
             .dictations = true, .protectedApps = {"COM.APPLE.MAIL"}, .protectedLabels = {}}},
        {"built-in label", with([](auto& r) { r.raw = "für den Kunden Kunde Meier"; }), open()},
        {"own label", dictationRow(),
         MCPAccessSettings{.dictations = true, .protectedApps = {}, .protectedLabels = {"welt"}}},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(WebhookPermit::dictation(c.row, c.access)) << c.name;
}

TEST_F(WebhookPermitTest, MeetingsByProfileAndEvent) {
    for (auto profile : {MeetingPrivacyProfile::plenth, MeetingPrivacyProfile::kunde}) {
        // These meetings have an end time, so a completed event cannot be refused for lack of one.
        for (auto event : {WebhookEvent::meetingStarted, WebhookEvent::meetingCompleted,
                           WebhookEvent::transcriptReady}) {
            EXPECT_FALSE(WebhookPermit::meeting(meetingOfProfile(profile), event, kStart));
        }
    }
    // The time passed in is 0, but a started event takes the meeting's own start, just as a
    // completed event below takes its end. Only transcriptReady uses the passed time.
    const auto started = WebhookPermit::meeting(meetingOfProfile(MeetingPrivacyProfile::privat),
                                                WebhookEvent::meetingStarted, 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->occurredAt(), kStart);
    EXPECT_EQ(started->resourceID(), "m-1");
    EXPECT_EQ(fieldsJson(*started),
              Json({{"title", "Planung"}, {"started_at", "2025-03-01T09:30:00Z"}}));

    Meeting done = meetingOfProfile(MeetingPrivacyProfile::mireth);
    // 1.2345 s is 1234.5 ms, a half that must round up to 1235. The three sources cover the
    // channel names mic, system and room.
    done.segments.push_back(segment("s1", 1.2345, 2.5, AudioSource::microphone()));
    done.segments.push_back(segment("s2", 3, 4, AudioSource::system("zoom.us")));
    done.segments.push_back(segment("s3", 5, 6, AudioSource::room()));
    const auto completed = WebhookPermit::meeting(done, WebhookEvent::meetingCompleted, 0);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->occurredAt(), kStart + 600);
    EXPECT_EQ(fieldsJson(*completed), Json({{"title", "Planung"},
                                            {"started_at", "2025-03-01T09:30:00Z"},
                                            {"ended_at", "2025-03-01T09:40:00Z"},
                                            {"segment_count", 3}}));

    const auto transcript = WebhookPermit::meeting(done, WebhookEvent::transcriptReady, 0);
    ASSERT_TRUE(transcript);
    // Copies the array out, because the object returned by fieldsJson is gone at the end of this
    // statement.
    const Json segments = fieldsJson(*transcript)["segments"];
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0], Json({{"id", "s1"},
                                 {"start_ms", 1235},
                                 {"end_ms", 2500},
                                 {"channel", "mic"},
                                 {"text", "Hallo / Tschüss"}}));
    EXPECT_EQ(segments[1]["channel"], "system");
    EXPECT_EQ(segments[2]["channel"], "room");

    // Without an end a meeting is not completed, but its transcript may still be announced, at the
    // time passed in.
    Meeting running = done;
    running.endedAt.reset();
    EXPECT_FALSE(WebhookPermit::meeting(running, WebhookEvent::meetingCompleted, 0));
    EXPECT_EQ(WebhookPermit::meeting(running, WebhookEvent::transcriptReady, 99)->occurredAt(), 99);
    // This meeting has no segments, and a transcript event with nothing in it is refused.
    EXPECT_FALSE(WebhookPermit::meeting(meetingOfProfile(MeetingPrivacyProfile::privat),
                                        WebhookEvent::transcriptReady, 0));
    EXPECT_FALSE(WebhookPermit::meeting(done, WebhookEvent::clipCreated, 0));
    EXPECT_FALSE(WebhookPermit::meeting(done, WebhookEvent::test, 0));
    EXPECT_FALSE(WebhookPermit::meeting(done, WebhookEvent::dictationCreated, 0));

    // A time whose milliseconds do not fit is held at the end of the range, never dropped
    // and never turned into the other sign.
    struct Extreme {
        double t1;
        std::int64_t endMs;
    };
    // The signed 64-bit range ends near 9.22e18 ms. 1e17 s would be 1e20 ms and is held at the
    // maximum, -9.3e15 s would be -9.3e18 ms and is held at the minimum, and NaN, which has no
    // side, becomes 0.
    for (const Extreme c : {Extreme{1e17, std::numeric_limits<std::int64_t>::max()},
                            Extreme{-9.3e15, std::numeric_limits<std::int64_t>::min()},
                            Extreme{std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<std::int64_t>::max()},
                            Extreme{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        Meeting extreme = done;
        extreme.segments[1].t1 = c.t1;
        const auto permit = WebhookPermit::meeting(extreme, WebhookEvent::transcriptReady, 0);
        ASSERT_TRUE(permit) << c.t1;
        EXPECT_EQ(fieldsJson(*permit)["segments"][1]["end_ms"], c.endMs) << c.t1;
    }
}

// Transcript state is always ready here, so profile, state and duration are what the refusal cases
// vary.
ClipManifest clipManifest(MeetingPrivacyProfile profile, ClipState state, double duration = 20) {
    ClipManifest::Fields fields = testing::clipFields(testing::kClipID, profile, kStart);
    fields.duration = duration;
    fields.pixelWidth = 2;
    fields.pixelHeight = 2;
    fields.source = ClipSource::CameraOnly{};
    fields.audio = {};
    fields.state = std::move(state);
    fields.transcript = ClipTranscriptState::ready;
    return ClipManifest(std::move(fields));
}

TEST_F(WebhookPermitTest, ClipsByProfileStateAndEvent) {
    // The trim keeps 3.5 to 10. The first segment ends exactly at 3.5 and the last runs past 10 to
    // 11, so both are left out whole, not shortened. The others are shifted to the trimmed start:
    // 4 to 6.25 becomes 500 to 2750 ms, and 7 to 9 becomes 3500 to 5500 ms.
    const std::vector<ClipTranscriptSegment> transcript{
        {.start = 1, .end = 3.5, .text = "vor dem Schnitt"},
        {.start = 4, .end = 6.25, .text = "Erster / Satz"},
        {.start = 7, .end = 9, .text = "Zweiter"},
        {.start = 9.5, .end = 11, .text = "über das Ende"}};
    ClipManifest trimmed = clipManifest(MeetingPrivacyProfile::privat, ClipState::ready());
    trimmed.trim = ClipTrim(3.5, 10, 20);
    trimmed.title = "Demo";

    const auto ready =
        WebhookPermit::clip(trimmed, WebhookEvent::transcriptReady, transcript, kStart + 5);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->resource(), WebhookPermit::Resource::clip);
    EXPECT_EQ(ready->resourceID(), "6f9619ff-8b86-4d01-b42d-00c04fc964ff");
    EXPECT_EQ(ready->occurredAt(), kStart + 5);
    EXPECT_EQ(fieldsJson(*ready),
              Json({{"title", "Demo"},
                    {"segments",
                     Json::array({{{"start_ms", 500}, {"end_ms", 2750}, {"text", "Erster / Satz"}},
                                  {{"start_ms", 3500}, {"end_ms", 5500}, {"text", "Zweiter"}}})}}));
    // Both segments fall outside the trim. Nothing is left to send, so the permit is refused
    // although the given list is not empty.
    EXPECT_FALSE(WebhookPermit::clip(trimmed, WebhookEvent::transcriptReady,
                                     {transcript[0], transcript[3]}, kStart));

    struct Case {
        double duration;
        double expected;
    };
    // Durations are rounded to one decimal. 12.25 is exact in binary, so it shows that halves go
    // up to 12.3 and not to the even 12.2.
    for (const Case c : {Case{12.345, 12.3}, Case{12.25, 12.3}, Case{0.04, 0}}) {
        // A partial clip counts as created, but its reason, "Speicher voll", must not appear in
        // the fields. The clip has no title either, and the key is left out.
        const auto created =
            WebhookPermit::clip(clipManifest(MeetingPrivacyProfile::mireth,
                                             ClipState::partial("Speicher voll"), c.duration),
                                WebhookEvent::clipCreated, {}, 0);
        ASSERT_TRUE(created) << c.duration;
        EXPECT_EQ(created->occurredAt(), kStart);
        EXPECT_EQ(fieldsJson(*created),
                  Json({{"duration_s", c.expected}, {"created_at", "2025-03-01T09:30:00Z"}}))
            << c.duration;
    }

    // Two profiles, an unfinished recording and two durations that JSON cannot express.
    const ClipManifest refused[] = {
        clipManifest(MeetingPrivacyProfile::plenth, ClipState::ready()),
        clipManifest(MeetingPrivacyProfile::kunde, ClipState::ready()),
        clipManifest(MeetingPrivacyProfile::privat, ClipState::recording()),
        clipManifest(MeetingPrivacyProfile::privat, ClipState::ready(),
                     std::numeric_limits<double>::quiet_NaN()),
        clipManifest(MeetingPrivacyProfile::privat, ClipState::ready(),
                     std::numeric_limits<double>::infinity()),
    };
    for (const auto& manifest : refused)
        EXPECT_FALSE(WebhookPermit::clip(manifest, WebhookEvent::clipCreated, transcript, 0));
    // The two manifests with a non-finite duration are left out here, since the fields of a
    // transcript event carry no duration.
    for (const auto& manifest : {refused[0], refused[1], refused[2]})
        EXPECT_FALSE(WebhookPermit::clip(manifest, WebhookEvent::transcriptReady, transcript, 0));
    for (auto event : {WebhookEvent::meetingStarted, WebhookEvent::meetingCompleted,
                       WebhookEvent::dictationCreated, WebhookEvent::test}) {
        // The same clip and transcript passed for transcriptReady above, so only the event can be
        // the reason for the refusal.
        EXPECT_FALSE(WebhookPermit::clip(trimmed, event, transcript, 0));
    }
}

TEST(WebhookPermit, MillisecondsRoundHalvesAwayFromZero) {
    EXPECT_EQ(WebhookPermit::milliseconds(1.2345), 1235);
    // Adding one half and rounding down would give -1234 here; halves must move away from zero on
    // both sides.
    EXPECT_EQ(WebhookPermit::milliseconds(-1.2345), -1235);
    EXPECT_EQ(WebhookPermit::milliseconds(2.5), 2500);
    EXPECT_EQ(WebhookPermit::milliseconds(0.0004), 0);
    // 9.2e18 still fits below 9223372036854775807, while 9.3e18 does not. The limit has to be
    // applied before the cast, because converting a double outside the range to an integer is
    // undefined in C++.
    EXPECT_EQ(WebhookPermit::milliseconds(9.2e15), 9200000000000000000);
    EXPECT_EQ(WebhookPermit::milliseconds(9.3e15), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(WebhookPermit::milliseconds(-std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace varn
