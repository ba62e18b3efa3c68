#include "varn/core/MeetingID.h"

namespace varn {

bool MeetingID::isSafe(std::string_view id) {
    // Every allowed character is one ASCII byte and a cluster of its own, so a byte walk
    // decides it: any other byte (a non-ASCII scalar, a combining mark) makes it unsafe.
    if (id.empty() || id.size() > kMaxLength) return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace varn
