// The failures of clip sharing, each with its German text for the user and whether trying again
// can help. A value (equal when case and payload are equal); thrown as an exception.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "varn/platform/Error.h"

namespace varn {

class ClipShareError : public Error {
public:
    enum class Code {
        privacyLocalOnly,  // payload: the reason text
        missingFile,       // payload: the file name
        linkNotSaved,      // payload: detail text
        metaTooLarge,      // payload: size in bytes
        badRequest,        // payload: detail text
        server,            // payload: HTTP status
        network,           // payload: detail text
        otherWorker,       // payload: host
        linkUnreadable,    // payload: detail text completing "Link-Datei des Clips ist …"
        notConfigured,
        insecureWorker,
        unauthorized,
        rejectedByWorker,
        tooLarge,
        quotaExceeded,
        gone,
        offline,
        timeout,
        badResponse,
        exportMismatch,
    };
    // Empty for the cases without payload.
    using Payload = std::variant<std::monostate, std::string, std::int64_t>;

    static ClipShareError privacyLocalOnly(std::string reason) {
        return {Code::privacyLocalOnly, std::move(reason)};
    }
    static ClipShareError missingFile(std::string name) {
        return {Code::missingFile, std::move(name)};
    }
    static ClipShareError linkNotSaved(std::string detail) {
        return {Code::linkNotSaved, std::move(detail)};
    }
    static ClipShareError metaTooLarge(std::int64_t bytes) { return {Code::metaTooLarge, bytes}; }
    static ClipShareError badRequest(std::string detail) {
        return {Code::badRequest, std::move(detail)};
    }
    static ClipShareError server(std::int64_t status) { return {Code::server, status}; }
    static ClipShareError network(std::string detail) { return {Code::network, std::move(detail)}; }
    static ClipShareError otherWorker(std::string host) {
        return {Code::otherWorker, std::move(host)};
    }
    static ClipShareError linkUnreadable(std::string detail) {
        return {Code::linkUnreadable, std::move(detail)};
    }
    // For the cases without payload (a payload case made this way has an empty one).
    explicit ClipShareError(Code code);

    Code code() const { return code_; }
    const Payload& payload() const { return payload_; }
    // The German text for the user; also what().
    const std::string& description() const { return description_; }
    bool canRetry() const;

    bool operator==(const ClipShareError& other) const {
        return code_ == other.code_ && payload_ == other.payload_;
    }

private:
    ClipShareError(Code code, Payload payload);
    static std::string describe(Code code, const Payload& payload);

    Code code_;
    Payload payload_;
    std::string description_;
};

}  // namespace varn
