// Webhook delivery and queueing beside their floors, in one run:
// - deliverDue of 50 due rows to a plain-HTTP receiver on this machine (signing, target checks
//   and the 50 durable outcome writes included), beside 50 plain libcurl POSTs of the same
//   bodies sent at once over one multi handle (no outbox, no signing, no checks);
// - emit of 1000 events, beside 1000 raw SQLite inserts of the same rows (each its own
//   transaction, like emit's rows).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "RatioReporter.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/webhooks/URLSessionWebhookTransport.h"
#include "varn/webhooks/WebhookDispatcher.h"

namespace {

using namespace varn;

// Both the number of rows emitted and the number deliverDue must report as delivered.
constexpr int kBatch = 50;
constexpr int kEmits = 1000;
const std::string kSecret(64, 's');

// A temporary directory owned by the object: made in the constructor, removed with its contents in
// the destructor.
class Folder {
public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varn-hooks-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds
        // the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Folder() {
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A plain HTTP/1.1 receiver on 127.0.0.1 that reads each request whole and answers 200 with
// an empty body, one connection per request (test support is not part of a release build).
class Receiver {
public:
    Receiver() {
        const auto listener = varn::bench::listenOnLoopback(256);
        listener_ = listener.fd;
        port_ = listener.port;
        // The thread copies the descriptor instead of capturing this, so it does not depend on the
        // object. It is detached and runs until accept4 fails or the process ends.
        std::thread([fd = listener_] {
            for (;;) {
                const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) return;
                // One thread per connection, so that a request still being read does not hold up
                // the next accept.
                std::thread(answer, connection).detach();
            }
        }).detach();
    }
    std::string url(const std::string& path) const {
        return "http://localhost:" + std::to_string(port_) + path;
    }

private:
    static void answer(int fd) {
        std::string data;
        char buffer[16384];
        // npos means that the end of the headers has not been seen yet, and keeps the loop
        // reading. A closed connection or a read error also ends the loop, and the reply is still
        // attempted.
        std::size_t needed = std::string::npos;
        while (needed == std::string::npos || data.size() < needed) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
            const auto end = data.find("\r\n\r\n");
            if (needed == std::string::npos && end != std::string::npos) {
                std::size_t length = 0;
                const auto at = data.find("Content-Length: ");
                // The header counts only if it lies before the blank line, not inside the body.
                // Its name with colon and space is 16 characters long, and stoul stops at the
                // first character after the digits. Without the header the length stays 0.
                if (at != std::string::npos && at < end)
                    length = std::stoul(data.substr(at + 16, end - at - 16));
                // The 4 is the blank-line marker itself: headers ending at offset 120 with a
                // length of 30 make 154 bytes to wait for.
                needed = end + 4 + length;
            }
        }
        static const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(fd, reply.data(), reply.size());
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
};

// Started on the first call and shared by all benchmarks, so both sides of the delivery comparison
// post to the same receiver.
Receiver& receiver() {
    static Receiver server;
    return server;
}

// Each i gives its own id and times: i = 7 yields "m-7", kMarchFirst + 7 for the fixture and an
// end of kMarchFirst + 3607.
Meeting meeting(int i) {
    Meeting meeting =
        varn::testing::bareMeeting("m-" + std::to_string(i), varn::testing::kMarchFirst + i,
                                   MeetingPrivacyProfile::privat, "Planung Q3 / Büro");
    meeting.endedAt = varn::testing::kMarchFirst + 3600 + i;
    return meeting;
}

// A fresh outbox and dispatcher in a folder of their own. Members are destroyed in reverse order,
// so folder must stay first: its directory is then removed after the dispatcher and outbox members
// are gone.
struct Setup {
    Folder folder;
    std::shared_ptr<WebhookOutbox> outbox;
    std::unique_ptr<WebhookDispatcher> dispatcher;

