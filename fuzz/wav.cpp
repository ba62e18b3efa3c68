// One input = the bytes of a WAV file: its header as the writer's header reader sees it (in
// memory), and the whole file through the chunk-walking reader, which takes only a path.
// The reader throws WavError for anything but 16-bit PCM, FileError for nothing else here.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "varn/core/WavReader.h"
#include "varn/core/WavWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto bytes = fuzzing::text(data, size);
    (void)WavWriter::readHeader(bytes);
    const auto file = fuzzing::ScratchFolder::write("track.wav", bytes);
    try {
        (void)WavReader::read(file.string());
    } catch (const WavReader::WavError&) {
    }
    return 0;
}
