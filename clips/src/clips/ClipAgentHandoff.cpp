/*
 * Turns one instant of a clip into a PNG, a reference and a short German text for the agent
 * composer. The policy is checked before any work and again once the PNG exists, and text() later
 * words the stored moment.
 */
#include "varn/clips/ClipAgentHandoff.h"

#include "ClipFrameGrabDecode.h"
#include "varn/platform/Text.h"

namespace varn {

ClipAgentHandoff ClipAgentHandoff::make(const ClipPackage& package, std::optional<double> time,
                                        int maxWidth) {
    constexpr auto destination = ClipSharePolicy::Destination::agentComposer;
    ClipFrameGrab::checkPolicy(package, destination);
    const double t = time ? *time : ClipMoment::keyMoment(package.manifest);
    // From here on moment.time is used, not t, so the picture, the reference and the text name the
    // same instant.
    ClipMoment moment = ClipMoment::at(package, t);
    const Image image = ClipFrameGrab::image(package, moment.time, ClipStudioStyle::original,
                                             maxWidth, destination);
    auto png = ClipFrameGrab::pngData(image);
    if (!png) throw ClipFrameGrab::GrabError::noFrame();
    // Encoding runs after image() made its own last check; a denial that arises meanwhile throws
    // here, before the PNG is returned.
    ClipFrameGrab::checkPolicy(package, destination);
    std::string reference = ClipMoment::reference(package.manifest.id, moment.time);
    return {package.manifest.id, package.manifest.displayTitle(), std::move(moment),
            std::move(reference), std::move(*png)};
}

std::string ClipAgentHandoff::text() const {
    std::string out = "Clip „" + title + "“, Stelle " + ClipManifest::durationText(moment.time);
    if (moment.markerNumber) out += " (Markierung " + std::to_string(*moment.markerNumber) + ")";
    if (moment.quote) {
        const std::string_view quote = text::trimWhitespace(*moment.quote);
        if (!quote.empty()) out += "\nGesagt: „" + std::string(quote) + "“";
    }
    out += "\nIn Varn: " + reference;
    return out;
}

}  // namespace varn
