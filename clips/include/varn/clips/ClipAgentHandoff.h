// A clip moment prepared for an agent composer: the moment with its marker and quote, its
// playback address and the still frame as PNG, and the lines to paste into a prompt.
// A plain value; `make` blocks while the frame is read and shares nothing between calls.
#pragma once

#include <optional>
#include <string>

#include "varn/clips/ClipMoment.h"
#include "varn/clips/ClipPackage.h"
#include "varn/platform/Bytes.h"

namespace varn {

struct ClipAgentHandoff {
    std::string clipID;
    std::string title;
    ClipMoment moment;
    std::string reference;
    Bytes png;

    bool operator==(const ClipAgentHandoff&) const = default;

    // The moment at `time` (the key moment when absent) with its frame as recorded, for the
    // agent composer. Throws ClipFrameGrab::GrabError.
    static ClipAgentHandoff make(const ClipPackage& package, std::optional<double> time,
                                 int maxWidth);

    // Up to three lines: where in which clip (with the marker), what was said, the address.
    std::string text() const;
};

}  // namespace varn
