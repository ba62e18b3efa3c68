/*
 * Drives the dispatcher from emitted event to recorded outcome. emit turns a permit into one
 * outbox row per subscribed active endpoint; deliverDue then takes the rows that are due, checks
 * them again against the present settings, signs and sends them, and writes the result back. The
 * fixture holds settings, access rights and name resolution, which the dispatcher asks for through
 * callbacks, so a test can change them between the two calls. Real TLS receivers show what goes
 * over the wire, while stub transports hold a send open or interfere with the outbox during it.
 * Time comes from a manual clock except in the test of parallel sending.
 */
#include "varn/testing/MeetingFixtures.h"
#include "varn/webhooks/WebhookDispatcher.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

#include "varn/core/SQLiteConnection.h"
#include "varn/platform/Log.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/Text.h"
#include "varn/testing/LoopbackServer.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TlsFixture.h"
#include "varn/webhooks/URLSessionWebhookTransport.h"
#include "varn/webhooks/WebhookSigner.h"

namespace varn {
namespace {

using testing::LoopbackServer;
using testing::TlsFixture;
using Status = WebhookOutbox::Status;

constexpr Timestamp kCompletedAt = 1'740'821'400;  // 2025-03-01T09:30:00Z
const std::string kSecretText = "webhook-secret-0123456789abcdef";

// What a receiver saw of one delivery, its signature checked twice: with OpenSSL directly
// and with the library's verify.
struct Received {
    LoopbackServer::Request request;
    bool opensslValid = false;
    bool verifyValid = false;
    Json body;
};

// Works on the raw request, so the signature is checked over the exact bytes received and not over
// JSON written out again. A body that does not parse leaves an empty Json, which fails later
// comparisons.
Received inspect(const LoopbackServer::Request& request) {
    Received out{request, false, false, json::parse(request.body).value_or(Json())};
    const std::string stamp = request.header("X-Varn-Timestamp").value_or("");
    // The signed message is the timestamp, a dot and the body. A new timestamp therefore changes
    // the signature even when the body stays the same.
    const std::string message = stamp + "." + request.body;
    unsigned char digest[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), kSecretText.data(), static_cast<int>(kSecretText.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    out.opensslValid = request.header("X-Varn-Signature-256") == "sha256=" + hexLower(digest, 32);
    // The request's own timestamp serves as the present time, so the replay window does not make
    // the result depend on the real date; the manual clock stands in March 2025.
    long long now = 0;
    text::parseInt64(stamp, now);
    out.verifyValid =
        WebhookSigner::verify(SecretBytes(toBytes(kSecretText)), request.header("X-Varn-Timestamp"),
                              request.header("X-Varn-Signature-256"), request.body,
                              static_cast<double>(now), WebhookSigner::replayWindow);
    return out;
}

// Builds an expected summary in the order delivered, retrying, dead, cancelled: counts(1, 2, 0, 9)
// means one delivered, two to retry, none dead and nine cancelled.
WebhookRunSummary counts(int delivered, int retrying, int dead, int cancelled) {
    WebhookRunSummary out;
    out.delivered = delivered;
    out.retrying = retrying;
    out.dead = dead;
    out.cancelled = cancelled;
    return out;
}

class WebhookDispatcherTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        secrets = std::make_shared<InMemoryWebhookSecretStore>(
            std::map<std::string, SecretBytes>{{"ref", SecretBytes(toBytes(kSecretText))}});
        // Creating the outbox object does not create its file. Tests below use exists() to prove
        // that nothing was queued.
        outbox = std::make_shared<WebhookOutbox>(dataRoot() / "data" / "webhooks-outbox.db");
        transport =
            std::make_shared<URLSessionWebhookTransport>(URLSessionWebhookTransport::Options{
                .caFile = TlsFixture::shared().caFile(), .timeout = 5, .resolveOverride = {}});
        access.dictations = true;
        // The clock starts at the moment the meeting ended, so the first attempt carries the
        // timestamp 1740821400, and retry times can be written as offsets from it.
        env->wall().set(kCompletedAt);
    }

