/*
 * Names an application and tells whether two are the same, by sandbox id, process id with binary,
 * or known call app identities.
 */
#include "varn/platform/StreamApplication.h"

#include "varn/platform/CallAppIdentities.h"

namespace varn {

std::string StreamApplication::bundleID() const {
    if (auto known = CallAppIdentities::bundleID(*this)) return std::move(*known);
    return sandboxID.empty() ? binary : sandboxID;
}

bool StreamApplication::isSameApplication(const StreamApplication& other) const {
    if (!sandboxID.empty() || !other.sandboxID.empty()) return sandboxID == other.sandboxID;
    // A pid of 0 matches nothing, so such a pair goes on to the lookup.
    if (pid && pid == other.pid && binary == other.binary) return true;
    const auto app = CallAppIdentities::bundleID(*this);
    return app && app == CallAppIdentities::bundleID(other);
}

}  // namespace varn
