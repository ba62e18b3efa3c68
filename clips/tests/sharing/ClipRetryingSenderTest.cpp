/*
 * Drives a retrying sender against a scripted fake worker and compares two records afterwards: the
 * requests the worker got and the pauses the environment was asked for. Together the tests pin
 * down which failures lead to another attempt, how long the sender waits before it, and what ends
 * a send early, such as a long Retry-After, a throwing check or a stop request. The worker's
 * request log grows for the whole test, so a second script does not restart its count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "FakeClipWorker.h"
#include "PauseRecordingEnv.h"
#include "varn/clips/ClipShareError.h"
#include "varn/platform/CancellationError.h"
#include "varn/sharing/ClipRetryingSender.h"
#include "varn/sharing/URLSessionClipTransport.h"
#include "varn/testing/FailureOf.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::FakeClipWorker;
using Reply = FakeClipWorker::Reply;
using ServerErrors = ClipRetryingSender::ServerErrors;

class ClipRetryingSenderTest : public testing::SandboxTest {
protected:
    ClipRetryingSender makeSender(ClipStreamTuning tuning = ClipStreamTuning(2'097'152, 4, 0.5)) {
        return ClipRetryingSender(std::make_shared<URLSessionClipTransport>(worker.transport()),
                                  tuning, env);
    }
    ClipHTTPRequest request() {
        ClipHTTPRequest made;
        made.method = "PUT";
        made.url = worker.base() + "/api/clips/stream/abc123/chunk/0";
        made.setHeader("Idempotency-Key", "key-1");
        return made;
    }
    // Returns the error as a value to compare. Passing statuses and the stop token stay empty, so
    // only the sender, the rule and the check vary.
    std::optional<ClipShareError> sendFailure(const ClipRetryingSender& sender, ServerErrors rule,
                                              const std::function<void()>& check = {}) {
        return testing::failureOf<ClipShareError>([&] {
            static_cast<void>(
                sender.send(request(), ClipHTTPBody::data({1, 2, 3}), {}, rule, check, {}));
        });
    }

    testing::PauseRecordingEnv env;
    FakeClipWorker worker;
};

TEST_F(ClipRetryingSenderTest, ServerErrorsAreRetriedWithGrowingPauses) {
    worker.script({Reply::with(502), Reply::with(502), Reply::with(200, "fertig")});
    const auto reply = makeSender().send(request(), ClipHTTPBody::data({1, 2, 3}), {},
                                         ServerErrors::retried, {}, {});
    EXPECT_EQ(reply.body, "fertig");
    // Three attempts have two gaps: 0.5 before the second, doubled to 1.0 before the third. The
    // 200 ends the send, so no pause follows it.
    EXPECT_EQ(env.pauses(), (std::vector<double>{0.5, 1.0}));
    const auto sent = worker.requests();
    ASSERT_EQ(sent.size(), 3U);
    for (const auto& one : sent) {
        EXPECT_EQ(one.header("Idempotency-Key"), "key-1");
        EXPECT_EQ(one.bodyLength, 3U);
    }
}

TEST_F(ClipRetryingSenderTest, RetryRules) {
    // Under notRetried a 500 ends after one request, while 503 and 429 are repeated all the same.
    // The attempt limit counts the first send too: four 503 replies use up a limit of 4 and the
    // last status becomes the error, and a limit of 1 allows no repeat even under retried. 404 and
    // 301 end after one request although the rule is retried.
    const struct {
        std::vector<int> statuses;
        ServerErrors rule;
        std::int64_t attempts;
        std::size_t requests;
        std::optional<ClipShareError> error;
    } cases[] = {
        {{500}, ServerErrors::notRetried, 4, 1, ClipShareError::server(500)},
        {{503, 503, 503, 200}, ServerErrors::notRetried, 4, 4, std::nullopt},
        {{503, 503, 503, 503}, ServerErrors::notRetried, 4, 4, ClipShareError::server(503)},
        {{429, 200}, ServerErrors::notRetried, 4, 2, std::nullopt},
        {{503}, ServerErrors::retried, 1, 1, ClipShareError::server(503)},
        {{404}, ServerErrors::retried, 4, 1, ClipShareError::badRequest("404")},
        {{301}, ServerErrors::retried, 4, 1, ClipShareError(ClipShareError::Code::badResponse)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statuses.size());
        // A new worker for each case starts the request count at zero, so it can be compared with
        // the case directly.
        FakeClipWorker fresh;
        std::vector<Reply> replies;
        for (int status : c.statuses)
            replies.push_back(Reply::with(status));
        fresh.script(replies);
        const ClipRetryingSender sender(
            std::make_shared<URLSessionClipTransport>(fresh.transport()),
            ClipStreamTuning(2'097'152, c.attempts, 0.02), env);
        ClipHTTPRequest one;
        one.method = "POST";
        one.url = fresh.base() + "/api/clips/stream/init";
        try {
            static_cast<void>(sender.send(one, ClipHTTPBody::none(), {}, c.rule, {}, {}));
            EXPECT_FALSE(c.error.has_value());
        } catch (const ClipShareError& error) {
            ASSERT_TRUE(c.error.has_value());
            EXPECT_EQ(error, *c.error);
        }
        EXPECT_EQ(fresh.requests().size(), c.requests);
    }
}

// Listing 409 as a passing status hands the reply to the caller instead of throwing an error or
// trying again, so the body with the missing chunks stays readable.
TEST_F(ClipRetryingSenderTest, PassingStatusesAreReturnedOnTheFirstAttempt) {
    worker.script({Reply::with(409, R"({"error":"missing_chunks","missing":[1]})")});
    const auto reply =
        makeSender().send(request(), ClipHTTPBody::none(), {409}, ServerErrors::retried, {}, {});
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(worker.requests().size(), 1U);
}

TEST_F(ClipRetryingSenderTest, RetryAfterReplacesTheBackOffUpToThirtySeconds) {
    // A number up to and including 30 replaces the back-off, fractions included. Zero and negative
    // numbers mean an immediate repeat, so no pause is recorded at all. Text that is not entirely
    // a number, such as "3s" or an HTTP date, is ignored and the usual 0.5 applies.
    const struct {
        std::string header;
        std::vector<double> pauses;
    } cases[] = {
        {"3", {3}},     {"30", {30}}, {"2.5", {2.5}},
        {"0", {}},      {"-4", {}},   {"3s", {0.5}},
        {"nan", {0.5}}, {"", {0.5}},  {"Wed, 21 Oct 2026 07:28:00 GMT", {0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        env.clearPauses();
        worker.script({Reply::with(429, "", {{"Retry-After", c.header}}), Reply::with(200)});
        EXPECT_EQ(makeSender()
                      .send(request(), ClipHTTPBody::none(), {}, ServerErrors::retried, {}, {})
                      .status,
                  200);
        EXPECT_EQ(env.pauses(), c.pauses);
    }
}

TEST_F(ClipRetryingSenderTest, RetryAfterBeyondThirtySecondsEndsTheSendAtOnce) {
    // 31 is just over the limit, so the sender gives up without pausing. The error still follows
    // the status: quotaExceeded for 429, server(503) for 503.
    worker.script({Reply::with(429, "", {{"Retry-After", "31"}})});
    EXPECT_EQ(sendFailure(makeSender(), ServerErrors::retried),
              ClipShareError(ClipShareError::Code::quotaExceeded));
    worker.script({Reply::with(503, "", {{"Retry-After", "31"}})});
    EXPECT_EQ(sendFailure(makeSender(), ServerErrors::retried), ClipShareError::server(503));
    EXPECT_EQ(worker.requests().size(), 2U);
    EXPECT_TRUE(env.pauses().empty());
}

TEST_F(ClipRetryingSenderTest, LostConnectionIsRetriedForChunksButNotForInit) {
    worker.script({Reply::closing(), Reply::with(200)});
    EXPECT_EQ(makeSender()
                  .send(request(), ClipHTTPBody::none(), {}, ServerErrors::retried, {}, {})
                  .status,
              200);
    // Under notRetried the scripted 200 is not reached. A request whose connection broke may
    // already have been carried out, so repeating it depends on the rule.
    worker.script({Reply::closing(), Reply::with(200)});
    EXPECT_EQ(sendFailure(makeSender(), ServerErrors::notRetried),
              ClipShareError(ClipShareError::Code::offline));
    EXPECT_EQ(worker.requests().size(), 3U);
}

TEST_F(ClipRetryingSenderTest, FailedCheckEndsTheSendBeforeTheNextAttempt) {
    worker.script({Reply::with(503)});
    int checks = 0;
    // The check runs before each attempt: call 1 lets the first request out, the 503 comes back,
    // and call 2 throws before a second request. Its error reaches the caller unchanged.
    const auto check = [&checks] {
        if (++checks == 2) throw ClipShareError::privacyLocalOnly("gesperrt");
    };
    EXPECT_EQ(sendFailure(makeSender(), ServerErrors::retried, check),
              ClipShareError::privacyLocalOnly("gesperrt"));
    EXPECT_EQ(worker.requests().size(), 1U);
}

TEST_F(ClipRetryingSenderTest, StopDuringAPauseEndsWithCancellation) {
    worker.script({Reply::with(503)});
    std::stop_source stop;
    // The hook asks for the stop exactly while the sender pauses after the 503, so the test needs
    // no timing of its own.
    env.onPause([&stop] { stop.request_stop(); });
    EXPECT_THROW(static_cast<void>(makeSender().send(request(), ClipHTTPBody::none(), {},
                                                     ServerErrors::retried, {}, stop.get_token())),
                 CancellationError);
    EXPECT_EQ(worker.requests().size(), 1U);
}

TEST_F(ClipRetryingSenderTest, RetryAfterValues) {
    // The whole text must be a number, so a blank on either side makes it invalid. A negative
    // number is returned as it is; turning it into "no pause" is left to the sender. NaN is
    // refused because it would compare false with any limit.
    EXPECT_EQ(ClipRetryingSender::retryAfterSeconds("2.5"), 2.5);
    EXPECT_EQ(ClipRetryingSender::retryAfterSeconds("-1"), -1);
    EXPECT_EQ(ClipRetryingSender::retryAfterSeconds(" 2"), std::nullopt);
    EXPECT_EQ(ClipRetryingSender::retryAfterSeconds("2 "), std::nullopt);
    EXPECT_EQ(ClipRetryingSender::retryAfterSeconds("NaN"), std::nullopt);
    EXPECT_EQ(ClipRetryingSender::retryAfterSeconds(""), std::nullopt);
}

}  // namespace
}  // namespace varn