    // Built on first use, so a test that needs another transport must replace it before the first
    // call. Settings, access and addresses are fetched through the callbacks instead, which is why
    // changing them later still takes effect.
    WebhookDispatcher& dispatcher() {
        if (!dispatcher_) {
            dispatcher_ = std::make_unique<WebhookDispatcher>(
                outbox, secrets, transport,
                [this] {
                    std::lock_guard guard(mutex);
                    return config;
                },
                [this] {
                    std::lock_guard guard(mutex);
                    return access;
                },
                [this](const std::string& host) {
                    std::lock_guard guard(mutex);
                    // A host without an entry yields an empty list, which stands for a failed
                    // lookup. It does not stop localhost URLs, which the tests use without an
                    // entry.
                    return resolved[host];
                },
                *env);
        }
        return *dispatcher_;
    }

    static WebhookEndpoint endpoint(std::string id, std::string url,
                                    WebhookPayloadMode mode = WebhookPayloadMode::inline_,
                                    std::vector<WebhookEvent> events = {
                                        WebhookEvent::meetingCompleted,
                                        WebhookEvent::dictationCreated}) {
        return WebhookEndpoint{.id = std::move(id),
                               .url = std::move(url),
                               .events = std::move(events),
                               .payloadMode = mode,
                               .enabled = true,
                               .secretRef = "ref"};
    }

    // Started 1800 seconds before its end, hence 09:00 to 09:30 in the payload. The slash in the
    // id and the slash and umlaut in the title are there to show up in the exact body comparison.
    static Meeting completedMeeting() {
        Meeting meeting = testing::bareMeeting("m/1", kCompletedAt - 1800,
                                               MeetingPrivacyProfile::privat, "Planung Q3 / Büro");
        meeting.endedAt = kCompletedAt;
        meeting.segments.push_back(testing::segment("s1", 0, 2, "Hallo"));
        return meeting;
    }

    static WebhookPermit meetingPermit() {
        return *WebhookPermit::meeting(completedMeeting(), WebhookEvent::meetingCompleted,
                                       kCompletedAt);
    }

    // Carries its own access settings, independent of the fixture's. A test can thus queue a
    // dictation and withdraw the access afterwards.
    static WebhookPermit dictationPermit() {
        DictationHistory::Row row;
        row.id = 7;
        row.ts = kCompletedAt;
        row.text = "Diktat";
        return *WebhookPermit::dictation(
            row, MCPAccessSettings{.dictations = true, .protectedApps = {}, .protectedLabels = {}});
    }

