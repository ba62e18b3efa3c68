// Why a recording ended before the user stopped it, with the short reason kept in the clip
// manifest and the longer notice the application shows. Screen capture belongs to the host
// application; this type only reads the stream errors it hands over. A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

class ClipInterruption {
public:
    enum class Kind { sourceGone, stoppedBySystem, cameraGone, other };

    // A platform error as the host's capture layer reports it.
    struct StreamError {
        std::string domain;
        std::int64_t code = 0;
        std::string description;
    };

    static constexpr std::string_view cameraDroppedNotice =
        "Kamera getrennt. Aufnahme läuft ohne Kamera weiter.";
    static constexpr std::string_view streamErrorDomain =
        "com.apple.ScreenCaptureKit.SCStreamErrorDomain";

    static ClipInterruption sourceGone() { return ClipInterruption(Kind::sourceGone, {}); }
    static ClipInterruption stoppedBySystem() {
        return ClipInterruption(Kind::stoppedBySystem, {});
    }
    static ClipInterruption cameraGone() { return ClipInterruption(Kind::cameraGone, {}); }
    static ClipInterruption other(std::string text) {
        return ClipInterruption(Kind::other, std::move(text));
    }

    // The stream error's code in the capture domain names the case; anything else is
    // `other` with the error's description. Never fails.
    static ClipInterruption from(const StreamError& streamError);

    Kind kind() const { return kind_; }
    // The text of `other`; empty for the other cases.
    const std::string& text() const { return text_; }

    std::string reason() const;
    std::string notice() const;

    friend bool operator==(const ClipInterruption&, const ClipInterruption&) = default;

private:
    ClipInterruption(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace varn
