// What the capture tracks say when the sound server refuses them: the one place where the
// host's AudioError becomes the tracks' CaptureError texts (and, for the microphone, the
// platform's own error). Stateless; any thread.
#pragma once

#include <cstdint>

#include "varn/capture/CaptureError.h"
#include "varn/platform/AudioHost.h"

namespace varn::trackfailure {

// The status in the texts: the server's error number, negated as OSStatus errors are.
std::int32_t statusOf(const AudioError& error);

// The system track's recording failed: osStatus with the label of what could not be done —
// "Process Tap anlegen (Freigabe „Systemaudio aufnehmen“?)" without a server or without one of
// the processes playing, "Standard-Ausgabe lesen" without an output, "Tap starten" when the
// server refused or did not answer.
CaptureError ofSystemAudio(const AudioError& error);

// The microphone's recording failed: without a server or an input, unsupportedFormat "kein
// Eingangsgerät"; otherwise the platform's AudioHost::Failure.
[[noreturn]] void throwForMicrophone(const AudioError& error);

}  // namespace varn::trackfailure
