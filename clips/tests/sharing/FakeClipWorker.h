// Test stand-in for the user's clip worker: an HTTPS server on 127.0.0.1 (the shared TLS test
// fixture) that records every request as it arrived (method, path, query, headers in order,
// body length and SHA-256) and answers scripted replies in order, then its default answer
// (200 with "{}"). Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "varn/sharing/ClipWorkerConfig.h"
#include "varn/sharing/URLSessionClipTransport.h"
#include "varn/testing/LoopbackServer.h"
#include "varn/testing/TlsFixture.h"

namespace varn::testing {

class FakeClipWorker {
public:
    using Request = LoopbackServer::Request;
    using Reply = LoopbackServer::Reply;
    using Answer = std::function<Reply(const Request&)>;

    static constexpr std::string_view kToken = "tok-7Qx9 geheim";

    FakeClipWorker()
        : server_([this](const Request& request) { return answer(request); },
                  &TlsFixture::shared()) {}

    // Replies used one per request, in order, before the default answer.
    void script(std::vector<Reply> replies) {
        const std::lock_guard guard(mutex_);
        for (auto& reply : replies)
            scripted_.push_back(std::move(reply));
    }
    void setDefault(Answer answer) {
        const std::lock_guard guard(mutex_);
        default_ = std::move(answer);
    }

    std::vector<Request> requests() const { return server_.requests(); }
    LoopbackServer& server() { return server_; }

    // "https://127.0.0.1:<port>"
    std::string base() const {
        std::string url = server_.url("/");
        url.pop_back();
        return url;
    }
    ClipWorkerConfig config() const { return *ClipWorkerConfig::make(base(), kToken); }
    URLSessionClipTransport transport(double idleTimeout = 5) const {
        return URLSessionClipTransport(
            {.caFile = TlsFixture::shared().caFile(), .idleTimeout = idleTimeout});
    }

private:
    Reply answer(const Request& request) {
        Answer fallback;
        {
            const std::lock_guard guard(mutex_);
            if (!scripted_.empty()) {
                Reply reply = std::move(scripted_.front());
                scripted_.pop_front();
                return reply;
            }
            fallback = default_;
        }
        if (fallback) return fallback(request);
        return Reply::with(200, "{}", {{"Content-Type", "application/json"}});
    }

    std::mutex mutex_;
    std::deque<Reply> scripted_;
    Answer default_;
    LoopbackServer server_;
};

}  // namespace varn::testing
