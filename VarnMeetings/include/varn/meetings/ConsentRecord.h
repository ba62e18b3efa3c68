// The consent a meeting was recorded under: mode, when and through which channel it was given,
// and the notice the other party saw. A plain value, carried in Meeting::consent; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "varn/meetings/MeetingJSONCoder.h"
#include "varn/meetings/RecordingMode.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

struct ConsentRecord {
    enum class Channel { verbal, chat, invitation, none };

    RecordingMode mode = RecordingMode::memoryOnlyTranscript;
    std::optional<Timestamp> givenAt;
    Channel by = Channel::none;
    std::optional<std::string> noticeText;

    ConsentRecord(RecordingMode mode, std::optional<Timestamp> givenAt, Channel by,
                  std::optional<std::string> noticeText)
        : mode(mode), givenAt(givenAt), by(by), noticeText(std::move(noticeText)) {}

    // Transcript only, no consent time, channel none, no notice.
    static ConsentRecord memoryOnly() {
        return {RecordingMode::memoryOnlyTranscript, std::nullopt, Channel::none, std::nullopt};
    }

    // Enough to record: a transcript-only record always; any other mode needs a consent time
    // and a channel other than none. The notice plays no part.
    bool isValid() const;

    // Optional keys are left out when absent; "givenAt" in the coder's date form.
    Json toJson(const MeetingJSONCoder& coder = MeetingJSONCoder::iso8601()) const;
    // Throws MeetingJSONCoder::DecodingError.
    static ConsentRecord fromJson(const Json& value,
                                  const MeetingJSONCoder& coder = MeetingJSONCoder::iso8601());

    // All four fields equal; the notice as composed text.
    bool operator==(const ConsentRecord& other) const;
    std::size_t hashValue() const;
};

template <>
struct EnumTraits<ConsentRecord::Channel> {
    static constexpr std::string_view name = "Channel";
    static constexpr std::array cases{
        EnumCase{ConsentRecord::Channel::verbal, "verbal"},
        EnumCase{ConsentRecord::Channel::chat, "chat"},
        EnumCase{ConsentRecord::Channel::invitation, "invitation"},
        EnumCase{ConsentRecord::Channel::none, "none"},
    };
};

}  // namespace varn

template <>
struct std::hash<varn::ConsentRecord> {
    std::size_t operator()(const varn::ConsentRecord& value) const { return value.hashValue(); }
};