    std::shared_ptr<InMemoryWebhookSecretStore> secrets;
    std::shared_ptr<WebhookOutbox> outbox;
    std::shared_ptr<WebhookHTTPTransport> transport;
    // Guards config, access and resolved inside the callbacks, which may run on another thread.
    // Tests change these members without it, so they must do so while no run is in progress.
    std::mutex mutex;
    WebhookConfig config{"Büro-Mac", {}};
    MCPAccessSettings access;
    std::map<std::string, std::vector<std::string>> resolved;
    std::shared_ptr<ManualEnv> env = Env::manual();

private:
    // Declared last and therefore destroyed first, while the mutex, settings and clock that its
    // callbacks and reference use still exist.
    std::unique_ptr<WebhookDispatcher> dispatcher_;
};

TEST_F(WebhookDispatcherTest, AMeetingReachesAnInlineAndAnIdOnlyEndpoint) {
    LoopbackServer receiver({}, &TlsFixture::shared());
    config.endpoints = {
        endpoint("inline", receiver.url("/in", "localhost")),
        endpoint("ids", receiver.url("/ids", "localhost"), WebhookPayloadMode::idOnly)};
    // The result counts queued deliveries, not events: one meeting with two subscribers gives 2.
    EXPECT_EQ(dispatcher().emit(meetingPermit()), 2);
    EXPECT_EQ(dispatcher().deliverDue(), counts(2, 0, 0, 0));

    std::map<std::string, Received> byPath;
    for (const auto& request : receiver.requests())
        byPath[request.path] = inspect(request);
    ASSERT_EQ(byPath.size(), 2u);
    const Received& in = byPath["/in"];
    const Received& ids = byPath["/ids"];
    for (const Received* r : {&in, &ids}) {
        EXPECT_TRUE(r->opensslValid);
        EXPECT_TRUE(r->verifyValid);
        EXPECT_EQ(r->request.header("X-Varn-Event"), "meeting.completed");
        EXPECT_EQ(r->request.header("X-Varn-Timestamp"), "1740821400");
        EXPECT_EQ(r->request.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r->request.header("User-Agent"), "Varn-Webhooks/1");
    }
    // Both deliveries carry the same event id, as they report one event, but each has its own
    // delivery id, which is also the key of its outbox row.
    EXPECT_EQ(in.body["event_id"], ids.body["event_id"]);
    EXPECT_NE(in.request.header("X-Varn-Delivery"), ids.request.header("X-Varn-Delivery"));
    // In id-only mode the data shrinks to the kind of resource; title, times and segment count
    // stay out.
    EXPECT_EQ(ids.body["data"], Json({{"resource", "meeting"}}));
    EXPECT_EQ(ids.body["payload_mode"], "id_only");

    const std::string eventID = in.body["event_id"];
    // Compared byte for byte, since the signature covers the bytes: keys are sorted, there is no
    // whitespace, and the slashes and umlauts are not escaped.
    EXPECT_EQ(in.request.body,
              R"({"data":{"ended_at":"2025-03-01T09:30:00Z","resource":"meeting",)"
              R"("segment_count":1,"started_at":"2025-03-01T09:00:00Z",)"
              R"("title":"Planung Q3 / Büro"},"event":"meeting.completed","event_id":")" +
                  eventID +
                  R"(","occurred_at":"2025-03-01T09:30:00Z","payload_mode":"inline",)"
                  R"("resource_id":"m/1","schema":"varn.event.v1","source_device":"Büro-Mac"})");
    EXPECT_EQ(eventID, text::asciiLowercased(eventID));
    EXPECT_EQ(eventID.size(), 36u);

    for (const Received* r : {&in, &ids}) {
        const auto entry = outbox->entry(*r->request.header("X-Varn-Delivery"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, Status::delivered);
        EXPECT_EQ(entry->httpCode, 200);
        EXPECT_EQ(entry->eventID, eventID);
    }
    // Looking a million seconds ahead rules out a row that is merely waiting for a later attempt.
    EXPECT_TRUE(outbox->due(kCompletedAt + 1e6, 50).empty());  // bodies erased
}

