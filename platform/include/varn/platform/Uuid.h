// Random (version 4) UUIDs in the canonical upper-case form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varn::uuid {

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
std::string v4();
// True for the 8-4-4-4-12 hexadecimal form (either case).
bool isValid(std::string_view text);
// The canonical upper-case form of a valid UUID text.
std::optional<std::string> normalised(std::string_view text);

}  // namespace varn::uuid
