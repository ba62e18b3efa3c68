// One saved meeting track as spans of WAV samples placed on the meeting's time line: built from
// the track's sorted chunk files and their timeline sidecars (files without one are placed back
// to back), cut at a device change where such unplaced audio can no longer be trusted, and read
// between two meeting times. Files are opened per operation, never followed through a link and
// closed before it returns; a plain value, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace varn {

struct TrackAudio {
    using Path = std::filesystem::path;

    static constexpr std::int64_t rate = 16000;
    // The header walk looks at no more than the first bytes of a file.
    static constexpr std::size_t headerScanBytes = 4096;

    // A run of consecutive samples of one file; sample i plays at t + i / 16000 and lies at
    // byte dataOffset + (first + i) × 2.
    struct Span {
        Path url;
        std::uint64_t dataOffset = 0;
        std::int64_t first = 0;
        std::int64_t count = 0;
        double t = 0;
        bool legacy = false;  // placed by file order alone: the file had no usable sidecar

        double end() const { return t + static_cast<double>(count) / rate; }
        bool operator==(const Span&) const = default;
    };

    // Where an accepted file's samples are: 16 kHz mono 16-bit with a "data" chunk header
    // inside the first 4096 bytes.
    struct Header {
        std::uint64_t dataOffset = 0;
        std::int64_t sampleCount = 0;
        bool operator==(const Header&) const = default;
    };

    std::vector<Span> spans;  // ascending by t
    // A stretch where this track's audio cannot be placed in time with certainty; set only by
    // cutAtDeviceChange.
    std::optional<std::pair<double, double>> uncertain;

    // The data offset and sample count of one file; no value when it is not an accepted WAV
    // file. Throws FileError when it cannot be opened or read (a link or anything but a regular
    // file included).
    static std::optional<Header> header(const Path& file);

    // The spans of a track's files in recording order. Files that are not accepted or hold no
    // samples are skipped; a sidecar section with a negative sample is dropped. Throws FileError
    // like header().
    static TrackAudio build(const std::vector<Path>& files);

    // After a device change at `x`, legacy audio beyond x is dropped and the stretch it covered
    // becomes uncertain; sidecar spans stay.
    void cutAtDeviceChange(double x);

    // The samples of `span` from meeting time a to b, clamped to the span; empty without
    // touching the file when nothing lies between. Throws FileError.
    static std::vector<std::int16_t> read(const Span& span, double a, double b);

    bool operator==(const TrackAudio&) const = default;
};

}  // namespace varn