TEST_F(WebhookDispatcherTest, AFailingReceiverIsRetriedUntilTheDeliveryDies) {
    LoopbackServer receiver([](const auto&) { return LoopbackServer::Reply::with(500); },
                            &TlsFixture::shared());
    config.endpoints = {endpoint("e", receiver.url("/", "localhost"))};
    ASSERT_EQ(dispatcher().emit(meetingPermit()), 1);
    // Offsets in seconds from the first attempt. The waits between them are 1, 5, 30 and 120, and
    // 1 + 5 + 30 + 120 gives the 156 of the fifth and last one.
    const double attempts[] = {0, 1, 6, 36, 156};
    for (double offset : attempts) {
        // Half a second before each attempt nothing may be due, which pins the schedule from
        // below; the run on the exact second pins it from above.
        env->wall().set(kCompletedAt + offset - 0.5);
        EXPECT_EQ(dispatcher().deliverDue(), WebhookRunSummary{}) << offset;
        env->wall().set(kCompletedAt + offset);
        const auto summary = dispatcher().deliverDue();
        EXPECT_EQ(summary, offset == 156 ? counts(0, 0, 1, 0) : counts(0, 1, 0, 0)) << offset;
    }
    // Long after the last attempt the dead row must not come back.
    env->wall().set(kCompletedAt + 10'000);
    EXPECT_EQ(dispatcher().deliverDue(), WebhookRunSummary{});

    const auto seen = receiver.requests();
    ASSERT_EQ(seen.size(), 5u);
    std::set<std::string> signatures;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Received r = inspect(seen[i]);
        EXPECT_TRUE(r.opensslValid && r.verifyValid);
        // A retry repeats the body and the delivery id, so a receiver can recognise it, while the
        // timestamp is that of the new attempt.
        EXPECT_EQ(seen[i].body, seen[0].body);
        EXPECT_EQ(seen[i].header("X-Varn-Delivery"), seen[0].header("X-Varn-Delivery"));
        EXPECT_EQ(seen[i].header("X-Varn-Timestamp"),
                  std::to_string(static_cast<long long>(kCompletedAt + attempts[i])));
        signatures.insert(*seen[i].header("X-Varn-Signature-256"));
    }
    // Five timestamps over one body must give five different signatures; a reused one would make
    // the set smaller.
    EXPECT_EQ(signatures.size(), 5u);
    const auto entry = outbox->entry(*seen[0].header("X-Varn-Delivery"));
    EXPECT_EQ(entry->status, Status::dead);
    EXPECT_EQ(entry->attempts, 5);
    EXPECT_EQ(entry->httpCode, 500);
    EXPECT_EQ(entry->lastError, "http_500");
}

TEST_F(WebhookDispatcherTest, RedirectsAreNotFollowed) {
    LoopbackServer target({}, &TlsFixture::shared());
    LoopbackServer receiver(
        [&target](const auto&) {
            // The redirect points to a live server, so following it would leave a connection there
            // and not just an error.
            return LoopbackServer::Reply::with(301, "", {{"Location", target.url("/")}});
        },
        &TlsFixture::shared());
    config.endpoints = {endpoint("e", receiver.url("/", "localhost"))};
    ASSERT_EQ(dispatcher().emit(meetingPermit()), 1);
    // A redirect counts as a failed attempt that is tried again, so the row stays pending.
    EXPECT_EQ(dispatcher().deliverDue(), counts(0, 1, 0, 0));
    const auto entry = outbox->log(std::nullopt, 1).at(0);
    EXPECT_EQ(entry.lastError, "redirect_blocked");
    EXPECT_EQ(entry.httpCode, 301);
    EXPECT_EQ(entry.status, Status::pending);
    EXPECT_EQ(target.connectionCount(), 0u);
}

TEST_F(WebhookDispatcherTest, ResolvedAddressesAreCheckedAndTheTransportChecksAgain) {
    LoopbackServer receiver({}, &TlsFixture::shared());
    const std::string port = std::to_string(receiver.port());
    // The dispatcher's resolver approves a private address; at send time the name points to
    // loopback (rebinding), which the transport refuses before any byte is sent.
    transport = std::make_shared<URLSessionWebhookTransport>(URLSessionWebhookTransport::Options{
        .caFile = TlsFixture::shared().caFile(),
        .timeout = 5,
        .resolveOverride = {"rebind.example.test:" + port + ":127.0.0.1"}});
    resolved["rebind.example.test"] = {"192.168.1.20"};
    resolved["blocked.example.test"] = {"10.0.0.5", "::ffff:169.254.169.254"};
    resolved["odd.example.test"] = {"not-an-address"};
    // The host of the endpoint named unknown has no entry in resolved, so its lookup comes back
    // empty and gives dns_failed. An answer that is not an address counts as a blocked target
    // instead.
    config.endpoints = {
        endpoint("rebind", "https://rebind.example.test:" + port + "/"),
        endpoint("unknown", "https://unknown.example.test:" + port + "/"),
        endpoint("blocked", "https://blocked.example.test:" + port + "/"),
        endpoint("odd", "https://odd.example.test:" + port + "/"),
    };
    ASSERT_EQ(dispatcher().emit(meetingPermit()), 4);
    // All four are retried and none is dropped, so a refused or missing address is not final after
    // one attempt.
    EXPECT_EQ(dispatcher().deliverDue(), counts(0, 4, 0, 0));
    std::map<std::string, std::string> errors;
    for (const auto& entry : outbox->log(std::nullopt, 10))
        errors[entry.endpointID] = entry.lastError.value_or("");
    EXPECT_EQ(errors, (std::map<std::string, std::string>{{"rebind", "target_blocked"},
                                                          {"unknown", "dns_failed"},
                                                          {"blocked", "target_blocked"},
                                                          {"odd", "target_blocked"}}));
    // Counts connections and not requests: the refusal must come before anything reaches the
    // server.
    EXPECT_EQ(receiver.connectionCount(), 0u);
}

