// Writes one 16 kHz mono 16-bit track into a WAV file so that a crash loses at most a few
// seconds: capture threads append into memory, a once-a-second timer on the spool's queue
// ("orvanta.spool") writes, and the file is synchronised at least every 5 seconds. The file
// carries a valid-looking header from its first byte, is named "rec-<stamp>-<12 hex>.wav.part"
// and holds an exclusive flock while recording; finishing fills in the sizes and renames it to
// ".wav". Releasing a spool without finishing leaves the ".wav.part" file for recovery.
//
// Thread safety: `append` and the pending/dropped reads take a short lock; every file operation
// and the written/failed state live on the queue (`flushNow`, `finish`, `simulateCrash`,
// `discard` and their reads run synchronously there). Made only through `create`, because the
// timer holds the spool weakly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "varn/platform/Env.h"
#include "varn/platform/Files.h"
#include "varn/platform/SerialQueue.h"
#include "varn/platform/Time.h"

namespace varn {

class RecordingSpool : public std::enable_shared_from_this<RecordingSpool> {
public:
    using Path = std::filesystem::path;

    static constexpr std::int64_t maxPendingSamples = 960000;  // 60 s at 16 kHz
    static constexpr std::int64_t persistentFailureTicks = 3;
    static constexpr int kSampleRate = 16000;
    static constexpr double kTickSeconds = 1.0;
    // Unforced flushes synchronise the file at most this often.
    static constexpr double kSyncSeconds = 5.0;
    static constexpr int kNameAttempts = 8;
    // Finished names "<stem>.wav", then "<stem>-2.wav" up to "<stem>-1000.wav".
    static constexpr int kFinishedNameAttempts = 1000;
    // The largest data size a RIFF header can state next to its 36 other bytes.
    static constexpr std::uint64_t kMaxDataBytes = 4294967258;

    // The result of finishing: the finished file (none when finishing failed) and the samples
    // that never reached the file.
    struct Finalized {
        std::optional<Path> url;
        std::int64_t lostSamples = 0;
        bool complete() const { return url.has_value() && lostSamples == 0; }
        bool operator==(const Finalized&) const = default;
    };

    // File seams (tests inject failures): write bytes at the descriptor's position, and force
    // the file to stable storage. Each throws (FileError) to fail.
    using Writer = std::function<void(int fd, std::span<const std::uint8_t> bytes)>;
    using Synchronizer = std::function<void(int fd)>;

    // Creates the folder (0700), the file (0600, exclusive, locked, header written) and the
    // timer. `date` names the file (local time). Throws FileError: the folder's error, EEXIST
    // after 8 taken names, the open error, EWOULDBLOCK when the lock is taken, the header's
    // write error. A name that a recovery pass removed between the open and the lock counts as
    // taken. The queue runs on the Env's scheduler, so delays and the 5 s rule count on its
    // time line; the Env must outlive the spool. `makeName` stands in for makeFileName (tests
    // force name clashes with it).
    using NameMaker = std::function<std::string(Timestamp date)>;
    static std::shared_ptr<RecordingSpool> create(const Path& directory, Timestamp date,
                                                  const Env& env = Env::system(),
                                                  const NameMaker& makeName = {});
    ~RecordingSpool();
    RecordingSpool(const RecordingSpool&) = delete;
    RecordingSpool& operator=(const RecordingSpool&) = delete;

    // "rec-yyyyMMdd-HHmmss-<12 lowercase hex>.wav.part" for a date in local time.
    static std::string makeFileName(Timestamp date);

    // Completes a ".wav.part" file: header sizes from the file's length (even, minus 44),
    // synchronised, renamed without replacing to "<stem>.wav" or "<stem>-N.wav", mode 0600.
    // Throws FileError (EFBIG for more data than a header can state, EEXIST when 1000 names are
    // taken, the failing call's error otherwise).
    static Path completePart(const Path& partFile, const Writer& writeHeader,
                             const Synchronizer& synchronizeFile);
    // The default seams.
    static void writeAtPosition(int fd, std::span<const std::uint8_t> bytes);
    static void synchronize(int fd);

    const Path& partURL() const { return partURL_; }

    // Keeps the samples for the next tick; a buffer that would pass the cap is refused whole
    // and counted as dropped. Never fails.
    void append(std::span<const std::int16_t> samples);
    // Writes and synchronises now.
    void flushNow();
    // Finishes once: later calls return the first result.
    Finalized finish();
    std::optional<Path> finalize() { return finish().url; }
    // Removes the part file and any finished file; records no result.
    void discard();
    // Leaves the file exactly as a crash after a forced flush would.
    void simulateCrash();

    std::int64_t pendingCap() const;
    void setPendingCap(std::int64_t cap);
    void setWriteChunk(Writer writer);
    void setWriteHeader(Writer writer);
    void setSynchronizeFile(Synchronizer synchronizer);

    std::int64_t sampleCount();
    std::int64_t writtenSamples();
    bool writeFailed();
    bool persistentlyFailing();
    std::int64_t pendingSamples() const;
    std::int64_t droppedSamples() const;

private:
    struct Token {};

public:
    RecordingSpool(Token, Path partURL, files::UniqueFd handle,
                   std::shared_ptr<QueueScheduler> scheduler);

private:
    // Whether a flush also synchronises the file when the last sync is recent.
    enum class Sync { whenDue, always };
    // On the queue.
    void flush(Sync sync);
    void closeHandle();

    const Path partURL_;

    mutable std::mutex mutex_;
    std::vector<std::int16_t> pending_;
    std::int64_t dropped_ = 0;
    std::int64_t pendingCap_ = maxPendingSamples;

    // Queue state.
    files::UniqueFd handle_;
    std::int64_t written_ = 0;
    bool failed_ = false;
    std::int64_t failedTicks_ = 0;
    bool syncFailed_ = false;
    std::optional<Finalized> finished_;
    double lastSync_;
    Writer writeChunk_;
    Writer writeHeader_;
    Synchronizer synchronizeFile_;
    std::optional<Path> finalURL_;

    SerialQueue queue_;
    SerialQueue::Timer timer_;
};

}  // namespace varn
