/*
 * Drives a recording spool through its life on a manual clock: samples are appended to memory,
 * written to a locked .wav.part file by a one-second tick, and the file gets its sizes and final
 * name on finish. Time moves only through env->advance, so a test decides exactly which ticks have
 * run. Replaceable write and synchronise functions let the tests count calls or make them fail.
 * The file on disk is then compared with consecutive ramps, which reveals lost, repeated or
 * reordered samples.
 */
#include "varn/core/RecordingSpool.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <ctime>

#include "FileTestSupport.h"
#include "varn/platform/Files.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Path = std::filesystem::path;

using testing::le32;
using testing::modeOf;

// Decodes what follows the 44-byte header as little-endian 16-bit samples. It goes by the file's
// length, not by the header's sizes, so it also reads a part file whose sizes were never filled
// in. The input must hold at least 44 bytes because the subtraction is unsigned; an odd last byte
// is left out.
std::vector<std::int16_t> samplesOf(const std::string& file) {
    std::vector<std::int16_t> out((file.size() - 44) / 2);
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<std::int16_t>(static_cast<unsigned char>(file[44 + 2 * k]) |
                                           (static_cast<unsigned char>(file[45 + 2 * k]) << 8));
    return out;
}

// The remainder keeps values within 16 bits. Below 32000, ramps join up: ramp(16000, 0) followed
// by ramp(10, 16000) equals ramp(16010, 0).
std::vector<std::int16_t> ramp(std::size_t n, int first) {
    std::vector<std::int16_t> out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<std::int16_t>((first + static_cast<int>(k)) % 32000);
    return out;
}

