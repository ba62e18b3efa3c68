#include "varn/capture/CallWindowCandidate.h"

#include "varn/capture/CallDetectionPolicy.h"

namespace varn {

// Tells whether a window belongs to a call app, and labels it by app name, with the title if there
// is one.
bool CallWindowCandidate::isCallApp() const {
    return CallDetectionPolicy::callAppID(bundleID).has_value();
}

std::string CallWindowCandidate::label() const {
    return title.empty() ? appName : appName + ": " + title;
}

}  // namespace varn