    Setup() {
        auto secrets = std::make_shared<InMemoryWebhookSecretStore>(
            std::map<std::string, SecretBytes>{{"ref", SecretBytes(toBytes(kSecret))}});
        // secretRef must equal the key in the secret store above, and events must include the
        // event that the benchmarks emit.
        const WebhookConfig config("bench",
                                   {WebhookEndpoint{.id = "e",
                                                    .url = receiver().url("/hook"),
                                                    .events = {WebhookEvent::meetingCompleted},
                                                    .payloadMode = WebhookPayloadMode::inline_,
                                                    .enabled = true,
                                                    .secretRef = "ref"}});
        outbox = std::make_shared<WebhookOutbox>(folder.path() / "outbox.db");
        // The lambda holds its own copy of config, because the dispatcher outlives this
        // constructor.
        dispatcher = std::make_unique<WebhookDispatcher>(
            outbox, secrets, std::make_shared<URLSessionWebhookTransport>(),
            [config] { return config; }, [] { return MCPAccessSettings{}; }, systemWebhookResolve);
    }
};

void BM_DeliverDue50(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new outbox per iteration, filled while the clock is stopped, so that deliverDue finds
        // exactly this batch.
        Setup setup;
        for (int i = 0; i < kBatch; ++i)
            (void)setup.dispatcher->emit(
                *WebhookPermit::meeting(meeting(i), WebhookEvent::meetingCompleted, 0));
        state.ResumeTiming();
        const auto summary = setup.dispatcher->deliverDue();
        // Missing deliveries would make the run look faster than it is, so they turn it into an
        // error.
        if (summary.delivered != kBatch) state.SkipWithError("not all delivered");
    }
}
// Wall-clock time, since much of a delivery is waiting on sockets, which CPU time would leave out.
BENCHMARK(BM_DeliverDue50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl50Posts(benchmark::State& state) {
    std::vector<std::string> bodies;
    {
        // This Setup only supplies the bodies. They are copied out before it and its database go
        // away at the end of the block.
        Setup setup;
        for (int i = 0; i < kBatch; ++i)
            (void)setup.dispatcher->emit(
                *WebhookPermit::meeting(meeting(i), WebhookEvent::meetingCompleted, 0));
        for (const auto& due : setup.outbox->due(1e12, kBatch))
            bodies.push_back(due.body);
    }
    const std::string url = receiver().url("/hook");
    // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs. Returning the full size tells libcurl that the data was taken; a different value
    // would abort the transfer.
    auto discard = +[](char*, std::size_t size, std::size_t count, void*) { return size * count; };
    for (auto _ : state) {
        CURLM* multi = curl_multi_init();
        std::vector<CURL*> handles;
        // One list serves all the handles. libcurl does not copy it, so it is freed only after
        // they are cleaned up.
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        for (const auto& body : bodies) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            // libcurl keeps only the pointer, so bodies must stay unchanged until the transfers
            // end.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            curl_multi_add_handle(multi, easy);
            handles.push_back(easy);
        }
        // Starts at 1 to enter the loop; curl_multi_perform then sets it to the number of
        // unfinished transfers. The poll sleeps until there is activity, for at most a second,
        // instead of spinning.
        int running = 1;
        while (running > 0) {
            curl_multi_perform(multi, &running);
            if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        for (CURL* easy : handles) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
        curl_multi_cleanup(multi);
    }
}
BENCHMARK(BM_Curl50Posts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Emit1000(benchmark::State& state) {
    // Made once and reused, so that the loop times emit and not the building of meetings and
    // permits.
    std::vector<WebhookPermit> permits;
    for (int i = 0; i < kEmits; ++i)
        permits.push_back(*WebhookPermit::meeting(meeting(i), WebhookEvent::meetingCompleted, 0));
    for (auto _ : state) {
        state.PauseTiming();
        Setup setup;
        state.ResumeTiming();
        for (const auto& permit : permits)
            benchmark::DoNotOptimize(setup.dispatcher->emit(permit));
    }
}
BENCHMARK(BM_Emit1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawInserts1000(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> rows;
    {
        // Takes ids and bodies from a real outbox, so that the raw inserts write the same data.
        Setup setup;
        for (int i = 0; i < kEmits; ++i)
            (void)setup.dispatcher->emit(
                *WebhookPermit::meeting(meeting(i), WebhookEvent::meetingCompleted, 0));
        for (const auto& due : setup.outbox->due(1e12, kEmits))
            rows.emplace_back(due.entry.id, due.body);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new database each time: the ids repeat between iterations and would violate the
        // primary key in an old one.
        Folder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.path() / "raw.db").c_str(), &db);
        sqlite3_exec(db,
                     "create table deliveries (id text primary key, endpoint_id text not null, "
                     "event text not null, resource text not null, event_id text not null, "
                     "status text not null, attempts integer not null default 0, "
                     "next_attempt_at real not null, http_code integer, last_error text, "
                     "created_at real not null, updated_at real not null, body blob);"
                     "create index deliveries_due on deliveries (status, next_attempt_at);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Five parameters, numbered from 1 in order of appearance: id, the three times, body. The
        // other columns are constants.
        sqlite3_prepare_v2(db,
                           "insert into deliveries (id, endpoint_id, event, resource, event_id, "
                           "status, attempts, next_attempt_at, created_at, updated_at, body) "
                           "values (?,'e','meeting.completed','meeting','ev','pending',0,?,?,?,?)",
                           -1, &insert, nullptr);
        state.ResumeTiming();
        for (const auto& [id, body] : rows) {
            // SQLITE_STATIC makes SQLite use the buffer without a copy; rows does not change while
            // the statement runs.
            sqlite3_bind_text(insert, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 2, 1.0);
            sqlite3_bind_double(insert, 3, 1.0);
            sqlite3_bind_double(insert, 4, 1.0);
            sqlite3_bind_blob(insert, 5, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            // Makes the statement ready for the next row; without it the new bindings would be
            // refused.
            sqlite3_reset(insert);
        }
        state.PauseTiming();
        // The statement goes first, because sqlite3_close refuses to close a connection with an
        // unfinalized statement.
        sqlite3_finalize(insert);
        sqlite3_close(db);
        // The timer must be running again when the iteration ends.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RawInserts1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// UseRealTime adds "/real_time" to the registered names, so the names here need it too.
int main(int argc, char** argv) {
    varn::bench::compare("BM_DeliverDue50/real_time", "BM_Curl50Posts/real_time");
    varn::bench::compare("BM_Emit1000/real_time", "BM_RawInserts1000/real_time");
    return varn::bench::runWithRatios(argc, argv);
}
