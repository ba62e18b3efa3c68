/*
 * Gives each code a fixed text for the Error base, while code_ keeps the code itself for
 * comparisons.
 */
#include "WebhookTransportError.h"

namespace varn {

namespace {

const char* transportCodeName(WebhookTransportError::Code code) {
    switch (code) {
        case WebhookTransportError::Code::timeout:
            return "timeout";
        case WebhookTransportError::Code::blockedTarget:
            return "blockedTarget";
        case WebhookTransportError::Code::network:
            return "network";
    }
    // Reached only by a value outside the enumerators.
    return "network";
}

}  // namespace

WebhookTransportError::WebhookTransportError(Code code)
    : Error(transportCodeName(code)), code_(code) {}

}  // namespace varn
