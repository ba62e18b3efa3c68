// Reads RIFF/WAVE files of 16-bit PCM by walking their chunks, and refuses anything but 16 kHz
// mono where speech is expected. Never reads past the end of the file, whatever its sizes
// claim. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Error.h"

namespace varn {

class WavReader {
public:
    WavReader() = delete;

    static constexpr std::uint32_t kSpeechSampleRate = 16000;

    struct Audio {
        std::vector<std::int16_t> samples;  // interleaved by channel
        std::uint32_t sampleRate = 0;
        int channels = 0;
        bool operator==(const Audio&) const = default;
    };

    // A file that is no readable 16-bit WAV; what() is the German text with the path.
    class WavError : public Error {
    public:
        enum class Code { invalid };
        explicit WavError(std::string text);
        Code code() const { return Code::invalid; }
        const std::string& text() const { return text_; }

    private:
        std::string text_;
    };

    // Throws FileError when the file cannot be read, WavError when it is not a 16-bit WAV.
    static Audio read(std::string_view path);
    // read(), then WavError unless the file is 16000 Hz with one channel (no resampling).
    static std::vector<std::int16_t> read16kMono(std::string_view path);
};

}  // namespace varn
