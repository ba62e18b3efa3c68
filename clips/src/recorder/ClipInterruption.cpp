/*
 * Sorts the error that ended a stream into an interruption kind and gives each kind two German
 * texts: reason, which a recording session stores in the partial clip's state, and notice, which
 * says that the clip up to that point was kept.
 */
#include "varn/recorder/ClipInterruption.h"

#include <array>
#include <ranges>

namespace varn {

namespace {

constexpr std::array<std::int64_t, 2> kStoppedBySystemCodes{-3821, -3817};
constexpr std::array<std::int64_t, 6> kSourceGoneCodes{-3816, -3815, -3814, -3813, -3805, -3804};

}  // namespace

// Codes count only within the stream error domain; the same number from another domain becomes
// other and keeps its description.
ClipInterruption ClipInterruption::from(const StreamError& streamError) {
    if (streamError.domain == streamErrorDomain) {
        if (std::ranges::find(kStoppedBySystemCodes, streamError.code) !=
            kStoppedBySystemCodes.end())
            return stoppedBySystem();
        if (std::ranges::find(kSourceGoneCodes, streamError.code) != kSourceGoneCodes.end())
            return sourceGone();
    }
    return other(streamError.description);
}

std::string ClipInterruption::reason() const {
    switch (kind_) {
        case Kind::sourceGone:
            return "Fenster geschlossen oder Bildschirm getrennt";
        case Kind::stoppedBySystem:
            return "Aufnahme von macOS beendet";
        case Kind::cameraGone:
            return "Kamera getrennt";
        case Kind::other:
            // The description is shown here alone; notice leaves it out. Without one, the colon is
            // left off too.
            return text_.empty() ? "Aufnahme unterbrochen" : "Aufnahme unterbrochen: " + text_;
    }
    return {};
}

std::string ClipInterruption::notice() const {
    switch (kind_) {
        case Kind::sourceGone:
            return "Aufnahmequelle ist weg. Clip bis hierhin im Verlauf gesichert.";
        case Kind::stoppedBySystem:
            return "macOS hat die Aufnahme beendet. Clip bis hierhin im Verlauf gesichert.";
        case Kind::cameraGone:
            return "Kamera getrennt. Clip bis hierhin im Verlauf gesichert.";
        case Kind::other:
            return "Aufnahme unterbrochen. Clip bis hierhin im Verlauf gesichert.";
    }
    return {};
}

}  // namespace varn
