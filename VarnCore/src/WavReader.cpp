#include "varn/core/WavReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "varn/core/WavHeader.h"
#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr int kDefaultBits = 16;
constexpr std::uint32_t kDefaultSampleRate = 16000;
constexpr int kDefaultChannels = 1;
constexpr std::size_t kBufferBytes = 65536;

// Reads a file front to back through one small buffer. Only the chunk headers, the format
// fields and the samples are copied out; other chunks are skipped (by seeking where the file
// allows it). Nothing past the end of the file is ever looked at.
class FileStream {
public:
    explicit FileStream(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!fd_) throwFileError(path, "open");
        struct stat info {};
        if (::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            regular_ = true;
            fileSize_ = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        }
    }

    // Buffers at least `n` bytes (n ≤ kBufferBytes) unless the file ends first; returns the
    // number of bytes available.
    std::size_t fill(std::size_t n) {
        if (end_ - begin_ >= n) return end_ - begin_;
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < n && !eof_) {
            const ssize_t got = ::read(fd_.get(), buffer_.get() + end_, kBufferBytes - end_);
            if (got < 0) {
                if (errno == EINTR) continue;
                throwFileError(path_, "read");
            }
            if (got == 0) eof_ = true;
            end_ += static_cast<std::size_t>(got);
        }
        return end_ - begin_;
    }

    const std::uint8_t* data() const { return buffer_.get() + begin_; }

    // What fill(n) buffered, from the current position.
    std::span<const std::uint8_t> peek(std::size_t n) {
        const std::size_t available = fill(n);  // may move the buffered bytes
        return {data(), available};
    }

    void consume(std::size_t n) {
        begin_ += n;
        position_ += n;
    }

    void skip(std::uint64_t n) {
        const auto buffered = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - begin_));
        consume(buffered);
        n -= buffered;
        if (n == 0) return;
        if (regular_) {
            // Past the end is fine: the next read then reports the end of the file.
            if (::lseek(fd_.get(), static_cast<off_t>(n), SEEK_CUR) < 0) {
                throwFileError(path_, "lseek");
            }
            position_ += n;
            return;
        }
        while (n > 0 && fill(1) > 0) {
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - begin_));
            consume(step);
            n -= step;
        }
    }

    // Bytes left after the current position, when the file's size is known.
    std::optional<std::uint64_t> remaining() const {
        if (!regular_) return std::nullopt;
        return fileSize_ > position_ ? fileSize_ - position_ : 0;
    }

private:
    std::string path_;
    files::UniqueFd fd_;
    bool regular_ = false;
    std::uint64_t fileSize_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_{new std::uint8_t[kBufferBytes]};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t position_ = 0;
    bool eof_ = false;
};

// The samples of a data chunk of `declared` bytes: as many as the file holds, an odd last
// byte dropped. The vector grows a buffer at a time, so its memory is written once.
std::vector<std::int16_t> readSamples(FileStream& stream, std::uint64_t declared) {
    std::vector<std::int16_t> samples;
    if (const auto left = stream.remaining()) {
        samples.reserve(static_cast<std::size_t>(std::min(declared, *left) / 2));
    }
    std::uint64_t remaining = declared;
    while (remaining >= 2) {
        const std::size_t available = stream.fill(2);
        if (available < 2) break;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(available, remaining)) &
            ~std::size_t{1};
        const std::size_t old = samples.size();
        samples.resize(old + take / 2);
        std::memcpy(samples.data() + old, stream.data(), take);
        stream.consume(take);
        remaining -= take;
    }
    WavHeader::samplesToHostOrder(samples);
    return samples;
}

}  // namespace

WavReader::WavError::WavError(std::string text) : Error(text), text_(std::move(text)) {}

WavReader::Audio WavReader::read(std::string_view path) {
    const std::string where(path);
    FileStream stream(where);

    if (!WavHeader::startsRiffWave(stream.peek(WavHeader::kLeadBytes))) {
        throw WavError("kein RIFF/WAV: " + where);
    }
    stream.consume(WavHeader::kLeadBytes);

    int bits = kDefaultBits;
    std::uint32_t sampleRate = kDefaultSampleRate;
    int channels = kDefaultChannels;
    for (;;) {
        const auto chunk = WavHeader::chunk(stream.peek(WavHeader::kChunkHeaderBytes));
        if (!chunk) throw WavError("kein data-Chunk: " + where);
        stream.consume(WavHeader::kChunkHeaderBytes);

        if (chunk->kind == WavHeader::Chunk::Kind::data) {
            if (bits != 16) throw WavError(std::to_string(bits) + " bit statt 16: " + where);
            return Audio{readSamples(stream, chunk->size), sampleRate, channels};
        }
        if (chunk->kind == WavHeader::Chunk::Kind::format) {
            // The fields are read where they stand, even when the chunk claims to be shorter.
            // A format chunk cut off by the end of the file leaves no room for a data chunk.
            const auto fields = WavHeader::formatFields(stream.peek(WavHeader::kFormatFieldBytes));
            if (!fields) throw WavError("kein data-Chunk: " + where);
            channels = fields->channels;
            sampleRate = fields->sampleRate;
            bits = fields->bitsPerSample;
        }
        stream.skip(chunk->paddedSize());
    }
}

std::vector<std::int16_t> WavReader::read16kMono(std::string_view path) {
    Audio audio = read(path);
    if (audio.sampleRate != kSpeechSampleRate || audio.channels != 1) {
        throw WavError(std::to_string(audio.sampleRate) + " Hz / " +
                       std::to_string(audio.channels) +
                       " Kanäle statt 16 kHz mono: " + std::string(path));
    }
    return std::move(audio.samples);
}

}  // namespace varn
