// The outcome of testing the clip worker's address and upload token, with the German text that
// tells the user what to fix. A plain value (equal when case and payload are equal); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace varn {

class ClipConnectionStatus {
public:
    enum class Kind {
        ok,          // payload: the worker's authority (host, or host:port)
        notAWorker,  // payload: HTTP status
        server,      // payload: HTTP status
        network,     // payload: the failure's text
        notConfigured,
        invalidAddress,
        insecure,
        unauthorized,
        forbidden,
        redirected,
        offline,
        timeout,
    };
    using Payload = std::variant<std::monostate, std::string, std::int64_t>;

    // Whole seconds the probe waits; named in the `timeout` text.
    static constexpr int kProbeTimeoutSeconds = 15;
    // The worker address shown as an example with `invalidAddress`.
    static constexpr std::string_view kExampleHost = "clips.beispiel.de";

    static ClipConnectionStatus ok(std::string host) { return {Kind::ok, std::move(host)}; }
    static ClipConnectionStatus notAWorker(std::int64_t status) {
        return {Kind::notAWorker, status};
    }
    static ClipConnectionStatus server(std::int64_t status) { return {Kind::server, status}; }
    static ClipConnectionStatus network(std::string text) {
        return {Kind::network, std::move(text)};
    }
    // For the cases without payload.
    explicit ClipConnectionStatus(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    const Payload& payload() const { return payload_; }
    std::string message() const;
    bool isOK() const { return kind_ == Kind::ok; }
    bool tokenProblem() const { return kind_ == Kind::unauthorized; }

    bool operator==(const ClipConnectionStatus&) const = default;

private:
    ClipConnectionStatus(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

}  // namespace varn
