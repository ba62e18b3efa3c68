// The events webhooks announce, stored and sent as their raw values. The test event exists
// only for the connection test; no endpoint can subscribe to it.
#pragma once

#include <array>

#include "varn/platform/Enum.h"

namespace varn {

enum class WebhookEvent {
    dictationCreated,
    meetingStarted,
    meetingCompleted,
    transcriptReady,
    clipCreated,
    test,
};

template <>
struct EnumTraits<WebhookEvent> {
    static constexpr std::string_view name = "WebhookEvent";
    static constexpr std::array cases{
        EnumCase{WebhookEvent::dictationCreated, "dictation.created"},
        EnumCase{WebhookEvent::meetingStarted, "meeting.started"},
        EnumCase{WebhookEvent::meetingCompleted, "meeting.completed"},
        EnumCase{WebhookEvent::transcriptReady, "transcript.ready"},
        EnumCase{WebhookEvent::clipCreated, "clip.created"},
        EnumCase{WebhookEvent::test, "webhook.test"},
    };
};

// The events an endpoint can subscribe to, in declaration order (all but the test event).
inline constexpr std::array<WebhookEvent, 5> kSubscribableWebhookEvents{
    WebhookEvent::dictationCreated, WebhookEvent::meetingStarted, WebhookEvent::meetingCompleted,
    WebhookEvent::transcriptReady, WebhookEvent::clipCreated};

}  // namespace varn
