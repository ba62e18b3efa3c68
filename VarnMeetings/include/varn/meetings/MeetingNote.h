// A note the user typed during a meeting, with the offsets (seconds from the meeting start)
// of its typing and last edit. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "varn/platform/Json.h"

namespace varn {

struct MeetingNote {
    std::string id;
    std::string text;
    double typedAtOffset = 0;
    std::optional<double> editedAtOffset;

    MeetingNote(std::string id, std::string text, double typedAtOffset,
                std::optional<double> editedAtOffset = std::nullopt)
        : id(std::move(id)),
          text(std::move(text)),
          typedAtOffset(typedAtOffset),
          editedAtOffset(editedAtOffset) {}

    // "editedAtOffset" only when set.
    Json toJson() const;
    // Throws MeetingJSONCoder::DecodingError.
    static MeetingNote fromJson(const Json& value);

    bool operator==(const MeetingNote& other) const;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::MeetingNote> {
    std::size_t operator()(const varn::MeetingNote& value) const { return value.hashValue(); }
};
