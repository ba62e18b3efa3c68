#include "PulseSources.h"

#include <algorithm>
#include <string_view>

namespace varn::pulsesources {

namespace {

// PulseAudio names the module that made a source as its driver.
constexpr const char* kEchoCancelDriver = "module-echo-cancel.c";
// PipeWire's echo canceller (its own module, or the pulse server's module-echo-cancel, which
// loads it) groups its nodes as "echo-cancel-<pid>-<id>", its source an "Audio/Source".
constexpr std::string_view kEchoCancelGroup = "echo-cancel-";
constexpr const char* kSourceClass = "Audio/Source";

bool isInput(const PulseConnection::Device& device) {
    return !device.monitorOf && device.rate > 0 && device.channels > 0;
}

bool isEchoCanceller(const PulseConnection::Device& device) {
    return isInput(device) &&
           (device.driver == kEchoCancelDriver ||
            (device.mediaClass == kSourceClass && device.group.starts_with(kEchoCancelGroup)));
}

// The source a canceller cancels the echo of: the one PulseAudio names, or on PipeWire the
// source its capture stream (of the same group) records.
std::string masterOf(const PulseConnection::Device& canceller,
                     const std::vector<PulseConnection::Device>& sources,
                     const std::vector<PulseConnection::StreamInfo>& outputs) {
    if (!canceller.masterDevice.empty() || canceller.group.empty()) return canceller.masterDevice;
    for (const auto& output : outputs) {
        if (output.group != canceller.group) continue;
        if (const auto* source = indexed(sources, output.device)) return source->name;
    }
    return {};
}

}  // namespace

const PulseConnection::Device* named(const std::vector<PulseConnection::Device>& devices,
                                     const std::string& name) {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&name](const auto& device) { return device.name == name; });
    return found != devices.end() ? &*found : nullptr;
}

const PulseConnection::Device* indexed(const std::vector<PulseConnection::Device>& devices,
                                       std::uint32_t index) {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [index](const auto& device) { return device.index == index; });
    return found != devices.end() ? &*found : nullptr;
}

Expected<Input, AudioError> input(PulseConnection& connection,
                                  AudioHost::VoiceProcessing voiceProcessing) {
    const auto defaults = connection.defaults();
    if (!defaults) return Unexpected(defaults.error());
    const auto sources = connection.sources();
    if (!sources) return Unexpected(sources.error());
    const PulseConnection::Device* chosen = nullptr;
    for (const auto& device : *sources) {
        if (device.name == defaults->source && isInput(device)) chosen = &device;
    }
    if (voiceProcessing == AudioHost::VoiceProcessing::on) {
        // The canceller working on the default source, else the default source when it is one
        // itself, else any.
        const auto outputs = connection.sourceOutputs();
        if (!outputs) return Unexpected(outputs.error());
        const PulseConnection::Device* canceller = nullptr;
        for (const auto& device : *sources) {
            if (!isEchoCanceller(device)) continue;
            if (canceller == nullptr || masterOf(device, *sources, *outputs) == defaults->source ||
                device.name == defaults->source)
                canceller = &device;
        }
        if (canceller == nullptr) return Unexpected(PulseConnection::errorOf(PA_ERR_NOTSUPPORTED));
        chosen = canceller;
    }
    if (chosen == nullptr) return Unexpected(PulseConnection::errorOf(PA_ERR_NOENTITY));
    return Input{chosen->name,
                 {chosen->rate, chosen->channels},
                 {chosen->name, chosen->description.empty() ? chosen->name : chosen->description}};
}

}  // namespace varn::pulsesources
