/*
 * Tells whether an endpoint's event list contains an event; the test event never matches.
 */
#include "varn/webhooks/WebhookEndpoint.h"

#include <algorithm>

namespace varn {

bool WebhookEndpoint::subscribes(WebhookEvent event) const {
    if (event == WebhookEvent::test) return false;
    return std::find(events.begin(), events.end(), event) != events.end();
}

}  // namespace varn
