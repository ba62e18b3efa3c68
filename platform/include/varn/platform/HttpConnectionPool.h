// Open connections kept between requests of the HTTP client, so that a series of requests to
// one server (the chunks of an upload) travels over one connection and one TLS session instead
// of a handshake per request. A request takes part by naming the pool; a connection is reused
// only for the same server, protocol and TLS settings, and never once the server asked to
// close it or a request on it failed or was cancelled. Connections close with the pool. The
// requests of one pool should agree on their address veto and resolve entries: a reused
// connection is not checked again.
//
// Shared by the requests of any number of threads at once (libcurl's share interface with
// one lock per kind of shared data). Not copyable; hold it in a shared_ptr.
#pragma once

#include <memory>

namespace varn {

class HttpClient;

class HttpConnectionPool {
public:
    // Throws HttpClient::Failure (`other`) when libcurl cannot make the pool.
    HttpConnectionPool();
    ~HttpConnectionPool();
    HttpConnectionPool(const HttpConnectionPool&) = delete;
    HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

private:
    friend class HttpClient;
    struct State;
    // libcurl's share handle (CURLSH*), for HttpClient alone.
    void* share() const;

    std::unique_ptr<State> state_;
};

}  // namespace varn
