// Writes 16-bit signed little-endian PCM as RIFF/WAVE (the canonical 44-byte header, then the
// interleaved samples), and reads that header back by fixed positions; the bytes are
// WavHeader's. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "varn/core/WavHeader.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Error.h"

namespace varn {

class WavWriter {
public:
    WavWriter() = delete;

    static constexpr std::size_t kHeaderBytes = WavHeader::kCanonicalBytes;

    // The header fields that readHeader() reports: channels, sample rate, bits per sample,
    // data bytes, format.
    using Header = WavHeader;

    // Values that the header's fields cannot hold: channels outside 0-32767, a negative rate,
    // rate × channels of 2^31 or more, or more sample bytes than a RIFF size can count.
    class Failure : public Error {
    public:
        enum class Code { formatOutOfRange };
        explicit Failure(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // The whole file: header, then the samples as given (interleaved by channel).
    // Throws Failure when a header field would not fit its width.
    static Bytes data(std::span<const std::int16_t> samples, int sampleRate, int channels);

    // Writes the mono file atomically (temporary file in the same folder, synced, renamed into
    // place) and returns `path`. Throws FileError when the write fails.
    static std::filesystem::path write(std::span<const std::int16_t> samples,
                                       const std::filesystem::path& path, int sampleRate);

    // No value for fewer than 44 bytes or without "RIFF" at 0 and "WAVE" at 8; the chunk
    // identifiers are not looked at.
    static std::optional<Header> readHeader(std::string_view bytes);
    static std::optional<Header> readHeader(const Bytes& bytes);
};

}  // namespace varn
