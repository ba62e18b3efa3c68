/*
 * Inspects media files for tests, mostly by running ffprobe and ffmpeg through runTool and turning
 * their text or raw output into plain values. topLevelBoxes() is the exception and reads the
 * file's bytes itself. The functions share no state, and a failed tool run comes back as a value:
 * an empty list, -1, or a non-empty error text from decodeErrors().
 */
#include "varn/testing/MediaProbe.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "varn/testing/Tool.h"

namespace varn::testing {

namespace {

// Accepts a JSON number or a number written as text, so both 2 and "48000" work. A missing key or
// another JSON type gives 0, which callers can't tell from a real 0.
int intField(const nlohmann::json& object, const char* key) {
    if (!object.contains(key)) return 0;
    const auto& value = object[key];
    if (value.is_number()) return value.get<int>();
    if (value.is_string()) return std::stoi(value.get<std::string>());
    return 0;
}

std::string textField(const nlohmann::json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

}  // namespace

std::vector<ProbedStream> probeStreams(const std::filesystem::path& file, bool countFrames) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (countFrames) argv.push_back("-count_frames");
    argv.insert(argv.end(), {"-show_streams", "-of", "json", file.string()});
    const auto run = runTool(argv);
    std::vector<ProbedStream> streams;
    if (run.status != 0) return streams;
    // With exceptions switched off, malformed output becomes a discarded value. That is not an
    // object, so the next check turns it into an empty list.
    const auto json = nlohmann::json::parse(run.output, nullptr, false);
    if (!json.is_object() || !json.contains("streams")) return streams;
    for (const auto& s : json["streams"]) {
        ProbedStream p;
        p.codecType = textField(s, "codec_type");
        p.codecName = textField(s, "codec_name");
        p.profile = textField(s, "profile");
        p.width = intField(s, "width");
        p.height = intField(s, "height");
        p.frameRate = textField(s, "r_frame_rate");
        // Set only when the key exists, so a stream without a frame count keeps the field's
        // default instead of the 0 that intField() would give.
        if (s.contains("nb_read_frames")) p.frames = intField(s, "nb_read_frames");
        if (s.contains("has_b_frames")) p.hasBFrames = intField(s, "has_b_frames");
        p.colorPrimaries = textField(s, "color_primaries");
        p.colorTransfer = textField(s, "color_transfer");
        p.colorSpace = textField(s, "color_space");
        p.sampleRate = intField(s, "sample_rate");
        p.channels = intField(s, "channels");
        if (s.contains("duration")) p.duration = std::stod(textField(s, "duration"));
        streams.push_back(p);
    }
    return streams;
}

double probeDuration(const std::filesystem::path& file) {
    const auto run = runTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                              "default=noprint_wrappers=1:nokey=1", file.string()});
    if (run.status != 0) return -1;
    // std::stod throws when the output doesn't begin with a number, and that becomes the same -1
    // as a failed run.
    try {
        return std::stod(run.output);
    } catch (const std::exception&) {
        return -1;
    }
}

// An empty result means ffmpeg exited with 0 and printed nothing. Decoded frames go to the null
// muxer, and -xerror makes ffmpeg stop at an error. The exit status is reported only when there is
// no text to explain it.
std::string decodeErrors(const std::filesystem::path& file) {
    const auto run = runTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
    if (run.status != 0 && run.output.empty()) return "ffmpeg exit " + std::to_string(run.status);
    return run.output;
}

std::vector<std::string> topLevelBoxes(const std::filesystem::path& file) {
    std::vector<std::string> boxes;
    std::ifstream in(file, std::ios::binary);
    for (;;) {
        unsigned char header[8];
        if (!in.read(reinterpret_cast<char*>(header), 8)) break;
        // Box sizes are big-endian: the bytes 00 00 00 20 give 32. The four bytes after them are
        // the box type.
        std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                             (std::uint64_t{header[2]} << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        std::uint64_t headerSize = 8;
        // A size of 1 means the real size follows as a 64-bit number, which makes the header 16
        // bytes long.
        if (size == 1) {
            unsigned char large[8];
            if (!in.read(reinterpret_cast<char*>(large), 8)) break;
            size = 0;
            for (unsigned char byte : large)
                size = (size << 8) | byte;
            headerSize = 16;
        }
        if (size == 0) break;  // to the end of the file
        // A size below the header's own length would wrap round in the unsigned subtraction below.
        if (size < headerSize) break;
        // The size includes the header already read, so a 32-byte box with an 8-byte header skips
        // 24 bytes.
        in.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
    }
    return boxes;
}

std::vector<int> lumaAt(const std::filesystem::path& file, int x, int y) {
    // A 2 × 2 crop kept in 4:2:0 gives six bytes per frame (four luma, two chroma) exactly as
    // stored, without a range conversion; "-v error" keeps the output free of anything else.
    constexpr std::size_t kBytesPerFrame = 6;
    const auto run = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-vf",
                              "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f",
                              "rawvideo", "-pix_fmt", "yuv420p", "-"});
    std::vector<int> luma;
    if (run.status != 0) return luma;
    // Takes the first luma byte of each frame and ignores an incomplete last one: 20 bytes give
    // three values, from offsets 0, 6 and 12. The cast keeps values above 127 from turning
    // negative.
    for (std::size_t i = 0; i + kBytesPerFrame <= run.output.size(); i += kBytesPerFrame)
        luma.push_back(static_cast<unsigned char>(run.output[i]));
    return luma;
}

}  // namespace varn::testing
