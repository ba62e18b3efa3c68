// One input = the bytes of a track's timeline sidecar ("<stem>.timeline.json"), read as the
// audio recovery reads it beside its track. Never fails. A timeline that reads must write
// and read back the same.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "varn/capture/AudioTimeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto track = fuzzing::ScratchFolder::path() / "mic.wav";
    fuzzing::ScratchFolder::write(AudioTimeline::url(track).filename().string(),
                                  fuzzing::text(data, size));
    const auto timeline = AudioTimeline::read(track);
    if (!timeline) return 0;
    fuzzing::ScratchFolder::write(AudioTimeline::url(track).filename().string(),
                                  timeline->encoded());
    if (AudioTimeline::read(track) != timeline) fuzzing::fail();
    return 0;
}
