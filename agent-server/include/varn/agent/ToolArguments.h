// The arguments of one tool call after validation: every argument a tool's input schema lists,
// each in the kind its handler relies on, absent when the agent left it out (schema defaults are
// not filled in; each handler applies its own). MCPValidation::validate() makes it.
// A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/agent/DateBound.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Enum.h"

namespace varn {

struct ToolArguments {
    // The picture encodings of the frame tool; also the order of its schema's enum list.
    enum class ImageFormat { jpeg, png };

    // Texts as the agent sent them (not trimmed, never empty after trimming); ids taken from a
    // playback address are its decoded path pieces, a clip id the upper-case canonical UUID.
    std::optional<std::string> id{};
    std::optional<std::string> meetingID{};
    std::optional<std::string> segmentID{};
    std::optional<std::string> clipID{};
    std::optional<std::string> query{};

    std::optional<bool> includeTranscript{};
    // Whole numbers with no range check: the tools clamp them.
    std::optional<std::int64_t> limit{};
    std::optional<std::int64_t> maxWidth{};
    // Finite and not negative.
    std::optional<double> timestampS{};
    std::optional<DateBound> since{};
    std::optional<DateBound> until{};

    std::optional<MeetingPrivacyProfile> profile{};
    std::optional<ImageFormat> format{};
    std::optional<ClipStudioStyle> style{};
    // Normalised field names, each one of the tool's field list, in the order given.
    std::optional<std::vector<std::string>> fields{};

    bool operator==(const ToolArguments&) const = default;
};

template <>
struct EnumTraits<ToolArguments::ImageFormat> {
    static constexpr std::string_view name = "ImageFormat";
    static constexpr std::array cases{
        EnumCase{ToolArguments::ImageFormat::jpeg, "jpeg"},
        EnumCase{ToolArguments::ImageFormat::png, "png"},
    };
};

}  // namespace varn
