/*
 * True only for a host that is neither loopback nor an address literal.
 */
#include "varn/webhooks/WebhookTarget.h"

#include "varn/webhooks/WebhookTargetValidator.h"

namespace varn {

bool WebhookTarget::needsResolution() const {
    return !isLoopback && !WebhookTargetValidator::parseAddress(host);
}

}  // namespace varn