TEST_F(WebhookDispatcherTest, ChangedEndpointsAndAccessCancelQueuedDeliveries) {
    LoopbackServer receiver({}, &TlsFixture::shared());
    config.endpoints = {endpoint("gone", receiver.url("/gone", "localhost")),
                        endpoint("off", receiver.url("/off", "localhost")),
                        endpoint("unsub", receiver.url("/unsub", "localhost")),
                        endpoint("stays", receiver.url("/stays", "localhost")),
                        endpoint("moved", receiver.url("/moved", "localhost")),
                        endpoint("keyless", receiver.url("/keyless", "localhost"))};
    // Six endpoints subscribed to both events give twelve rows, all queued before any setting
    // changes.
    EXPECT_EQ(dispatcher().emit(meetingPermit()), 6);
    EXPECT_EQ(dispatcher().emit(dictationPermit()), 6);

    // Removing the first entry shifts the others. From here index 0 is off, 1 is unsub, 2 is
    // stays, 3 is moved and 4 is keyless.
    config.endpoints.erase(config.endpoints.begin());
    config.endpoints[0].enabled = false;
    config.endpoints[1].events = {WebhookEvent::dictationCreated};
    // Plain http to an address that is not loopback. The rejection leaves the row pending, just as
    // the missing secret set up on the next line does, so correcting the settings can still save
    // the delivery.
    config.endpoints[3].url = "http://192.168.1.2/";
    config.endpoints[4].secretRef = "other";
    access.dictations = false;
    const auto summary = dispatcher().deliverDue();
    // gone ×2, off ×2, unsub's meeting, and the dictations of unsub, stays, moved, keyless.
    EXPECT_EQ(summary, counts(1, 2, 0, 9));

    std::map<std::string, std::string> outcome;
    for (const auto& entry : outbox->log(std::nullopt, 20)) {
        outcome[entry.endpointID + "/" + entry.resource] =
            std::string(rawValue(entry.status)) + ":" + entry.lastError.value_or("");
    }
    // The reasons also fix the order of the checks. The dictations of gone and off report the
    // endpoint and not the withdrawn access, so the endpoint is judged first; those of moved and
    // keyless report the access, so it is judged before the target and the secret.
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{
                           {"gone/meeting", "cancelled:endpoint_changed"},
                           {"gone/dictation", "cancelled:endpoint_changed"},
                           {"off/meeting", "cancelled:endpoint_changed"},
                           {"off/dictation", "cancelled:endpoint_changed"},
                           {"unsub/meeting", "cancelled:endpoint_changed"},
                           {"unsub/dictation", "cancelled:access_revoked"},
                           {"stays/meeting", "delivered:"},
                           {"stays/dictation", "cancelled:access_revoked"},
                           {"moved/meeting", "pending:target_rejected"},
                           {"moved/dictation", "cancelled:access_revoked"},
                           {"keyless/meeting", "pending:secret_missing"},
                           {"keyless/dictation", "cancelled:access_revoked"},
                       }));
    EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST_F(WebhookDispatcherTest, EmitQueuesOnlyForActiveSubscribers) {
    config.endpoints = {endpoint("meetings-only", "https://hooks.example.com/",
                                 WebhookPayloadMode::inline_, {WebhookEvent::meetingCompleted})};
    EXPECT_EQ(dispatcher().emit(dictationPermit()), 0);
    // Without a recipient emit does not even create the database file.
    EXPECT_FALSE(outbox->exists());

    ASSERT_TRUE(secrets->setSecret(SecretBytes(toBytes("fifteen-bytes!!")), "short"));
    WebhookEndpoint disabled = endpoint("disabled", "https://hooks.example.com/");
    disabled.enabled = false;
    WebhookEndpoint weak = endpoint("weak", "https://hooks.example.com/");
    weak.secretRef = "short";
    // Each of the three is inactive for one reason: switched off, a secret of fifteen bytes, and
    // plain http to a host that is not loopback.
    config.endpoints = {disabled, weak, endpoint("plain-http", "http://hooks.example.com/")};
    EXPECT_EQ(dispatcher().emit(meetingPermit()), 0);
    EXPECT_FALSE(outbox->exists());
}

