// A webhook send that got no HTTP status: timed out, refused before any traffic (the URL
// or a peer address is not allowed), or any other network failure. Carries no user text.
#pragma once

#include "varn/platform/Error.h"

namespace varn {

class WebhookTransportError : public Error {
public:
    enum class Code { timeout, blockedTarget, network };
    explicit WebhookTransportError(Code code);
    Code code() const { return code_; }
    bool operator==(const WebhookTransportError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

}  // namespace varn
