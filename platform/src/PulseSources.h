// Which of the sound server's devices a recording reads: lookups in the device lists, and the
// input a microphone records (the default source, or with voice processing the echo canceller
// working on it). Stateless; callable from any thread but libpulse's.
#pragma once

#include <string>
#include <vector>

#include "PulseConnection.h"
#include "varn/platform/AudioHost.h"

namespace varn::pulsesources {

// The device of that name or index in `devices`; null when there is none.
const PulseConnection::Device* named(const std::vector<PulseConnection::Device>& devices,
                                     const std::string& name);
const PulseConnection::Device* indexed(const std::vector<PulseConnection::Device>& devices,
                                       std::uint32_t index);

// The source an input recording reads.
struct Input {
    std::string name;
    AudioHost::Format format;
    AudioHost::Device device;
};
// The default source unless it is a monitor (noDevice then); with voice processing the echo
// canceller working on it, else one that is the default itself, else any (unsupported without
// one).
Expected<Input, AudioError> input(PulseConnection& connection,
                                  AudioHost::VoiceProcessing voiceProcessing);

}  // namespace varn::pulsesources
