// Permission to announce one event: the only way an event enters the webhook subsystem. The
// factories apply the privacy rules (dictation access and withholding, the meeting's and the
// clip's profile, the clip's state) and decide which fields an "inline" endpoint may receive;
// no permit means nothing may be sent. The inline fields are readable only by the dispatcher.
// A plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/core/DictationHistory.h"
#include "varn/core/MCPAccessSettings.h"
#include "varn/meetings/Meeting.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Time.h"
#include "varn/webhooks/WebhookEvent.h"
#include "varn/webhooks/WebhookJSON.h"

namespace varn {

class WebhookDispatcher;

class WebhookPermit {
public:
    enum class Resource { dictation, meeting, clip };

    // A dictation while agents may read the history, not withheld, with a non-empty text
    // (the correction, else the text, else the raw text, trimmed).
    static std::optional<WebhookPermit> dictation(const DictationHistory::Row& row,
                                                  const MCPAccessSettings& access);
    // A meeting of a profile that may leave the machine; "meeting.started",
    // "meeting.completed" (with an end) or "transcript.ready" (with segments). `at` is the
    // time of a transcript of a meeting that has no end.
    static std::optional<WebhookPermit> meeting(const Meeting& meeting, WebhookEvent event,
                                                Timestamp at);
    // A clip that is no longer recording, of a profile that may reach the network;
    // "clip.created" (with a finite duration) or "transcript.ready" (with segments wholly
    // inside the trim, timed from its start). `at` is the time of the transcript.
    static std::optional<WebhookPermit> clip(const ClipManifest& manifest, WebhookEvent event,
                                             const std::vector<ClipTranscriptSegment>& transcript,
                                             Timestamp at);

    WebhookEvent event() const { return event_; }
    Resource resource() const { return resource_; }
    const std::string& resourceID() const { return resourceID_; }
    Timestamp occurredAt() const { return occurredAt_; }

    bool operator==(const WebhookPermit&) const = default;

    // Seconds as whole milliseconds, halves away from zero; a value past the 64-bit range is
    // held at its end (NaN gives 0), as in the agent's quote payload.
    static std::int64_t milliseconds(double seconds);

private:
    friend class WebhookDispatcher;
    WebhookPermit(WebhookEvent event, Resource resource, std::string resourceID,
                  Timestamp occurredAt, WebhookJSON::Object inlineFields)
        : event_(event),
          resource_(resource),
          resourceID_(std::move(resourceID)),
          occurredAt_(occurredAt),
          inline_(std::move(inlineFields)) {}
    const WebhookJSON::Object& inlineFields() const { return inline_; }

    WebhookEvent event_;
    Resource resource_;
    std::string resourceID_;
    Timestamp occurredAt_;
    WebhookJSON::Object inline_;
};

template <>
struct EnumTraits<WebhookPermit::Resource> {
    static constexpr std::string_view name = "Resource";
    static constexpr std::array cases{EnumCase{WebhookPermit::Resource::dictation, "dictation"},
                                      EnumCase{WebhookPermit::Resource::meeting, "meeting"},
                                      EnumCase{WebhookPermit::Resource::clip, "clip"}};
};

}  // namespace varn
