// The writing mode for a dictation's target: by the application's bundle identifier, and for
// browsers by the web domain of the open page; and whether the target is a terminal.
// The tables are built once on first use and read-only afterwards; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "varn/dictation/Mode.h"

namespace varn {

struct ModeTable {
    // Lower-cased bundle identifier -> mode (27 keys).
    static const std::unordered_map<std::string, Mode>& table();
    // Bundle identifiers of terminal applications (7, lower case).
    static const std::unordered_set<std::string>& terminals();

    // The first web host list (mail, chat, code, notes) with an entry that the lower-cased
    // domain ends with decides; otherwise, or without a domain, the bundle identifier does.
    static Mode mode(std::optional<std::string_view> bundleID,
                     std::optional<std::string_view> domain);
    // The table's mode; "t3code" or "t3-code" in an unlisted identifier gives code; otherwise,
    // and without an identifier, default.
    static Mode mode(std::optional<std::string_view> bundleID);
    // An absent identifier counts as the empty one.
    static bool isTerminal(std::optional<std::string_view> bundleID);
};

}  // namespace varn
