#include "varn/capture/TrackAudio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <span>

#include "varn/capture/AudioTimeline.h"
#include "varn/core/WavHeader.h"
#include "varn/platform/Error.h"
#include "varn/platform/Files.h"

namespace varn {

namespace {

// Sample positions beyond this cannot come from a file; refusing them keeps every byte offset
// in range.
constexpr double kMaxSamplePosition = 0x1p60;

// Opened without following a link and without blocking on a FIFO; anything but a regular file
// fails like an unreadable one.
files::UniqueFd openForReading(const std::filesystem::path& file) {
    files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throwFileError(file, "open");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throwFileError(file, "fstat");
    if (!S_ISREG(info.st_mode)) throw FileError(EINVAL, file, "open");
    return fd;
}

// Reads up to `size` bytes at `offset`, stopping early only at the end of the file.
std::size_t readAt(int fd, const std::filesystem::path& file, std::uint64_t offset, char* buffer,
                   std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throwFileError(file, "read");
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// round(seconds × 16000), halves away from zero, held within a range that no file reaches;
// no value when not a number.
std::optional<std::int64_t> samplePosition(double seconds) {
    const double value = std::round(seconds * static_cast<double>(TrackAudio::rate));
    if (std::isnan(value)) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp(value, -kMaxSamplePosition, kMaxSamplePosition));
}

}  // namespace

std::optional<TrackAudio::Header> TrackAudio::header(const Path& file) {
    const files::UniqueFd fd = openForReading(file);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throwFileError(file, "fstat");
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    std::array<std::uint8_t, headerScanBytes> bytes{};
    const std::size_t read =
        readAt(fd.get(), file, 0, reinterpret_cast<char*>(bytes.data()), bytes.size());
    const std::span<const std::uint8_t> scanned(bytes.data(), read);
    if (read < WavHeader::kLeadBytes || !WavHeader::startsRiff(scanned)) return std::nullopt;

    // No format chunk reads as zeros; a format chunk cut off by the end of what was read is
    // not read, and the last one read counts.
    WavHeader::Format format;
    std::uint64_t position = WavHeader::kLeadBytes;
    std::optional<std::uint64_t> dataOffset;
    std::uint32_t dataSize = 0;
    while (!dataOffset) {
        if (position + WavHeader::kChunkHeaderBytes > read) return std::nullopt;
        const auto chunk = WavHeader::chunk(scanned.subspan(position));
        if (!chunk) return std::nullopt;
        const std::uint64_t body = position + WavHeader::kChunkHeaderBytes;
        if (chunk->kind == WavHeader::Chunk::Kind::format) {
            if (const auto fields = WavHeader::formatFields(scanned.subspan(body)))
                format = *fields;
        } else if (chunk->kind == WavHeader::Chunk::Kind::data) {
            dataOffset = body;
            dataSize = chunk->size;
            break;
        }
        position = body + chunk->paddedSize();
    }
    if (format.sampleRate != rate || format.channels != 1 || format.bitsPerSample != 16)
        return std::nullopt;

    // A size of 0, or one beyond the file, is a header that was never finished: read to the end.
    const std::uint64_t available = fileSize > *dataOffset ? fileSize - *dataOffset : 0;
    const std::uint64_t length = dataSize == 0 || dataSize > available ? available : dataSize;
    return Header{*dataOffset, static_cast<std::int64_t>(length / 2)};
}

TrackAudio TrackAudio::build(const std::vector<Path>& files) {
    TrackAudio track;
    double cursor = 0;
    for (const Path& file : files) {
        const auto head = header(file);
        if (!head || head->sampleCount <= 0) continue;
        const auto timeline = AudioTimeline::read(file);
        if (!timeline) {
            track.spans.push_back({file, head->dataOffset, 0, head->sampleCount, cursor, true});
        } else {
            // Sections count from the first data sample; one before it (which the writer never
            // makes) or at or beyond the end holds nothing of this file.
            std::vector<AudioTimeline::Section> sections;
            for (const auto& section : timeline->sections)
                if (section.sample >= 0 && section.sample < head->sampleCount)
                    sections.push_back(section);
            std::stable_sort(sections.begin(), sections.end(),
                             [](const auto& a, const auto& b) { return a.sample < b.sample; });
            for (std::size_t k = 0; k < sections.size(); ++k) {
                const std::int64_t until =
                    k + 1 < sections.size() ? sections[k + 1].sample : head->sampleCount;
                const std::int64_t count = until - sections[k].sample;
                if (count <= 0) continue;
                track.spans.push_back(
                    {file, head->dataOffset, sections[k].sample, count, sections[k].t, false});
            }
        }
        if (!track.spans.empty()) cursor = std::max(cursor, track.spans.back().end());
    }
    std::stable_sort(track.spans.begin(), track.spans.end(),
                     [](const Span& a, const Span& b) { return a.t < b.t; });
    return track;
}

void TrackAudio::cutAtDeviceChange(double x) {
    std::optional<double> legacyEnd;
    for (const Span& span : spans)
        if (span.legacy) legacyEnd = std::max(legacyEnd.value_or(span.end()), span.end());
    const double end = legacyEnd.value_or(x);
    if (x < end) {
        uncertain = uncertain
                        ? std::pair(std::min(x, uncertain->first), std::max(end, uncertain->second))
                        : std::pair(x, end);
    }
    std::vector<Span> kept;
    kept.reserve(spans.size());
    for (Span span : spans) {
        if (span.legacy && span.end() > x) {
            if (x <= span.t) continue;
            // x lies inside the span, so the new count is below the old one.
            const double samples = std::trunc((x - span.t) * static_cast<double>(rate));
            span.count = std::min(span.count, static_cast<std::int64_t>(samples));
            if (span.count <= 0) continue;
        }
        kept.push_back(std::move(span));
    }
    spans = std::move(kept);
}

std::vector<std::int16_t> TrackAudio::read(const Span& span, double a, double b) {
    const auto from = samplePosition(a - span.t);
    const auto to = samplePosition(b - span.t);
    if (!from || !to || span.first < 0 || span.count <= 0 ||
        static_cast<double>(span.first) + static_cast<double>(span.count) > kMaxSamplePosition)
        return {};
    const std::int64_t lo = std::max<std::int64_t>(0, *from);
    const std::int64_t hi = std::min(span.count, *to);
    if (lo >= hi) return {};

    const files::UniqueFd fd = openForReading(span.url);
    // Read straight into the result, so a read holds one copy of the stretch.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(hi - lo));
    const std::size_t got = readAt(
        fd.get(), span.url, span.dataOffset + static_cast<std::uint64_t>(span.first + lo) * 2,
        reinterpret_cast<char*>(samples.data()), samples.size() * 2);
    samples.resize(got / 2);  // a trailing odd byte is dropped
    WavHeader::samplesToHostOrder(samples);
    return samples;
}

}  // namespace varn