// Blocks every send until released, so a run can be held open.
class GateTransport final : public WebhookHTTPTransport {
public:
    WebhookResponse send(const WebhookRequest&) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, which lets waitEntered and release get in. The flag in the
        // condition means that a release arriving before this wait is not lost.
        changed_.wait(lock, [this] { return released_; });
        return WebhookResponse{204};
    }
    void waitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards the two flags. Neither is ever reset, so after release any further send passes
    // straight through.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST_F(WebhookDispatcherTest, OneRunAtATime) {
    auto gate = std::make_shared<GateTransport>();
    transport = gate;
    // No server is needed behind this URL, because the gate answers in place of the network. It
    // still has to pass as a valid target for emit to queue anything.
    config.endpoints = {endpoint("e", "http://localhost:9/")};
    ASSERT_EQ(dispatcher().emit(meetingPermit()), 1);
    WebhookRunSummary first;
    // The emit above has already built the dispatcher. That matters because its creation on first
    // use is not locked, and from here two threads ask for it.
    std::thread run([&] { first = dispatcher().deliverDue(); });
    // Ensures that the first run is inside a send; without it the second call could come first and
    // do the delivery itself.
    gate->waitEntered();
    // The second run returns an empty summary at once and does not wait for the first, which could
    // not finish before the release below.
    EXPECT_EQ(dispatcher().deliverDue(), WebhookRunSummary{});
    // A row stays pending while its send is out, which is what lets a restarted process find it.
    EXPECT_EQ(outbox->count(Status::pending), 1);
    gate->release();
    run.join();
    // The summary is written by the other thread and may be read only after the join.
    EXPECT_EQ(first, counts(1, 0, 0, 0));
    // The flag is down again: the next run works (and finds nothing).
    EXPECT_EQ(dispatcher().deliverDue(), WebhookRunSummary{});
    EXPECT_EQ(outbox->count(Status::delivered), 1);
}

