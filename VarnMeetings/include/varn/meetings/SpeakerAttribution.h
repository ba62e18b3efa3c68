// Who spoke a transcript segment and how sure that is. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

struct SpeakerAttribution {
    enum class Status { ownerAssumed, candidate, confirmed, unknown };

    std::string speakerId;
    std::string label;
    Status status = Status::unknown;
    std::string evidence;

    SpeakerAttribution(std::string speakerId, std::string label, Status status,
                       std::string evidence)
        : speakerId(std::move(speakerId)),
          label(std::move(label)),
          status(status),
          evidence(std::move(evidence)) {}

    // Everything but a confirmed attribution wants the user's review.
    bool needsReview() const { return status != Status::confirmed; }

    Json toJson() const;
    // Every key required; throws MeetingJSONCoder::DecodingError.
    static SpeakerAttribution fromJson(const Json& value);

    bool operator==(const SpeakerAttribution& other) const;
    std::size_t hashValue() const;
};

template <>
struct EnumTraits<SpeakerAttribution::Status> {
    static constexpr std::string_view name = "Status";
    static constexpr std::array cases{
        EnumCase{SpeakerAttribution::Status::ownerAssumed, "ownerAssumed"},
        EnumCase{SpeakerAttribution::Status::candidate, "candidate"},
        EnumCase{SpeakerAttribution::Status::confirmed, "confirmed"},
        EnumCase{SpeakerAttribution::Status::unknown, "unknown"},
    };
};

}  // namespace varn

template <>
struct std::hash<varn::SpeakerAttribution> {
    std::size_t operator()(const varn::SpeakerAttribution& value) const {
        return value.hashValue();
    }
};
