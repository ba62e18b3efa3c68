// A participant of a meeting (also the owner who recorded it). A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "varn/platform/Json.h"

namespace varn {

struct Attendee {
    std::string name;
    std::optional<std::string> email;

    explicit Attendee(std::string name, std::optional<std::string> email = std::nullopt)
        : name(std::move(name)), email(std::move(email)) {}

    // "email" only when set.
    Json toJson() const;
    // Throws MeetingJSONCoder::DecodingError.
    static Attendee fromJson(const Json& value);

    bool operator==(const Attendee& other) const;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::Attendee> {
    std::size_t operator()(const varn::Attendee& value) const { return value.hashValue(); }
};