// Answers 204 once `expected` sends are in at the same time, 500 when they never are.
class MeetingPointTransport final : public WebhookHTTPTransport {
public:
    explicit MeetingPointTransport(int expected) : expected_(expected) {}
    WebhookResponse send(const WebhookRequest&) override {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        // With one send after another, the first would wait here alone for twenty seconds and
        // answer 500, so the test would see a retry instead of three deliveries. Sent together,
        // the third arrival wakes the other two.
        const bool met = changed_.wait_for(lock, std::chrono::seconds(20),
                                           [this] { return entered_ >= expected_; });
        return WebhookResponse{met ? 204 : 500};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int expected_;
    int entered_ = 0;
};

TEST_F(WebhookDispatcherTest, OnTheSystemSchedulerARunSendsItsDeliveriesAtOnce) {
    config.endpoints = {endpoint("a", "http://localhost:9/a"),
                        endpoint("b", "http://localhost:9/b"),
                        endpoint("c", "http://localhost:9/c")};
    // Uses its own dispatcher, as the fixture's runs on the manual environment. The callbacks read
    // without the lock because nothing changes the settings during the run.
    WebhookDispatcher dispatcher(
        outbox, secrets, std::make_shared<MeetingPointTransport>(3), [this] { return config; },
        [this] { return access; }, [](const std::string&) { return std::vector<std::string>{}; },
        Env::system());
    ASSERT_EQ(dispatcher.emit(meetingPermit()), 3);
    EXPECT_EQ(dispatcher.deliverDue(), counts(3, 0, 0, 0));
}

// Answers 204 after changing the outbox behind the dispatcher's back, as another process or
// the user clearing the log may while a delivery is out.
class MeanwhileTransport final : public WebhookHTTPTransport {
public:
    explicit MeanwhileTransport(std::function<void(const std::string&)> meanwhile)
        : meanwhile_(std::move(meanwhile)) {}
    WebhookResponse send(const WebhookRequest& request) override {
        // Runs before the answer is returned, so the change falls between the dispatcher's reading
        // of the row and its recording of the result.
        meanwhile_(request.headers.at("X-Varn-Delivery"));
        return WebhookResponse{204};
    }

private:
    std::function<void(const std::string&)> meanwhile_;
};

TEST_F(WebhookDispatcherTest, AnAcceptedDeliveryCountsAsDeliveredWhateverItsRowBecame) {
    const std::filesystem::path file = dataRoot() / "data" / "webhooks-outbox.db";
    // Opens a separate connection for each statement, so the change reaches the database from
    // outside the outbox object under test.
    const auto sql = [&file](SQLText statement) {
        SQLiteConnection::open(file, SQLITE_OPEN_READWRITE).exec(statement);
    };
    // Each case names the interference, the end of the expected log line and the status the row is
    // left with; nullopt means that the row is gone.
    const struct {
        const char* name;
        std::function<void(const std::string&)> meanwhile;
        std::string says;
        std::optional<Status> left;
    } cases[] = {
        {"row deleted", [&](const std::string&) { sql("delete from deliveries"); },
         "ihr Eintrag im Ausgang fehlt inzwischen", std::nullopt},
        {"row cancelled elsewhere",
         [&](const std::string& id) {
             EXPECT_TRUE(WebhookOutbox(file).cancel(id, "endpoint_changed", kCompletedAt));
         },
         "ihr Eintrag im Ausgang war schon abgeschlossen (cancelled)", Status::cancelled},
        // The row stays pending, so the next run sends it again.
        {"write refused",
         [&](const std::string&) {
             // The trigger aborts any update of the table, so the row can still be read but not
             // marked as delivered.
             sql("create trigger refuse before update on deliveries begin select "
                 "raise(abort, 'refused'); end");
         },
         "aber nicht im Ausgang vermerkt; sie wird erneut gesendet", Status::pending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a new database, so neither rows nor the trigger carry over.
        std::filesystem::remove(file);
        auto out = std::make_shared<WebhookOutbox>(file);
        WebhookDispatcher dispatcher(
            out, secrets, std::make_shared<MeanwhileTransport>(c.meanwhile),
            [] {
                WebhookConfig settings{"Büro-Mac", {}};
                // A token in the URL, which no log line may show.
                settings.endpoints = {endpoint("e", "http://localhost:9/hook/t0ken-in-the-path")};
                return settings;
            },
            [this] { return access; },
            [](const std::string&) { return std::vector<std::string>{}; }, *env);
        ASSERT_EQ(dispatcher.emit(meetingPermit()), 1);
        // Read before the run, because the first case deletes the row that holds the id.
        const std::string id = out->log(std::nullopt, 1).at(0).id;
        log::Capture captured;
        // The summary follows the receiver's answer: a 204 counts as delivered even when the
        // outbox could not record it.
        EXPECT_EQ(dispatcher.deliverDue(), counts(1, 0, 0, 0));
        // Exactly this line: the delivery id and the status, nothing of the URL or the body.
        const std::string line =
            "Varn: Webhook-Zustellung " + id + " vom Empfänger angenommen (HTTP 204), " + c.says;
        EXPECT_EQ(captured.lines(), std::vector<std::string>{line});
        const auto entry = out->entry(id);
        EXPECT_EQ(entry ? std::optional(entry->status) : std::nullopt, c.left);
    }
}

TEST_F(WebhookDispatcherTest, TestEventsGoOutAtOnceWithoutTheOutbox) {
    LoopbackServer receiver({}, &TlsFixture::shared());
    WebhookEndpoint disabled = endpoint("t", receiver.url("/t", "localhost"));
    // A test event goes out although the endpoint is switched off, so it can be tried before it is
    // enabled.
    disabled.enabled = false;
    config.endpoints = {disabled};
    // An unknown id is reported as a failure before anything is sent; the receiver sees a single
    // request in the whole test.
    EXPECT_EQ(dispatcher().sendTestEvent("nope"),
              WebhookDeliveryResult(Unexpected(WebhookDeliveryFailure{"endpoint_unknown", {}})));
    EXPECT_EQ(dispatcher().sendTestEvent("t"), WebhookDeliveryResult(200));
    EXPECT_FALSE(outbox->exists());
    const auto seen = receiver.requests();
    ASSERT_EQ(seen.size(), 1u);
    const Received r = inspect(seen[0]);
    EXPECT_TRUE(r.opensslValid && r.verifyValid);
    EXPECT_EQ(r.request.header("X-Varn-Event"), "webhook.test");
    EXPECT_EQ(r.body["event"], "webhook.test");
    // With no real resource behind the event, the endpoint's own id takes that place. The mode is
    // id_only even though this endpoint is set to inline.
    EXPECT_EQ(r.body["resource_id"], "t");
    EXPECT_EQ(r.body["payload_mode"], "id_only");
    EXPECT_EQ(r.body["data"], Json({{"resource", "test"}}));
    EXPECT_EQ(r.body["occurred_at"], "2025-03-01T09:30:00Z");
}

TEST_F(WebhookDispatcherTest, AnEndpointSwitchedToIdsOnlyGetsNoQueuedInlineFields) {
    LoopbackServer receiver({}, &TlsFixture::shared());
    config.endpoints = {endpoint("e", receiver.url("/", "localhost"))};
    ASSERT_EQ(dispatcher().emit(meetingPermit()), 1);
    // Must be read before the delivery, since the stored body is erased once a row is delivered.
    const std::string stored = outbox->due(kCompletedAt, 1).at(0).body;
    config.endpoints[0].payloadMode = WebhookPayloadMode::idOnly;
    // The mode in force when sending decides, not the one at queueing time, so fields queued
    // earlier do not leave after the switch.
    EXPECT_EQ(dispatcher().deliverDue(), counts(1, 0, 0, 0));
    const Received r = inspect(receiver.requests().at(0));
    // The signature matches the reduced body, so signing has to come after the rewriting.
    EXPECT_TRUE(r.opensslValid && r.verifyValid);
    // Starts from the stored body and replaces two fields. Everything else, the event id and the
    // time included, must arrive as it was queued.
    Json expected = json::parse(stored).value();
    expected["payload_mode"] = "id_only";
    expected["data"] = Json({{"resource", "meeting"}});
    EXPECT_EQ(r.body, expected);
}

}  // namespace
}  // namespace varn
