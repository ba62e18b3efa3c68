/*
 * Builds the exception for a capture failure together with its German message. The factory
 * functions settle what each kind carries: a status only for osStatus, and no text for
 * alreadyRunning.
 */
#include "varn/capture/CaptureError.h"

namespace varn {

namespace {

std::string describeCaptureFailure(CaptureError::Kind kind, const std::string& text,
                                   std::int32_t status) {
    switch (kind) {
        case CaptureError::Kind::osStatus:
            return text + " fehlgeschlagen (OSStatus " + std::to_string(status) + ")";
        case CaptureError::Kind::unsupportedFormat:
            return "Format nicht unterstützt: " + text;
        // Leaves for the return below, so every path yields a message. Without a default label,
        // compilers can warn when a new kind is not handled.
        case CaptureError::Kind::alreadyRunning:
            break;
    }
    return "Aufnahme läuft schon";
}

}  // namespace

// The base class is initialised before the members, so the message is made before `text_` moves
// the text away.
CaptureError::CaptureError(Kind kind, std::string text, std::int32_t status)
    : Error(describeCaptureFailure(kind, text, status)),
      kind_(kind),
      text_(std::move(text)),
      status_(status) {}

CaptureError CaptureError::osStatus(std::string label, std::int32_t status) {
    return CaptureError(Kind::osStatus, std::move(label), status);
}

CaptureError CaptureError::unsupportedFormat(std::string text) {
    return CaptureError(Kind::unsupportedFormat, std::move(text), 0);
}

CaptureError CaptureError::alreadyRunning() {
    return CaptureError(Kind::alreadyRunning, {}, 0);
}

}  // namespace varn
