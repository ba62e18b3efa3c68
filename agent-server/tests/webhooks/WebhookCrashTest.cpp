/*
 * Kills a delivering process in the middle of its work and checks that its outbox file lets a
 * successor finish the job. A child program queues and sends events to a TLS receiver living in
 * this process, and the receiver kills the child during its twelfth request. This process then
 * opens the same outbox, delivers what is still pending and compares the rows with the ids the
 * receiver counted. The receiver's handler and the test body share the counters, so both take the
 * mutex.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <set>

#include "varn/platform/EnvironmentVariables.h"
#include "varn/testing/LoopbackServer.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TlsFixture.h"
#include "varn/webhooks/URLSessionWebhookTransport.h"
#include "varn/webhooks/WebhookDispatcher.h"

namespace varn {
namespace {

using testing::LoopbackServer;
using testing::TlsFixture;
using Status = WebhookOutbox::Status;

// Passed to the child as its event count, and large enough that the kill is expected to land while
// events are still being queued.
constexpr int kEvents = 200;
// The receiver kills the child while this delivery is in flight.
constexpr std::size_t kKillAtRequest = 12;

class WebhookCrashTest : public testing::SandboxTest {};

TEST_F(WebhookCrashTest, AKilledProcessLosesNoDeliveryAndRepeatsOnlyThoseInFlight) {
    const auto file = dataRoot() / "data" / "webhooks-outbox.db";
    std::atomic<pid_t> child{0};
    std::mutex mutex;
    std::map<std::string, int> received;
    std::string inFlightAtKill;
    LoopbackServer receiver(
        [&](const LoopbackServer::Request& request) {
            std::lock_guard guard(mutex);
            const std::string id = request.header("X-Varn-Delivery").value_or("");
            // Counted per delivery id, so a repeated delivery shows up as a count of two.
            ++received[id];
            std::size_t total = 0;
            for (const auto& [_, n] : received)
                total += static_cast<std::size_t>(n);
            // The total grows by one per request under the lock, so equality holds once. The check
            // for a positive pid matters because kill with pid 0 would signal this process's own
            // group.
            if (total == kKillAtRequest && child.load() > 0) {
                ::kill(child.load(), SIGKILL);
                // The child is killed before this request gets its reply, so it cannot have
                // recorded the success and the delivery must come again.
                inFlightAtKill = id;
            }
            return LoopbackServer::Reply::with(200);
        },
        &TlsFixture::shared());
    const std::string url = receiver.url("/hook", "localhost");

    std::vector<std::string> args{VARN_WEBHOOK_CRASH_CHILD, file.string(), url,
                                  TlsFixture::shared().caFile().string(), std::to_string(kEvents)};
    // posix_spawn takes mutable, null-terminated pointers. They point into the strings of args,
    // which must stay unchanged until the call returns.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    {
        // The pid is published under the receiver's lock, so no request can miss it.
        std::lock_guard guard(mutex);
        pid_t pid = 0;
        const environment::Snapshot variables;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), variables.entries()),
                  0);
        child = pid;
    }
    int status = 0;
    // Reaps the child, so it is certainly gone before its outbox is opened again below.
    ASSERT_EQ(::waitpid(child.load(), &status, 0), child.load());
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // The restarted app: the same outbox file, the same endpoint.
    auto outbox = std::make_shared<WebhookOutbox>(file);
    auto secrets = std::make_shared<InMemoryWebhookSecretStore>(
        std::map<std::string, SecretBytes>{{"ref", SecretBytes(toBytes("crash-test-secret-16+"))}});
    const WebhookConfig config("child", {WebhookEndpoint{.id = "e",
                                                         .url = url,
                                                         .events = {WebhookEvent::meetingCompleted},
                                                         .payloadMode = WebhookPayloadMode::inline_,
                                                         .enabled = true,
                                                         .secretRef = "ref"}});
    WebhookDispatcher dispatcher(
        outbox, secrets,
        std::make_shared<URLSessionWebhookTransport>(URLSessionWebhookTransport::Options{
            .caFile = TlsFixture::shared().caFile(), .timeout = 10, .resolveOverride = {}}),
        [&config] { return config; }, [] { return MCPAccessSettings{}; }, systemWebhookResolve);
    // The limit of twenty runs turns a delivery that never succeeds into a failed status check
    // below instead of an endless loop.
    for (int run = 0; run < 20 && outbox->count(Status::pending) > 0; ++run)
        (void)dispatcher.deliverDue();

    // A limit of 1000 is well above the 200 events, so the log is not cut short.
    const auto rows = outbox->log(std::nullopt, 1000);
    ASSERT_GE(rows.size(), kKillAtRequest);
    EXPECT_LT(rows.size(), static_cast<std::size_t>(kEvents));  // killed while emitting
    std::set<std::string> rowIDs;
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, Status::delivered) << row.id;
        rowIDs.insert(row.id);
    }
    std::lock_guard guard(mutex);
    std::set<std::string> receivedIDs;
    std::size_t repeated = 0;
    for (const auto& [id, n] : received) {
        receivedIDs.insert(id);
        // One send from the child and one after the restart are the most a delivery may take.
        EXPECT_LE(n, 2) << id;
        if (n > 1) ++repeated;
    }
    // Equality works both ways: no queued row went unsent, and nothing arrived that the outbox
    // does not know.
    EXPECT_EQ(receivedIDs, rowIDs);
    // Only the batch that was out when the process died is sent again, this one included.
    EXPECT_GE(repeated, 1u);
    EXPECT_LE(repeated, static_cast<std::size_t>(WebhookDispatcher::kBatchLimit));
    EXPECT_EQ(received[inFlightAtKill], 2);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "pragma integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    // The statement must be finalized first, because sqlite3_close refuses to close a connection
    // that still has one open.
    sqlite3_finalize(check);
    sqlite3_close(db);
}

}  // namespace
}  // namespace varn
