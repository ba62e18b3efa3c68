// Why a webhook endpoint URL is refused, in the order the checks run. Carries no text: the
// host shows its own wording per case.
#pragma once

namespace varn {

enum class WebhookTargetError {
    invalidURL,
    schemeNotAllowed,
    credentialsInURL,
    hostNotAllowed,
    ambiguousAddress,
    blockedAddress,
};

}  // namespace varn
