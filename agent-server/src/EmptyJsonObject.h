// One empty JSON object to hand out by reference where a request leaves out an object (no
// params, no arguments, no schema entry), so a lookup needs no copy and no null check.
#pragma once

#include "varn/platform/Json.h"

namespace varn::emptyjson {

inline const Json& object() {
    static const Json empty = Json::object();
    return empty;
}

}  // namespace varn::emptyjson
