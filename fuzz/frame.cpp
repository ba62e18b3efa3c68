// One input = the first byte choosing the order (its lowest bit PNG or JPEG, the rest a width
// cap of 1 to 128), then everything the frame child wrote, as the server reads it. A frame is
// taken only inside the order's bounds and in the ordered format; whatever it reads, writing it
// as the child does reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "varn/agent/ClipFrameProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    if (size == 0) return 0;
    const ClipFrameMaker::Order order{
        .time = 0,
        .maxWidth = 1 + (data[0] >> 1),
        .format = (data[0] & 1) != 0 ? ClipFrameMaker::Format::png : ClipFrameMaker::Format::jpeg};
    const auto result = ClipFrameProcess::result(fuzzing::text(data + 1, size - 1), order);
    if (result) {
        const auto& frame = *result;
        if (frame.width < 1 || frame.width > order.maxWidth || frame.height < 1 ||
            frame.height > ClipFrameProcess::kMaxSide || frame.data.empty() ||
            frame.data.size() > ClipFrameProcess::kMaxImageBytes)
            fuzzing::fail();
        const std::uint8_t first = frame.data[0];
        if (first != (order.format == ClipFrameMaker::Format::png ? 0x89 : 0xff)) fuzzing::fail();
    }
    if (ClipFrameProcess::result(ClipFrameProcess::output(result), order) != result)
        fuzzing::fail();
    return 0;
}
