#include "varn/platform/AudioHost.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "NoDeviceHost.h"
#include "PulseAudioHost.h"
#include "PulseConnection.h"

namespace varn {

namespace {

constexpr std::uint32_t kFloatBytes = 4;
constexpr std::uint32_t kInt16Bytes = 2;

std::string fourCharacters(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

}  // namespace

AudioHost::StreamFormat AudioHost::StreamFormat::float32(double sampleRate, std::uint32_t channels,
                                                         bool interleaved) {
    const std::uint32_t frameBytes = interleaved ? kFloatBytes * channels : kFloatBytes;
    return {.sampleRate = sampleRate,
            .formatID = kLinearPCM,
            .formatFlags = kFlagIsFloat | kFlagIsPacked | (interleaved ? 0 : kFlagIsNonInterleaved),
            .bytesPerPacket = frameBytes,
            .framesPerPacket = 1,
            .bytesPerFrame = frameBytes,
            .channelsPerFrame = channels,
            .bitsPerChannel = 32};
}

AudioHost::StreamFormat AudioHost::StreamFormat::int16(double sampleRate, std::uint32_t channels) {
    return {.sampleRate = sampleRate,
            .formatID = kLinearPCM,
            .formatFlags = kFlagIsSignedInteger | kFlagIsPacked,
            .bytesPerPacket = kInt16Bytes * channels,
            .framesPerPacket = 1,
            .bytesPerFrame = kInt16Bytes * channels,
            .channelsPerFrame = channels,
            .bitsPerChannel = 16};
}

std::string AudioHost::StreamFormat::describe() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%g Hz, '%s', flags 0x%X, %u bytes/packet, %u frames/packet, %u bytes/frame, "
                  "%u channels/frame, %u bits/channel",
                  sampleRate, fourCharacters(formatID).c_str(), formatFlags, bytesPerPacket,
                  framesPerPacket, bytesPerFrame, channelsPerFrame, bitsPerChannel);
    return text;
}

std::shared_ptr<AudioHost> AudioHost::system() {
    // One host per server for the process's life, as the platform's audio system is one: its
    // device and process objects keep their numbers for every caller, whoever asked first. It
    // rides out the server's restarts by itself. Never destroyed, like the system scheduler:
    // its thread may still run while the process exits.
    static std::mutex mutex;
    static auto* hosts = new std::map<std::string, std::shared_ptr<AudioHost>>();
    const auto server = PulseConnection::configuredServer();
    std::lock_guard guard(mutex);
    const auto known = hosts->find(server.value_or(""));
    if (known != hosts->end()) return known->second;
    if (auto connection = PulseConnection::open(server)) {
        auto host = std::make_shared<PulseAudioHost>(std::move(connection));
        hosts->emplace(server.value_or(""), host);
        return host;
    }
    static const auto none = std::make_shared<NoDeviceHost>();
    return none;
}

}  // namespace varn
