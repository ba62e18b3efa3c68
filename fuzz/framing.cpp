// One input = a byte stream, read in pieces whose sizes the input itself chooses. The frames
// of MCPFrameReader must equal a reference cut of the whole stream: lines at "\n", one
// trailing "\r" dropped, lines past the limit as one oversized frame each, a last line without
// "\n" still delivered (unless it is overlong: then only its oversized frame).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "varn/agent/MCPFrameReader.h"

namespace {

constexpr std::size_t kLimit = 24;

std::vector<varn::MCPFrame> reference(std::string_view stream) {
    std::vector<varn::MCPFrame> frames;
    while (!stream.empty()) {
        const std::size_t feed = stream.find('\n');
        const std::string_view line = stream.substr(0, feed);
        frames.push_back(varn::MCPFrameReader::decode(line, kLimit));
        if (feed == std::string_view::npos) break;
        stream.remove_prefix(feed + 1);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the piece sizes (1 to 16 bytes), the rest is the stream.
    const std::size_t piece = (data[0] % 16) + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t offset = 0;
    auto source = [&](int, void* buffer, std::size_t capacity) -> ssize_t {
        const std::size_t n = std::min({capacity, piece, stream.size() - offset});
        std::memcpy(buffer, stream.data() + offset, n);
        offset += n;
        return static_cast<ssize_t>(n);
    };
    std::vector<varn::MCPFrame> frames;
    {
        varn::MCPFrameReader reader(-1, kLimit, 3, source);
        while (auto frame = reader.next())
            frames.push_back(std::move(*frame));
    }
    if (frames != reference(stream)) std::abort();
    return 0;
}
