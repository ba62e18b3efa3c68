// One input = a byte stream, cut in pieces whose sizes the input itself chooses. The frames
// must equal a reference cut of the whole stream: lines at "\n", one trailing "\r" dropped,
// lines past the limit as one oversized frame each, a last line without "\n" still delivered
// (unless it is overlong: then only its oversized frame). Every input runs through the line
// cutter; every 64th input also through the threaded reader (a thread per input is slow).
#include <algorithm>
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
        frames.push_back(varn::MCPFrameReader::decode(stream.substr(0, feed), kLimit));
        if (feed == std::string_view::npos) break;
        stream.remove_prefix(feed + 1);
    }
    return frames;
}

std::vector<varn::MCPFrame> cut(const std::string& stream, std::size_t piece) {
    std::vector<varn::MCPFrame> frames;
    varn::MCPFrameReader::Cutter cutter(kLimit);
    const auto send = [&frames](varn::MCPFrame frame) {
        frames.push_back(std::move(frame));
        return true;
    };
    for (std::size_t offset = 0; offset < stream.size(); offset += piece) {
        cutter.feed(std::string_view(stream).substr(offset, piece), send);
    }
    if (auto last = cutter.finish()) frames.push_back(std::move(*last));
    return frames;
}

std::vector<varn::MCPFrame> read(const std::string& stream, std::size_t piece) {
    std::size_t offset = 0;
    auto source = [&](int, void* buffer, std::size_t capacity) -> ssize_t {
        const std::size_t n = std::min({capacity, piece, stream.size() - offset});
        std::memcpy(buffer, stream.data() + offset, n);
        offset += n;
        return static_cast<ssize_t>(n);
    };
    std::vector<varn::MCPFrame> frames;
    varn::MCPFrameReader reader(-1, kLimit, 3, source);
    while (auto frame = reader.next())
        frames.push_back(std::move(*frame));
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the piece size (1 to 16 bytes).
    const std::size_t piece = (data[0] % 16) + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<varn::MCPFrame> expected = reference(stream);
    if (cut(stream, piece) != expected) std::abort();
    // Not chosen by the input: the fuzzer would learn to choose the slow path every time.
    static unsigned calls = 0;
    if (++calls % 64 == 0 && read(stream, piece) != expected) std::abort();
    return 0;
}
