/*
 * Writes 16-bit samples to a WAV file while they arrive and gives the file its final name at the
 * end. append only queues samples in memory; a repeating timer on queue_ calls flush, which swaps
 * that queue out, writes it and syncs from time to time, so append does not wait for the disk.
 * pending_, dropped_ and pendingCap_ are guarded by mutex_, while the descriptor, the written
 * count and the failure state belong to queue_. finish flushes, syncs and renames; discard
 * deletes. completePart works from a path alone, so recovery can use it without a spool.
 */
#include "varn/core/RecordingSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "varn/core/WavHeader.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/Error.h"
#include "varn/platform/Files.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

constexpr std::size_t kHexDigits = 12;
// Dates beyond this many seconds from 1970 are named as 1970 rather than overflowing time_t.
constexpr double kLatestNamedDate = 253402300799.0;  // 9999-12-31T23:59:59Z

std::string localStamp(Timestamp date) {
    // floor goes to the earlier second on both sides of 1970: -0.5 becomes -1, where a plain cast
    // would give 0.
    const double seconds = std::floor(date);
    const auto time = static_cast<std::time_t>(
        std::isfinite(seconds) && std::fabs(seconds) <= kLatestNamedDate ? seconds : 0);
    std::tm local{};
    // Preset so that a failed localtime_r still leaves a well-formed stamp for the name.
    char text[32] = "19700101-000000";
    if (::localtime_r(&time, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

void seekTo(int fd, off_t offset, const std::filesystem::path& path) {
    if (::lseek(fd, offset, SEEK_SET) < 0) throwFileError(path, "lseek");
}

}  // namespace

// The hex tail keeps recordings begun in the same second apart. Hyphens are skipped and capitals
// lowered, so a UUID starting 1A2B3C4D-5E6F gives 1a2b3c4d5e6f. The ".wav.part" ending is what
// recoverOrphans looks for.
std::string RecordingSpool::makeFileName(Timestamp date) {
    std::string hex;
    for (const char c : uuid::v4()) {
        if (c == '-') continue;
        hex += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        if (hex.size() == kHexDigits) break;
    }
    return "rec-" + localStamp(date) + "-" + hex + ".wav.part";
}

// Writes at the descriptor's current offset, so the caller must have placed it. No path is known
// here; create and completePart catch the error and throw it again with one.
void RecordingSpool::writeAtPosition(int fd, std::span<const std::uint8_t> bytes) {
    if (!files::writeAll(fd, bytes.data(), bytes.size())) throw FileError(errno, {}, "write");
}

void RecordingSpool::synchronize(int fd) {
    if (::fsync(fd) != 0) throw FileError(errno, {}, "fsync");
}

// Leaves a file that is open, locked and headed before the timer starts. The lock lasts as long as
// the descriptor and tells recoverOrphans that the recording is still running. A name already in
// use is retried with another, up to kNameAttempts times; any other open error throws at once.
std::shared_ptr<RecordingSpool> RecordingSpool::create(const Path& directory, Timestamp date,
                                                       const Env& env, const NameMaker& makeName) {
    const auto& scheduler = env.scheduler();
    files::createDirectories(directory, files::kPrivateFolderMode);
    if (!files::restrictToOwner(directory, files::Entry::folder))
        throwFileError(directory, "chmod");

    Path path;
    files::UniqueFd fd;
    for (int attempt = 0; attempt < kNameAttempts && !fd; ++attempt) {
        path = directory / (makeName ? makeName(date) : makeFileName(date));
        // O_EXCL makes open fail on an existing name, so an earlier recording cannot be
        // overwritten.
        fd = files::UniqueFd(
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, files::kPrivateFileMode));
        if (!fd) {
            if (errno != EEXIST) throwFileError(path, "open");
            continue;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            fd = files::UniqueFd();
            ::unlink(path.c_str());
            throw FileError(EWOULDBLOCK, path, "flock");
        }
        // A recovery pass may have taken the empty file for an orphan between the open and
        // the lock and deleted it; recording into an unlinked file would lose everything.
        struct stat opened {};
        struct stat named {};
        // Equal inode and device numbers prove that the name still leads to the locked file.
        // Otherwise the descriptor is dropped, which keeps the loop going with a new name.
        if (::fstat(fd.get(), &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
            fd = files::UniqueFd();
    }
    if (!fd) throw FileError(EEXIST, path, "open");

    try {
        // The header goes in before any sample, because flush reckons its offsets from
        // kHeaderBytes and completePart later patches the size fields in place.
        writeAtPosition(fd.get(), WavWriter::data({}, kSampleRate, 1));
    } catch (const FileError& error) {
        // Without this cleanup a failed start would leave a stray part file in the folder.
        fd = files::UniqueFd();
        ::unlink(path.c_str());
        throw FileError(error.code(), path, "write");
    }

    auto spool = std::make_shared<RecordingSpool>(Token{}, path, std::move(fd), scheduler);
    // The spool owns the timer, so a strong reference in the callback would form a cycle that
    // keeps the spool alive and its file locked.
    std::weak_ptr<RecordingSpool> weak = spool;
    spool->timer_ = spool->queue_.repeating(kTickSeconds, kTickSeconds, [weak] {
        if (const auto strong = weak.lock()) strong->flush(Sync::whenDue);
    });
    return spool;
}

// Members are initialised in declaration order, so lastSync_ has to be declared before queue_,
// which is handed the scheduler by move.
RecordingSpool::RecordingSpool(Token, Path partURL, files::UniqueFd handle,
                               std::shared_ptr<QueueScheduler> scheduler)
    : partURL_(std::move(partURL)),
      handle_(std::move(handle)),
      lastSync_(scheduler->now()),
      writeChunk_(&RecordingSpool::writeAtPosition),
      writeHeader_(&RecordingSpool::writeAtPosition),
      synchronizeFile_(&RecordingSpool::synchronize),
      queue_("orvanta.spool", std::move(scheduler)) {}

// Nothing is flushed here: samples still in pending_ are lost unless flushNow or finish ran first,
// and an unfinished part file stays on disk.
RecordingSpool::~RecordingSpool() = default;

// A block is taken whole or dropped whole. With a cap of 100 and 90 samples pending, a block of 20
// is dropped and counted, while a block of 10 just fits.
void RecordingSpool::append(std::span<const std::int16_t> samples) {
    std::lock_guard lock(mutex_);
    const auto incoming = static_cast<std::int64_t>(samples.size());
    if (static_cast<std::int64_t>(pending_.size()) + incoming > pendingCap_) {
        dropped_ += incoming;
        return;
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
}

// Has to run on queue_, since it uses the descriptor and the counters without a lock. A failed
// write does not throw: the samples go back to pending_ and the next flush tries them again.
void RecordingSpool::flush(Sync sync) {
    std::vector<std::int16_t> taken;
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short; the slow write below happens without it.
        taken.swap(pending_);
    }
    if (!handle_) return;
    const int fd = handle_.get();
    if (!taken.empty()) {
        try {
            // WAV samples are little-endian, so on such a machine the memory can be written as it
            // is; others convert into a buffer first.
            if constexpr (std::endian::native == std::endian::little) {
                writeChunk_(fd, {reinterpret_cast<const std::uint8_t*>(taken.data()),
                                 taken.size() * sizeof(std::int16_t)});
            } else {
                std::vector<std::uint8_t> bytes(taken.size() * 2);
                WavHeader::writeSamples(taken, bytes.data());
                writeChunk_(fd, bytes);
            }
            written_ += static_cast<std::int64_t>(taken.size());
            failed_ = false;
            failedTicks_ = 0;
        } catch (...) {
            failed_ = true;
            // Counts failed writes in a row. A good write sets it back to 0, and a flush with
            // nothing to write leaves it as it is.
            ++failedTicks_;
            // The file keeps only whole chunks; what a failed write left is cut off.
            const auto goodLength = static_cast<off_t>(WavWriter::kHeaderBytes) + 2 * written_;
            (void)::ftruncate(fd, goodLength);
            (void)::lseek(fd, goodLength, SEEK_SET);
            std::lock_guard lock(mutex_);
            // In front of whatever append has added meanwhile, so the samples stay in the order
            // they came.
            pending_.insert(pending_.begin(), taken.begin(), taken.end());
            // A negative cap counts as 0; cast directly to an unsigned type it would become a huge
            // limit.
            const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(pendingCap_, 0));
            if (pending_.size() > cap) {
                // The newest samples at the back are cut. With a cap of 100, 80 samples put back
                // and 40 new ones make 120, so the last 20 are dropped.
                dropped_ += static_cast<std::int64_t>(pending_.size() - cap);
                pending_.resize(cap);
            }
        }
    }
    const double now = queue_.scheduler().now();
    if (sync == Sync::whenDue && now - lastSync_ < kSyncSeconds) return;
    try {
        synchronizeFile_(fd);
    } catch (...) {
        // Stays set for good: a later fsync that succeeds does not prove that the earlier data
        // reached the disk, so finish then keeps the part name.
        syncFailed_ = true;
    }
    // Also moved on after a failure, so the next sync that is due waits the full interval.
    lastSync_ = now;
}

// Closing the descriptor also gives up the flock, and from then on a recovery pass may take the
// file.
void RecordingSpool::closeHandle() {
    handle_ = files::UniqueFd();
}

void RecordingSpool::flushNow() {
    queue_.sync([this] { flush(Sync::always); });
}

// The first result is stored, so repeated calls return it without touching the file again. An
// empty url means that no finished file was made; the second value counts samples that never
// reached the file.
RecordingSpool::Finalized RecordingSpool::finish() {
    return queue_.sync([this] {
        if (finished_) return *finished_;
        timer_.cancel();
        // whenDue is enough here, because the sync that follows runs in any case.
        flush(Sync::whenDue);
        bool mayFinish = false;
        if (handle_) {
            try {
                synchronizeFile_(handle_.get());
                mayFinish = !syncFailed_;
            } catch (...) {
                syncFailed_ = true;
            }
        }
        std::int64_t lost = 0;
        {
            std::lock_guard lock(mutex_);
            // Whatever is pending after the last flush could not be written and counts as lost,
            // together with the samples dropped earlier.
            lost = static_cast<std::int64_t>(pending_.size()) + dropped_;
            pending_.clear();
        }
        std::optional<Path> url;
        if (mayFinish) {
            try {
                // handle_ is still open and locked here, which keeps a recovery pass off the file
                // until the rename is done.
                url = completePart(partURL_, writeHeader_, synchronizeFile_);
            } catch (...) {
                // The ".wav.part" file stays for recovery.
            }
        }
        closeHandle();
        finalURL_ = url;
        finished_ = Finalized{url, lost};
        return *finished_;
    });
}

// Leaves the part file with its samples written but its header sizes not patched, and unlocked, as
// a dead process would. A later finish reports no file and no loss.
void RecordingSpool::simulateCrash() {
    queue_.sync([this] {
        timer_.cancel();
        if (finished_) return;
        flush(Sync::always);
        closeHandle();
        finished_ = Finalized{std::nullopt, 0};
    });
}

// Removes the file under either name: before finish the part name exists, afterwards the final
// one. The unlink of a name that is gone simply fails.
void RecordingSpool::discard() {
    queue_.sync([this] {
        timer_.cancel();
        {
            std::lock_guard lock(mutex_);
            pending_.clear();
        }
        closeHandle();
        ::unlink(partURL_.c_str());
        if (finalURL_) ::unlink(finalURL_->c_str());
    });
}

// Takes the data size from the file's length, patches it into the header, syncs, and only then
// renames, so a final name stands for a file with a complete header. stem() strips one extension,
// which is why the name should end in ".wav.part".
RecordingSpool::Path RecordingSpool::completePart(const Path& partFile, const Writer& writeHeader,
                                                  const Synchronizer& synchronizeFile) {
    // Recovery runs over whatever lies in the folder: never follow a link, never block on a
    // FIFO, write only into a regular file.
    files::UniqueFd fd(::open(partFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) throwFileError(partFile, "open");
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwFileError(partFile, "fstat");
    if (!S_ISREG(status.st_mode)) throw FileError(EINVAL, partFile, "open");
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) throwFileError(partFile, "lseek");

    const auto header = static_cast<std::uint64_t>(WavWriter::kHeaderBytes);
    const auto length = static_cast<std::uint64_t>(size);
    // Clearing the lowest bit leaves out half a sample: with an even header size, 7 bytes after
    // the header count as 6. A file no longer than the header gives 0 instead of wrapping around.
    const std::uint64_t dataBytes = length <= header ? 0 : (length & ~std::uint64_t{1}) - header;
    // Checked before the cast below, since the size fields hold only 32 bits.
    if (dataBytes > kMaxDataBytes) throw FileError(EFBIG, partFile, "read");

    try {
        for (const WavHeader::Patch& patch :
             WavHeader::sizePatches(static_cast<std::uint32_t>(dataBytes))) {
            seekTo(fd.get(), static_cast<off_t>(patch.offset), partFile);
            writeHeader(fd.get(), patch.bytes);
        }
        synchronizeFile(fd.get());
    } catch (const FileError& error) {
        throw FileError(error.code(), partFile, error.operation());
    }

    const Path folder = partFile.parent_path();
    const Path finished = partFile.stem();  // "rec-….wav"
    const std::string stem = finished.stem().string();
    const std::string extension = finished.extension().string();
    // A taken name gets a number: "rec-a.wav", then "rec-a-2.wav", then "rec-a-3.wav". Only EEXIST
    // leads to the next try; other errors go to the caller.
    for (int number = 1; number <= kFinishedNameAttempts; ++number) {
        const Path target =
            folder /
            (number == 1 ? finished.string() : stem + "-" + std::to_string(number) + extension);
        try {
            files::renameNoReplace(partFile, target);
        } catch (const FileError& error) {
            if (error.code() == EEXIST) continue;
            throw;
        }
        // Through the open descriptor: the renamed file itself, whatever the folder does.
        (void)files::restrictToOwner(fd.get());
        return target;
    }
    throw FileError(EEXIST, folder / finished, "rename");
}

std::int64_t RecordingSpool::pendingCap() const {
    std::lock_guard lock(mutex_);
    return pendingCap_;
}

// Lowering the cap trims nothing at once; it takes effect at the next append or failed write.
void RecordingSpool::setPendingCap(std::int64_t cap) {
    std::lock_guard lock(mutex_);
    pendingCap_ = cap;
}

// Going through queue_ keeps the exchange from falling into a running flush, and since sync waits,
// capturing the argument by reference is fine.
void RecordingSpool::setWriteChunk(Writer writer) {
    queue_.sync([&] { writeChunk_ = std::move(writer); });
}

void RecordingSpool::setWriteHeader(Writer writer) {
    queue_.sync([&] { writeHeader_ = std::move(writer); });
}

void RecordingSpool::setSynchronizeFile(Synchronizer synchronizer) {
    queue_.sync([&] { synchronizeFile_ = std::move(synchronizer); });
}

std::int64_t RecordingSpool::sampleCount() {
    return writtenSamples() + pendingSamples();
}

// Waits its turn on queue_, so it can be held up by a flush that is writing; pendingSamples needs
// only the mutex.
std::int64_t RecordingSpool::writtenSamples() {
    return queue_.sync([this] { return written_; });
}

bool RecordingSpool::writeFailed() {
    return queue_.sync([this] { return failed_; });
}

// A good write ends the first condition, but dropped_ is not reset, so after one lost sample this
// stays true.
bool RecordingSpool::persistentlyFailing() {
    const auto ticks = queue_.sync([this] { return failedTicks_; });
    return ticks >= persistentFailureTicks || droppedSamples() > 0;
}

std::int64_t RecordingSpool::pendingSamples() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(pending_.size());
}

std::int64_t RecordingSpool::droppedSamples() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(dropped_);
}

}  // namespace varn
