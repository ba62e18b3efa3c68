/*
 * Makes random identifiers in the URL-safe Base64 alphabet and checks texts against that alphabet
 * and an inclusive length range.
 */
#include "varn/clips/ClipRemoteID.h"

#include "varn/platform/Base64.h"
#include "varn/platform/Crypto.h"

namespace varn {

bool ClipRemoteID::isValid(std::string_view text) {
    if (text.size() < kMinLength || text.size() > kMaxLength) return false;
    // Plain character ranges rather than isalnum, so the answer depends on no locale and bytes
    // above 127 are refused.
    for (const char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string ClipRemoteID::make() {
    std::string id = base64::encode(crypto::randomBytes(kRandomBytes));
    // URL-safe alphabet without padding (RFC 4648, section 5).
    std::erase(id, '=');
    for (char& c : id) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return id;
}

}  // namespace varn
