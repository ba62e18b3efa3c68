// What the "data" of a delivery carries: only identifiers, or the event's content inline.
#pragma once

#include <array>

#include "varn/platform/Enum.h"

namespace varn {

// `inline_`: the raw value "inline" is a C++ keyword.
enum class WebhookPayloadMode { idOnly, inline_ };

template <>
struct EnumTraits<WebhookPayloadMode> {
    static constexpr std::string_view name = "WebhookPayloadMode";
    static constexpr std::array cases{EnumCase{WebhookPayloadMode::idOnly, "id_only"},
                                      EnumCase{WebhookPayloadMode::inline_, "inline"}};
};

}  // namespace varn
