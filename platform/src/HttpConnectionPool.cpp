#include "varn/platform/HttpConnectionPool.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "varn/platform/HttpClient.h"

namespace varn {

namespace {

// What the requests of one pool share: their open connections and TLS sessions.
constexpr std::array kSharedData{CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION};
// libcurl locks by kind of data; one mutex for each kind it may ask for.
constexpr std::size_t kLockKinds = CURL_LOCK_DATA_LAST;

}  // namespace

struct HttpConnectionPool::State {
    CURLSH* share = nullptr;
    std::array<std::mutex, kLockKinds> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<State*>(user)->locks[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<State*>(user)->locks[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        const auto at = static_cast<std::size_t>(data);
        return at < kLockKinds ? at : 0;
    }
};

HttpConnectionPool::HttpConnectionPool() : state_(std::make_unique<State>()) {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == 0; }();
    const auto fail = [] {
        return HttpClient::Failure(HttpClient::Failure::Code::other,
                                   "Ein unbekannter Netzwerkfehler ist aufgetreten");
    };
    state_->share = initialised ? curl_share_init() : nullptr;
    if (state_->share == nullptr) throw fail();
    bool made =
        curl_share_setopt(state_->share, CURLSHOPT_LOCKFUNC, &State::lock) == CURLSHE_OK &&
        curl_share_setopt(state_->share, CURLSHOPT_UNLOCKFUNC, &State::unlock) == CURLSHE_OK &&
        curl_share_setopt(state_->share, CURLSHOPT_USERDATA, state_.get()) == CURLSHE_OK;
    for (const auto data : kSharedData) {
        made = made && curl_share_setopt(state_->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    }
    if (!made) {
        curl_share_cleanup(state_->share);
        throw fail();
    }
}

HttpConnectionPool::~HttpConnectionPool() {
    // Every request has detached its handle by now (the pool outlives the requests that name
    // it), so the share is no longer in use and closes its connections here.
    curl_share_cleanup(state_->share);
}

void* HttpConnectionPool::share() const {
    return state_->share;
}

}  // namespace varn
