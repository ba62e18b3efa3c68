// A number span of a text tied to the evidence entry whose quote holds the same quantity. A
// plain value; any thread. It has no JSON form.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "varn/meetings/Evidence.h"

namespace varn {

struct NumberLink {
    std::size_t location = 0;  // of the span, UTF-16 code units
    std::size_t length = 0;    // UTF-16 code units
    std::string text;          // the span's text
    Evidence evidence;

    bool operator==(const NumberLink&) const = default;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::NumberLink> {
    std::size_t operator()(const varn::NumberLink& value) const { return value.hashValue(); }
};
