// The engine of the webhooks: emit() turns a permit into one signed-to-be envelope per
// subscribed active endpoint and queues each in the outbox; deliverDue() sends up to 50 due
// deliveries at once (after dropping those whose endpoint or access changed), checks each
// target and the addresses its name resolves to, signs each attempt anew and records the
// outcomes in batch order; sendTestEvent() sends one test delivery now, without the outbox.
// A delivery the receiver accepted counts as delivered even when its row can no longer be
// marked so (removed or finished meanwhile, or the write failed); a platform log line says
// which.
//
// Everything the dispatcher reads (settings, access, secrets, resolver) comes from the host
// through the constructor; the callbacks may be called from several threads at once. The wall
// clock and the scheduler the deliveries run on come from the Env, which must outlive the
// dispatcher.
// Only one deliverDue run works at a time; an overlapping call returns an empty summary at
// once. Nothing here throws; every failure is a result value.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "varn/core/MCPAccessSettings.h"
#include "varn/platform/Env.h"
#include "varn/platform/Expected.h"
#include "varn/platform/Time.h"
#include "varn/webhooks/WebhookConfig.h"
#include "varn/webhooks/WebhookDeliveryFailure.h"
#include "varn/webhooks/WebhookHTTPTransport.h"
#include "varn/webhooks/WebhookOutbox.h"
#include "varn/webhooks/WebhookPermit.h"
#include "varn/webhooks/WebhookSecretStore.h"

namespace varn {

struct WebhookRunSummary {
    int delivered = 0;
    int retrying = 0;
    int dead = 0;
    int cancelled = 0;
    bool operator==(const WebhookRunSummary&) const = default;
};

// The HTTP status of an attempt answered with 2xx, or why the attempt failed.
using WebhookDeliveryResult = Expected<int, WebhookDeliveryFailure>;

class WebhookDispatcher {
public:
    // The most deliveries one run takes (and sends at once).
    static constexpr std::int32_t kBatchLimit = 50;

    using ConfigSource = std::function<WebhookConfig()>;
    using AccessSource = std::function<MCPAccessSettings()>;
    // Host name to address texts; normally systemWebhookResolve.
    using Resolver = std::function<std::vector<std::string>(const std::string&)>;

    WebhookDispatcher(std::shared_ptr<WebhookOutbox> outbox,
                      std::shared_ptr<WebhookSecretStore> secrets,
                      std::shared_ptr<WebhookHTTPTransport> transport, ConfigSource config,
                      AccessSource access, Resolver resolver, Env& env = Env::system());

    // The number of deliveries the outbox accepted (0 when no active endpoint subscribes).
    [[nodiscard]] int emit(const WebhookPermit& permit);
    WebhookRunSummary deliverDue();
    WebhookDeliveryResult sendTestEvent(const std::string& endpointID);

    WebhookOutbox& outbox() const { return *outbox_; }

private:
    Timestamp now() const { return env_.wallClock().now(); }
    WebhookDeliveryResult deliver(const std::string& deliveryID, const WebhookEndpoint& endpoint,
                                  WebhookEvent event, const std::string& body) const;

    std::shared_ptr<WebhookOutbox> outbox_;
    std::shared_ptr<WebhookSecretStore> secrets_;
    std::shared_ptr<WebhookHTTPTransport> transport_;
    ConfigSource config_;
    AccessSource access_;
    Resolver resolver_;
    Env& env_;

    std::mutex busyLock_;
    bool busy_ = false;
};

}  // namespace varn
