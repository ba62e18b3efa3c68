/*
 * Builds the error for a failed start, with the status in its text.
 */
#include "varn/platform/InputEngine.h"

#include <string>

namespace varn {

InputEngine::StartError::StartError(std::int32_t status)
    : Error("Audio-Engine starten fehlgeschlagen (Fehler " + std::to_string(status) + ")"),
      status_(status) {}

}  // namespace varn
