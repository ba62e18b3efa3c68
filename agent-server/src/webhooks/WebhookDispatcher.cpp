/*
 * Queues events for the endpoints that subscribe to them, sends due deliveries with a signature,
 * and records the outcomes in the outbox. emit only writes rows; deliverDue later takes a batch,
 * cancels rows that settings no longer allow, runs deliver for the others in parallel and then
 * books the results one by one. sendTestEvent calls deliver directly, without a row. Each of these
 * entry points reads the configuration afresh, so a change also affects rows already queued. A
 * busy flag behind a mutex keeps a dispatcher to one deliverDue run at a time.
 */
#include "varn/webhooks/WebhookDispatcher.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <system_error>

#include "WebhookEnvelope.h"
#include "WebhookTransportError.h"
#include "varn/platform/Log.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/SerialQueue.h"
#include "varn/platform/Text.h"
#include "varn/platform/Uuid.h"
#include "varn/webhooks/WebhookSigner.h"
#include "varn/webhooks/WebhookTargetValidator.h"

namespace varn {

namespace {

constexpr const char* kContentType = "application/json; charset=utf-8";
constexpr const char* kUserAgent = "Varn-Webhooks/1";

// The HTTP code is given only when the receiver answered; without one the failure arose before or
// during the exchange.
Unexpected<WebhookDeliveryFailure> failed(std::string error,
                                          std::optional<int> code = std::nullopt) {
    return Unexpected(WebhookDeliveryFailure{std::move(error), code});
}

std::string newID() {
    return text::asciiLowercased(uuid::v4());
}

// Seconds since 1970 as a whole number, toward zero (clamped to the 64-bit range).
std::int64_t wholeSeconds(Timestamp now) {
    // NaN and the infinities have no whole number to convert to, so they become 0.
    if (!std::isfinite(now)) return 0;
    const double whole = std::trunc(now);
    // Converting a double outside the target's range is undefined behaviour, hence the check
    // before the cast. 1.9 gives 1 and -1.9 gives -1.
    if (numeric::fits<std::int64_t>(whole)) return static_cast<std::int64_t>(whole);
    return whole > 0 ? INT64_MAX : INT64_MIN;
}

// The line for a delivery that the receiver accepted but whose row could not be marked
// delivered: removed meanwhile, already final (another process shares the file), or the
// write failed (then the row stays pending and the delivery goes out again; the receiver
// can tell by its X-Varn-Delivery id). It names the delivery id and the status only, never
// the endpoint's URL (which may hold a token), the body or the signature.
std::string unrecordedDelivery(const std::string& id, int httpCode,
                               const std::optional<WebhookOutbox::Entry>& entry) {
    std::string text = "Varn: Webhook-Zustellung " + id + " vom Empfänger angenommen (HTTP " +
                       std::to_string(httpCode) + "), ";
    if (!entry) return text + "ihr Eintrag im Ausgang fehlt inzwischen";
    if (entry->status == WebhookOutbox::Status::pending)
        return text + "aber nicht im Ausgang vermerkt; sie wird erneut gesendet";
    return text + "ihr Eintrag im Ausgang war schon abgeschlossen (" +
           std::string(rawValue(entry->status)) + ")";
}

// A body queued while its endpoint took inline payloads, for an endpoint that now takes ids
// only: the same event without the inline fields. Anything else is sent as stored.
std::string bodyForEndpoint(const std::string& stored, const WebhookEndpoint& endpoint) {
    // Fields are only ever taken away: a body queued with ids only stays that way when its
    // endpoint has since switched to inline.
    if (endpoint.payloadMode != WebhookPayloadMode::idOnly) return stored;
    try {
        const auto parsed = json::parse(stored);
        if (!parsed) return stored;
        WebhookEnvelope envelope = WebhookEnvelope::fromJson(*parsed);
        // A body that already holds ids only is returned unchanged rather than encoded again.
        if (envelope.payloadMode == WebhookPayloadMode::idOnly) return stored;
        // Only "resource" is carried over. The event id and time stay as parsed, so the receiver
        // still sees the same event.
        WebhookJSON::Object data;
        if (const auto resource = envelope.data.find("resource"); resource != envelope.data.end())
            data.emplace("resource", resource->second);
        envelope.data = std::move(data);
        envelope.payloadMode = WebhookPayloadMode::idOnly;
        return envelope.body();
    } catch (const std::exception&) {
        return stored;
    }
}

// Resets the busy flag however a run ends.
class BusyGuard {
public:
    BusyGuard(std::mutex& lock, bool& flag) : lock_(lock), flag_(flag) {}
    // Takes the mutex itself, so the guard must not end while its thread already holds it:
    // std::mutex is not recursive.
    ~BusyGuard() {
        std::lock_guard guard(lock_);
        flag_ = false;
    }
    // A copy would clear the flag a second time, possibly while a later run is using it.
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    std::mutex& lock_;
    bool& flag_;
};

}  // namespace

WebhookDispatcher::WebhookDispatcher(std::shared_ptr<WebhookOutbox> outbox,
                                     std::shared_ptr<WebhookSecretStore> secrets,
                                     std::shared_ptr<WebhookHTTPTransport> transport,
                                     ConfigSource config, AccessSource access, Resolver resolver,
                                     Env& env)
    : outbox_(std::move(outbox)),
      secrets_(std::move(secrets)),
      transport_(std::move(transport)),
      config_(std::move(config)),
      access_(std::move(access)),
      resolver_(std::move(resolver)),
      env_(env) {}

// Returns the number of rows the outbox accepted, not of deliveries made. Test events are turned
// away here because they go out through sendTestEvent alone.
int WebhookDispatcher::emit(const WebhookPermit& permit) {
    if (permit.event() == WebhookEvent::test) return 0;
    const WebhookConfig config = config_();
    std::vector<WebhookEndpoint> endpoints;
    for (auto& endpoint : config.activeEndpoints(*secrets_)) {
        if (endpoint.subscribes(permit.event())) endpoints.push_back(std::move(endpoint));
    }
    if (endpoints.empty()) return 0;
    // One event id is shared by all endpoints, while each row gets a delivery id of its own. With
    // three subscribers that makes one event id and three delivery ids.
    const std::string eventID = newID();
    const std::string resource(rawValue(permit.resource()));
    int accepted = 0;
    for (const auto& endpoint : endpoints) {
        WebhookEnvelope envelope;
        envelope.eventID = eventID;
        envelope.event = permit.event();
        envelope.occurredAt = iso8601::format(permit.occurredAt());
        envelope.sourceDevice = config.sourceDevice;
        envelope.resourceID = permit.resourceID();
        envelope.payloadMode = endpoint.payloadMode;
        if (endpoint.payloadMode == WebhookPayloadMode::inline_)
            envelope.data = permit.inlineFields();
        // Set after the inline fields, so that an inline field named "resource" cannot replace the
        // permit's value.
        envelope.data.insert_or_assign("resource", WebhookJSON::string(resource));
        std::string body;
        try {
            body = envelope.body();
        } catch (const std::exception&) {
            continue;  // not encodable: this endpoint gets nothing
        }
        // A row that the outbox does not accept is left out of the count, and the loop goes on
        // with the next endpoint.
        if (outbox_->enqueue(newID(), endpoint.id, std::string(rawValue(permit.event())), resource,
                             eventID, body, now())) {
            ++accepted;
        }
    }
    return accepted;
}

// Checks the target, the secret and the resolved addresses in that order, and contacts the
// receiver only when all pass. deliverDue runs this on several threads at once, so the secret
// store, resolver and transport are used concurrently, and anything added here must allow for
// that.
WebhookDeliveryResult WebhookDispatcher::deliver(const std::string& deliveryID,
                                                 const WebhookEndpoint& endpoint,
                                                 WebhookEvent event,
                                                 const std::string& body) const {
    const auto target = WebhookTargetValidator::validate(endpoint.url);
    if (!target) return failed("target_rejected");
    const auto secret = secrets_->validSecret(endpoint.secretRef);
    if (!secret) return failed("secret_missing");
    if (target->needsResolution()) {
        const std::vector<std::string> addresses = resolver_(target->host);
        if (addresses.empty()) return failed("dns_failed");
        for (const auto& text : addresses) {
            const auto address = WebhookTargetValidator::parseAddress(text);
            // The connection might use any of the addresses, so one that is blocked or cannot be
            // parsed rejects the whole target, even when the others are acceptable.
            if (!address ||
                WebhookTargetValidator::isBlockedAddress(address->bytes, address->family)) {
                return failed("target_blocked");
            }
        }
    }
    // Read once, because the header and the signature must carry the same number. The signature
    // also covers the body, so changing the body after signing would make the two disagree.
    const std::int64_t timestamp = wholeSeconds(now());
    WebhookRequest request;
    request.url = target->url;
    request.body = body;
    request.headers = {
        {"Content-Type", kContentType},
        {"User-Agent", kUserAgent},
        {"X-Varn-Event", std::string(rawValue(event))},
        {"X-Varn-Delivery", deliveryID},
        {"X-Varn-Timestamp", std::to_string(timestamp)},
        {"X-Varn-Signature-256", WebhookSigner::signature(*secret, timestamp, body)},
    };
    // Only the sending is covered by this try. An exception from the secret store or the resolver
    // leaves the method: deliverDue's worker turns it into "network_error", and sendTestEvent
    // passes it on.
    try {
        const int status = transport_->send(request).statusCode;
        if (status >= 200 && status <= 299) return status;
        // An answer outside 2xx is a failure that keeps its status: 302 gives "redirect_blocked"
        // with 302, and 404 gives "http_404" with 404.
        if (status >= 300 && status <= 399) return failed("redirect_blocked", status);
        return failed("http_" + std::to_string(status), status);
    } catch (const WebhookTransportError& error) {
        switch (error.code()) {
            case WebhookTransportError::Code::timeout:
                return failed("timeout");
            case WebhookTransportError::Code::blockedTarget:
                // The same error text as for a blocked address found above, so the outbox does not
                // show at which stage the target was refused.
                return failed("target_blocked");
            case WebhookTransportError::Code::network:
                break;
        }
        return failed("network_error");
    } catch (...) {
        return failed("network_error");
    }
}

WebhookRunSummary WebhookDispatcher::deliverDue() {
    {
        std::lock_guard guard(busyLock_);
        // An overlapping call does not wait; it returns an empty summary at once. This lock's
        // scope ends before the guard below is made, because the guard locks the same mutex when
        // it ends.
        if (busy_) return {};
        busy_ = true;
    }
    BusyGuard reset(busyLock_, busy_);
    WebhookRunSummary summary;
    const WebhookConfig config = config_();
    const MCPAccessSettings access = access_();
    // Must outlive the work list, whose items point into it, and must not be changed while they
    // do.
    const std::vector<WebhookOutbox::Due> batch = outbox_->due(now(), kBatchLimit);

    struct Work {
        const WebhookOutbox::Due* due;
        WebhookEndpoint endpoint;
        WebhookEvent event;
        std::string body;
        WebhookDeliveryResult result;
    };
    std::vector<Work> work;
    for (const auto& due : batch) {
        const WebhookEndpoint* endpoint = nullptr;
        for (const auto& candidate : config.endpoints) {
            if (candidate.id == due.entry.endpointID) {
                endpoint = &candidate;
                break;
            }
        }
        const auto event = fromRawValue<WebhookEvent>(due.entry.event);
        // The event is tested for a value before it is dereferenced. A row is dropped when its
        // endpoint is gone, disabled or no longer subscribed, or when its event name is unknown.
        if (endpoint == nullptr || !endpoint->enabled || !event || !endpoint->subscribes(*event)) {
            // Counted only when the outbox confirms the cancellation.
            if (outbox_->cancel(due.entry.id, "endpoint_changed", now())) ++summary.cancelled;
            continue;
        }
        // Access may have been withdrawn after the row was queued, so dictation rows are checked
        // again just before sending.
        if (due.entry.resource == rawValue(WebhookPermit::Resource::dictation) &&
            !access.dictations) {
            if (outbox_->cancel(due.entry.id, "access_revoked", now())) ++summary.cancelled;
            continue;
        }
        // Until its delivery runs, an item counts as failed for no known reason.
        work.push_back(
            Work{&due, *endpoint, *event, bodyForEndpoint(due.body, *endpoint), failed("unknown")});
    }

    {
        // Every delivery at once, each on a queue of its own that catches everything it may
        // throw; the batch waits for all of them. When a queue cannot start its worker, the
        // delivery runs here instead, and the queue's copy finds it taken.
        std::vector<std::atomic<bool>> taken(work.size());
        // The exchange lets only the first caller for an index proceed. Each run writes to its own
        // item alone, so the results need no lock as long as the work list does not change size.
        auto run = [this, &work, &taken](std::size_t index) {
            if (taken[index].exchange(true)) return;
            Work& item = work[index];
            try {
                item.result = deliver(item.due->entry.id, item.endpoint, item.event, item.body);
            } catch (...) {
                item.result = failed("network_error");
            }
        };
        // Declared after the flags and the function that the lanes use by reference, so the lanes
        // are destroyed first, also when an exception leaves this block.
        std::vector<std::unique_ptr<SerialQueue>> lanes;
        lanes.reserve(work.size());
        for (std::size_t index = 0; index < work.size(); ++index) {
            auto lane = std::make_unique<SerialQueue>("varn.webhook", env_.scheduler());
            try {
                lane->async([&run, index] { run(index); });
                lanes.push_back(std::move(lane));
            } catch (const std::system_error&) {
                run(index);
            }
        }
        // A lane's end waits for the delivery on it.
        lanes.clear();
    }

    // All deliveries have ended here, so the outbox is updated from this one thread, in batch
    // order.
    for (const auto& item : work) {
        const auto& result = item.result;
        if (result) {
            // The receiver has it, whatever the outbox says now.
            if (!outbox_->markDelivered(item.due->entry.id, *result, now()))
                log::line(unrecordedDelivery(item.due->entry.id, *result,
                                             outbox_->entry(item.due->entry.id)));
            ++summary.delivered;
            continue;
        }
        const WebhookDeliveryFailure& failure = result.error();
        const auto status = outbox_->markFailure(
            item.due->entry.id,
            failure.httpCode ? std::optional<std::int64_t>(*failure.httpCode) : std::nullopt,
            failure.error, now());
        // The outbox decides whether a failed row is given up; any status other than dead is
        // counted as retrying.
        if (status == WebhookOutbox::Status::dead) {
            ++summary.dead;
        } else {
            ++summary.retrying;
        }
    }
    return summary;
}

// Looks in the full list, so a disabled endpoint can be tested too; deliver still requires a valid
// target and secret. The result goes to the caller only, and a failed test is not retried.
WebhookDeliveryResult WebhookDispatcher::sendTestEvent(const std::string& endpointID) {
    const WebhookConfig config = config_();
    const WebhookEndpoint* endpoint = nullptr;
    for (const auto& candidate : config.endpoints) {
        if (candidate.id == endpointID) {
            endpoint = &candidate;
            break;
        }
    }
    if (endpoint == nullptr) return failed("endpoint_unknown");
    WebhookEnvelope envelope;
    envelope.eventID = newID();
    envelope.event = WebhookEvent::test;
    envelope.occurredAt = iso8601::format(now());
    envelope.sourceDevice = config.sourceDevice;
    envelope.resourceID = endpoint->id;
    // Ids only, whatever mode the endpoint has, since a test has no inline fields to show.
    envelope.payloadMode = WebhookPayloadMode::idOnly;
    envelope.data = {{"resource", WebhookJSON::string("test")}};
    std::string body;
    try {
        body = envelope.body();
    } catch (const std::exception&) {
        return failed("encode_failed");
    }
    return deliver(newID(), *endpoint, WebhookEvent::test, body);
}

}  // namespace varn