class RecordingSpoolTest : public testing::SandboxTest {
protected:
    Path folder() const { return root() / "data" / "recordings"; }
    std::shared_ptr<RecordingSpool> make(const RecordingSpool::NameMaker& name = {}) {
        return RecordingSpool::create(folder(), 1'741'064'767.0, *env, name);
    }

    std::shared_ptr<ManualEnv> env = Env::manual();
};

TEST_F(RecordingSpoolTest, CreatesALockedPartFileWithItsHeaderFirst) {
    // The file name uses local time, so the zone is fixed here, and tzset makes the C library take
    // it over before mktime runs.
    testing::ScopedEnv tz("TZ", "Europe/Berlin");
    ::tzset();
    std::tm local{};
    // Years count from 1900 and months from 0, so 125 and 2 mean March 2025.
    local.tm_year = 125;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // A negative value lets mktime work out whether summer time applies.
    local.tm_isdst = -1;
    // The fraction must not round the name up to the next second: it still ends in 050607.
    const auto date = static_cast<Timestamp>(std::mktime(&local)) + 0.75;
    // Made with wider rights on purpose: the 0700 expected below shows that create also tightens a
    // folder that already exists.
    files::createDirectories(folder(), 0755);
    const auto spool = RecordingSpool::create(folder(), date, *env);
    const std::string name = spool->partURL().filename().string();
    // An assertion, since the substr calls below rely on the length: 20 characters of prefix, 12
    // hex digits, then 9 of suffix.
    ASSERT_EQ(name.size(), std::string("rec-20250304-050607-0123456789ab.wav.part").size()) << name;
    EXPECT_EQ(name.substr(0, 20), "rec-20250304-050607-");
    EXPECT_EQ(name.substr(32), ".wav.part");
    EXPECT_EQ(name.substr(20, 12).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(spool->partURL().parent_path(), folder());
    EXPECT_EQ(modeOf(spool->partURL()), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);

    const std::string bytes = testing::readFile(spool->partURL());
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The size at offset 4 is the file's length less 8 bytes, so a bare header gives 44 - 8 = 36.
    // Offset 24 holds the sample rate and offset 40 the length of the audio in bytes.
    EXPECT_EQ(le32(bytes, 4), 36u);
    EXPECT_EQ(le32(bytes, 24), 16000u);
    EXPECT_EQ(le32(bytes, 40), 0u);
    // The lock excludes any other open file description.
    files::UniqueFd other(::open(spool->partURL().c_str(), O_RDONLY | O_CLOEXEC));
    // LOCK_NB makes the call fail at once; without it the test would wait for a lock that its own
    // spool holds.
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
}

TEST_F(RecordingSpoolTest, CreationFailures) {
    // The folder cannot be made: a file stands in its way.
    files::createDirectories(root() / "data");
    testing::writeFile(folder(), "x");
    try {
        make();
        FAIL() << "created";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
    std::filesystem::remove(folder());

    // Eight names that all exist: file-exists, nothing new on disk.
    files::createDirectories(folder());
    testing::writeFile(folder() / "taken.wav.part", "");
    int asked = 0;
    try {
        make([&](Timestamp) {
            ++asked;
            return std::string("taken.wav.part");
        });
        FAIL() << "created";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(asked, 8);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
    // A clash followed by a free name works.
    asked = 0;
    // The counter is 1 on the first call, which clashes, and 2 on the second, which succeeds.
    const auto spool =
        make([&](Timestamp) { return ++asked == 1 ? "taken.wav.part" : "free.wav.part"; });
    EXPECT_EQ(spool->partURL().filename(), "free.wav.part");
}

TEST_F(RecordingSpoolTest, TicksWriteEverySecondAndSynchroniseEveryFiveSeconds) {
    const auto spool = make();
    int syncs = 0;
    // Counts the calls but still does the real work, so the file is treated as usual.
    spool->setSynchronizeFile([&](int fd) {
        ++syncs;
        RecordingSpool::synchronize(fd);
    });
    const auto first = ramp(16000, 0);
    spool->append(first);
    // sampleCount already includes samples that are still in memory, while writtenSamples waits
    // for the tick.
    EXPECT_EQ(spool->sampleCount(), 16000);
    env->advance(0.999);
    EXPECT_EQ(spool->writtenSamples(), 0);
    EXPECT_EQ(std::filesystem::file_size(spool->partURL()), 44u);
    env->advance(0.001);
    EXPECT_EQ(spool->writtenSamples(), 16000);
    EXPECT_EQ(spool->pendingSamples(), 0);
    EXPECT_EQ(std::filesystem::file_size(spool->partURL()), 44u + 32000u);
    EXPECT_EQ(syncs, 0);
    env->advance(3.999);
    EXPECT_EQ(syncs, 0);
    env->advance(0.001);  // t = 5
    EXPECT_EQ(syncs, 1);
    env->advance(5);
    EXPECT_EQ(syncs, 2);
    spool->append(ramp(10, 16000));
    spool->flushNow();  // forced: written and synchronised at once
    EXPECT_EQ(syncs, 3);
    EXPECT_EQ(spool->writtenSamples(), 16010);
    // Stops at t = 14, short of the next five-second mark, so the forced synchronisation is not
    // followed by another one.
    env->advance(4);
    EXPECT_EQ(syncs, 3);
    EXPECT_EQ(samplesOf(testing::readFile(spool->partURL())), ramp(16010, 0));
}

TEST_F(RecordingSpoolTest, RefusesWholeBuffersBeyondTheCap) {
    const auto spool = make();
    EXPECT_EQ(spool->pendingCap(), RecordingSpool::maxPendingSamples);
    spool->setPendingCap(3000);
    spool->append(ramp(2500, 0));
    // 2500 + 1000 would pass 3000, so the whole buffer is refused instead of the 500 samples that
    // would fit. A drop alone makes the spool count as persistently failing, although no write has
    // failed.
    spool->append(ramp(1000, 0));
    EXPECT_EQ(spool->droppedSamples(), 1000);
    EXPECT_EQ(spool->pendingSamples(), 2500);
    EXPECT_TRUE(spool->persistentlyFailing());
    spool->append(ramp(500, 0));  // exactly at the cap
    EXPECT_EQ(spool->pendingSamples(), 3000);
}

TEST_F(RecordingSpoolTest, FailedWritesAreCutBackAndRetriedOldestFirst) {
    const auto spool = make();
    spool->append(ramp(100, 0));
    env->advance(1);
    ASSERT_EQ(spool->writtenSamples(), 100);

    bool failing = true;
    int attempts = 0;
    spool->setWriteChunk([&](int fd, std::span<const std::uint8_t> bytes) {
        ++attempts;
        if (!failing) return RecordingSpool::writeAtPosition(fd, bytes);
        // Half a chunk reaches the file before the failure.
        RecordingSpool::writeAtPosition(fd, bytes.first(bytes.size() / 2 + 1));
        throw FileError(ENOSPC, {}, "write");
    });
    for (int tick = 0; tick < 3; ++tick) {
        spool->append(ramp(1000, 100 + 1000 * tick));
        env->advance(1);
        EXPECT_TRUE(spool->writeFailed());
        // Still the header and the first 100 samples: the partial chunk is gone, so a retry starts
        // at a clean sample boundary.
        EXPECT_EQ(std::filesystem::file_size(spool->partURL()), 44u + 200u) << tick;
        // Only the third failed tick in a row raises the flag.
        EXPECT_EQ(spool->persistentlyFailing(), tick == 2) << tick;
    }
    // One attempt for each tick: a failed chunk ends the tick instead of being tried again at
    // once.
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(spool->pendingSamples(), 3000);
    EXPECT_EQ(spool->droppedSamples(), 0);

    // Past the cap after a failure, the newest samples go.
    spool->setPendingCap(3500);
    spool->append(ramp(500, 3100));
    env->advance(1);
    EXPECT_EQ(spool->pendingSamples(), 3500);
    spool->append(ramp(0, 0));
    failing = true;
    spool->setPendingCap(3200);
    env->advance(1);
    // 3500 waiting samples are cut to 3200. The ramp survives up to 3299, so after recovery the
    // file holds 100 + 3200 = 3300 samples without a gap.
    EXPECT_EQ(spool->droppedSamples(), 300);

    failing = false;
    env->advance(1);
    EXPECT_FALSE(spool->writeFailed());
    EXPECT_EQ(spool->writtenSamples(), 3300);
    EXPECT_EQ(samplesOf(testing::readFile(spool->partURL())), ramp(3300, 0));
    EXPECT_TRUE(spool->persistentlyFailing());  // samples were dropped
    // finish can be called again and repeats its result, so the expected url may come from a
    // second call in the same expression.
    EXPECT_EQ(spool->finish(), (RecordingSpool::Finalized{spool->finish().url, 300}));
}

TEST_F(RecordingSpoolTest, FinishFillsTheSizesAndNumbersTakenNames) {
    const auto spool = make([](Timestamp) { return "rec-a.wav.part"; });
    testing::writeFile(folder() / "rec-a.wav", "older");
    spool->append(ramp(100, 7));
    const auto result = spool->finish();
    EXPECT_TRUE(result.complete());
    ASSERT_TRUE(result.url);
    EXPECT_EQ(result.url->filename(), "rec-a-2.wav");
    EXPECT_FALSE(std::filesystem::exists(spool->partURL()));
    EXPECT_EQ(testing::readFile(folder() / "rec-a.wav"), "older");
    const std::string bytes = testing::readFile(*result.url);
    EXPECT_EQ(bytes.size(), 244u);
    // 244 - 8 = 236, and 100 samples of two bytes make 200.
    EXPECT_EQ(le32(bytes, 4), 236u);
    EXPECT_EQ(le32(bytes, 40), 200u);
    EXPECT_EQ(samplesOf(bytes), ramp(100, 7));
    EXPECT_EQ(modeOf(*result.url), 0600u);
    EXPECT_EQ(spool->finish(), result);
    EXPECT_EQ(spool->finalize(), result.url);

    // Nothing written: a header with sizes 36 and 0.
    const auto empty = make();
    const auto url = empty->finalize();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->extension(), ".wav");
    const std::string header = testing::readFile(*url);
    EXPECT_EQ(header.size(), 44u);
    EXPECT_EQ(le32(header, 4), 36u);
    EXPECT_EQ(le32(header, 40), 0u);
    // Discard after finishing removes the finished file.
    empty->discard();
    EXPECT_FALSE(std::filesystem::exists(*url));
}

TEST_F(RecordingSpoolTest, AFailedSynchronisationKeepsThePartName) {
    const auto spool = make();
    spool->append(ramp(50, 0));
    spool->setSynchronizeFile([](int) { throw FileError(EIO, {}, "fsync"); });
    spool->flushNow();
    // The working function is back before finish runs, so only the remembered failure can keep the
    // file from getting its final name.
    spool->setSynchronizeFile(&RecordingSpool::synchronize);
    const auto result = spool->finish();
    EXPECT_EQ(result, (RecordingSpool::Finalized{std::nullopt, 0}));
    // Nothing was dropped, yet without a url the result is not complete.
    EXPECT_FALSE(result.complete());
    EXPECT_EQ(std::filesystem::file_size(spool->partURL()), 144u);
}

TEST_F(RecordingSpoolTest, SimulatedCrashLeavesThePartFileAsACrashWould) {
    const auto spool = make();
    spool->append(ramp(300, 0));
    env->advance(1);
    spool->append(ramp(200, 300));
    spool->simulateCrash();
    const std::string bytes = testing::readFile(spool->partURL());
    EXPECT_EQ(le32(bytes, 4), 36u);
    EXPECT_EQ(le32(bytes, 40), 0u);
    // The 200 samples still in memory reach the file as well, but the header keeps the sizes of an
    // empty recording.
    EXPECT_EQ(samplesOf(bytes), ramp(500, 0));
    EXPECT_EQ(spool->finish(), (RecordingSpool::Finalized{std::nullopt, 0}));
    // The lock went with the handle.
    files::UniqueFd other(::open(spool->partURL().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    spool->discard();
    EXPECT_FALSE(std::filesystem::exists(spool->partURL()));
}

TEST_F(RecordingSpoolTest, AReleasedSpoolLeavesItsPartFileAndStopsTicking) {
    Path part;
    {
        const auto spool = make();
        part = spool->partURL();
        spool->append(ramp(10, 0));
    }
    // No tick may stay queued once the last pointer to the spool is gone.
    EXPECT_EQ(env->queues().pending(), 0u);
    env->advance(3);
    // The ten samples were never written, because no tick came before the release, and releasing
    // the spool does not flush them.
    EXPECT_EQ(std::filesystem::file_size(part), 44u);
}

}  // namespace
}  // namespace varn
