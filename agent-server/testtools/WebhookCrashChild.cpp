// A small program for the outbox crash test: it emits meeting events to one receiver and
// delivers them in small runs, as the app does, until the test kills it.
// Usage: webhook-crash-child <outbox file> <receiver URL> <CA file> <event count>
#include <cstdlib>
#include <iostream>
#include <string>

#include "varn/webhooks/URLSessionWebhookTransport.h"
#include "varn/webhooks/WebhookDispatcher.h"

// Exit codes: 2 for wrong arguments, 1 when an event could not be queued for exactly one endpoint,
// 0 once nothing is pending.
int main(int argc, char** argv) {
    using namespace varn;
    if (argc != 5) {
        std::cerr << "usage: webhook-crash-child <outbox> <url> <ca> <count>\n";
        return 2;
    }
    const int count = std::atoi(argv[4]);
    auto outbox = std::make_shared<WebhookOutbox>(argv[1]);
    // The key "ref" must equal the endpoint's secretRef below, which is how the endpoint names its
    // secret.
    auto secrets = std::make_shared<InMemoryWebhookSecretStore>(
        std::map<std::string, SecretBytes>{{"ref", SecretBytes(toBytes("crash-test-secret-16+"))}});
    auto transport =
        std::make_shared<URLSessionWebhookTransport>(URLSessionWebhookTransport::Options{
            .caFile = argv[3], .timeout = 10, .resolveOverride = {}});
    // The dispatcher's callback holds a reference to this object, so it is declared first and
    // destroyed after the dispatcher.
    const WebhookConfig config("child", {WebhookEndpoint{.id = "e",
                                                         .url = argv[2],
                                                         .events = {WebhookEvent::meetingCompleted},
                                                         .payloadMode = WebhookPayloadMode::inline_,
                                                         .enabled = true,
                                                         .secretRef = "ref"}});
    WebhookDispatcher dispatcher(
        outbox, secrets, transport, [&config] { return config; },
        [] { return MCPAccessSettings{}; }, systemWebhookResolve);
    for (int i = 0; i < count; ++i) {
        // Id and times follow from the index, so each start with the same count yields the same
        // meetings: i = 3 gives "m-3", from 1700000003 to 1700000603.
        const Meeting meeting{.id = "m-" + std::to_string(i),
                              .title = "Crash",
                              .startedAt = 1'700'000'000.0 + i,
                              .endedAt = 1'700'000'600.0 + i,
                              .profile = MeetingPrivacyProfile::privat,
                              .consent = ConsentRecord::memoryOnly(),
                              .owner = Attendee("Ich")};
        const auto permit = WebhookPermit::meeting(meeting, WebhookEvent::meetingCompleted, 0);
        // One endpoint is configured and subscribes to this event, so 1 is the expected number of
        // queued deliveries.
        if (!permit || dispatcher.emit(*permit) != 1) return 1;
        // Runs after every fifth event, at i = 4, 9 and so on, so that emitting and delivering
        // alternate.
        if (i % 5 == 4) (void)dispatcher.deliverDue();
    }
    // Picks up what the runs above left: with 12 events, those at i = 10 and 11 had no run after
    // them.
    while (outbox->count(WebhookOutbox::Status::pending) > 0)
        (void)dispatcher.deliverDue();
    return 0;
}
