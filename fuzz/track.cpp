// One input = the bytes of one saved meeting track file, read as the audio recovery and the
// saved-audio queries read it: the header walk over its first 4096 bytes, then the track built
// from it alone (no sidecar: one span placed at 0) and a stretch of it read back. The header
// never throws for a regular file; what it accepts must lie inside the file, and a read never
// returns more samples than the stretch holds.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "FuzzSupport.h"
#include "varn/capture/TrackAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto file = fuzzing::ScratchFolder::write("mic.wav", fuzzing::text(data, size));
    const auto header = TrackAudio::header(file);
    if (!header) return 0;
    // The "data" chunk's header lies in the bytes the walk looked at, after the 12 leading ones.
    if (header->dataOffset < 20 || header->dataOffset > TrackAudio::headerScanBytes ||
        header->sampleCount < 0 ||
        header->dataOffset + static_cast<std::uint64_t>(header->sampleCount) * 2 > size)
        fuzzing::fail();

    const TrackAudio track = TrackAudio::build({file});
    if (header->sampleCount == 0) return 0;
    if (track.spans.size() != 1 || track.spans[0].count != header->sampleCount ||
        track.spans[0].dataOffset != header->dataOffset)
        fuzzing::fail();
    // The first tenth of a second, and the last one.
    const TrackAudio::Span& span = track.spans[0];
    const double end = span.end();
    if (TrackAudio::read(span, 0, 0.1).size() > 1600 ||
        TrackAudio::read(span, end - 0.1, end + 1).size() > 1600)
        fuzzing::fail();
    return 0;
}
