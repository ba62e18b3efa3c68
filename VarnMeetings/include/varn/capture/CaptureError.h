// The failure of the two capture tracks, with the German text the app shows:
// "<label> fehlgeschlagen (OSStatus <n>)", "Format nicht unterstützt: <text>",
// "Aufnahme läuft schon". The labels and format texts are the tracks'. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "varn/platform/Error.h"

namespace varn {

class CaptureError : public Error {
public:
    enum class Kind { osStatus, unsupportedFormat, alreadyRunning };

    static CaptureError osStatus(std::string label, std::int32_t status);
    static CaptureError unsupportedFormat(std::string text);
    static CaptureError alreadyRunning();

    Kind kind() const { return kind_; }
    // The operation label of osStatus, the format text of unsupportedFormat, else empty.
    const std::string& text() const { return text_; }
    // The status of osStatus, else 0.
    std::int32_t status() const { return status_; }
    // The user text (also what()).
    std::string description() const { return what(); }

    bool operator==(const CaptureError& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && status_ == other.status_;
    }

private:
    CaptureError(Kind kind, std::string text, std::int32_t status);
    Kind kind_;
    std::string text_;
    std::int32_t status_;
};

}  // namespace varn
