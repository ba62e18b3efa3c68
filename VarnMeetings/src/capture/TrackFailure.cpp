/*
 * Turns an AudioError into an exception or error value for the two kinds of track: the system
 * track gets a label chosen by error code plus a status, the microphone one of two thrown
 * failures.
 */
#include "TrackFailure.h"

namespace varn::trackfailure {

namespace {

constexpr const char* kCreateTap = "Process Tap anlegen (Freigabe „Systemaudio aufnehmen“?)";
constexpr const char* kReadOutput = "Standard-Ausgabe lesen";
constexpr const char* kStartTap = "Tap starten";
constexpr const char* kNoInput = "kein Eingangsgerät";

}  // namespace

std::int32_t statusOf(const AudioError& error) {
    // A server error of 5 becomes -5.
    return -error.serverError;
}

CaptureError ofSystemAudio(const AudioError& error) {
    // Starting from this label covers the codes that only break below. The switch has no default
    // branch, so compilers that check enum coverage can point out a newly added code.
    const char* label = kStartTap;
    switch (error.code) {
        case AudioError::Code::noServer:
        case AudioError::Code::noProcess:
            label = kCreateTap;
            break;
        case AudioError::Code::noDevice:
            label = kReadOutput;
            break;
        case AudioError::Code::unsupported:
        case AudioError::Code::refused:
        case AudioError::Code::timedOut:
            break;
    }
    return CaptureError::osStatus(label, statusOf(error));
}

void throwForMicrophone(const AudioError& error) {
    if (error.code == AudioError::Code::noServer || error.code == AudioError::Code::noDevice)
        throw CaptureError::unsupportedFormat(kNoInput);
    throw AudioHost::Failure(error);
}

}  // namespace varn::trackfailure
