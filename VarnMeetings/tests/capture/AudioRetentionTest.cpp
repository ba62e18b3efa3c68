/*
 * Runs the retention sweep over a sandboxed track folder and checks which files go and what the
 * returned log line says. The fixture gives files a modification time relative to a fixed moment,
 * and each sweep is passed its own time, so the real clock plays no part. The log line shows local
 * time, which is why the tests also control the TZ variable.
 */
#include "varn/capture/AudioRetention.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <set>

#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Path = std::filesystem::path;
using testing::writeFile;

using testing::kDay;                             // kunde keeps audio for a day
constexpr Timestamp kNow = 1'700'000'000 + 0.5;  // 2023-11-14 22:13:20.5 UTC

class AudioRetentionTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The C library reads TZ again at tzset, so each change of the variable is followed by
        // that call.
        tz_.emplace("TZ", "UTC");
        ::tzset();
    }
    void TearDown() override {
        // Resetting puts the former TZ back, and this has to come before tzset or the process
        // would stay on UTC for later tests.
        tz_.reset();
        ::tzset();
        SandboxTest::TearDown();
    }

    Path folder() const { return root() / "kunde" / "m-1" / "mic"; }

    // A file whose last modification lies `age` seconds before kNow.
    Path aged(const std::string& name, double age) const {
        const Path path = folder() / name;
        writeFile(path, "x");
        setAge(path, age);
        return path;
    }

    static void setAge(const Path& path, double age) {
        const double modified = kNow - age;
        timespec times[2];
        // Rounding down keeps the nanosecond part between 0 and 1e9, as utimensat requires. The
        // half second of kNow is exact in binary, so a file aged by exactly the retention lands on
        // the limit and not beside it.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(modified));
        times[0].tv_nsec = times[1].tv_nsec =
            static_cast<long>((modified - std::floor(modified)) * 1e9);
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

private:
    std::optional<testing::ScopedEnv> tz_;
};

TEST_F(AudioRetentionTest, RemovesExpiredAudioWithItsSidecar) {
    // Three audio files expire: rec-a.wav, rec-b.wav.part and rec-d.wav. Their sidecars go too but
    // are not counted. The text file stays, and so does rec-c.WAV, because the suffix is matched
    // with its case.
    aged("rec-a.wav", 2 * kDay);
    aged("rec-b.wav.part", 2 * kDay);
    aged("rec-a.timeline.json", 2 * kDay);
    aged("rec-b.timeline.json", 2 * kDay);
    aged("notes.txt", 2 * kDay);
    aged("rec-c.WAV", 2 * kDay);
    aged("rec-d.wav", kDay);         // exactly the retention: removed
    aged("rec-d.timeline.json", 0);  // goes with it, whatever its own age
    aged("rec-e.wav", kDay - 1);     // younger
    aged("rec-f.wav", -1);           // modified after the sweep's time
    std::filesystem::create_directories(folder() / "old.wav");
    // The age is set after creation, which stamps the folder with the real time. Being old enough,
    // it can only survive because it is no regular file.
    setAge(folder() / "old.wav", 2 * kDay);

    const auto deletion =
        AudioRetention::sweep(folder(), MeetingPrivacyProfile::kunde, "Weekly", kNow);
    EXPECT_EQ(deletion, (AudioRetention::Deletion{
                            3, kNow, "3 Audiodateien von Meeting „Weekly“ gelöscht 22:13"}));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "rec-c.WAV", "rec-e.wav", "rec-f.wav",
                                           "old.wav"}));
}

TEST_F(AudioRetentionTest, LogLines) {
    // This value lies over the fixture's UTC and is undone when the test body ends, before
    // TearDown restores the outer one.
    const testing::ScopedEnv berlin("TZ", "Europe/Berlin");
    ::tzset();
    // Measured from twoFive, these files are still almost 39 hours old, so they are past the
    // one-day retention.
    aged("rec-a.wav", 2 * kDay);
    aged("rec-b.wav.part", 2 * kDay);
    aged("rec-a.timeline.json", 2 * kDay);
    aged("notes.txt", 2 * kDay);
    // 13:05 UTC, 14:05 in Berlin in November; nine hours before kNow.
    const Timestamp twoFive = 1'700'000'000 - 32900;
    EXPECT_EQ(
        AudioRetention::sweep(folder(), MeetingPrivacyProfile::kunde, "Weekly", twoFive).logLine,
        "2 Audiodateien von Meeting „Weekly“ gelöscht 14:05");
    EXPECT_TRUE(std::filesystem::exists(folder() / "notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "rec-a.timeline.json"));

    aged("rec-c.wav", 2 * kDay);
    // One file takes the singular "Audiodatei"; two, and zero below, take the plural.
    EXPECT_EQ(
        AudioRetention::sweep(folder(), MeetingPrivacyProfile::kunde, "Weekly", twoFive).logLine,
        "1 Audiodatei von Meeting „Weekly“ gelöscht 14:05");

    const auto missing =
        AudioRetention::sweep(root() / "missing", MeetingPrivacyProfile::kunde, "Weekly", twoFive);
    // A folder that does not exist counts as an empty one: no exception, and still a complete log
    // line.
    EXPECT_EQ(missing.files, 0);
    EXPECT_EQ(missing.logLine, "0 Audiodateien von Meeting „Weekly“ gelöscht 14:05");
    // The meeting folder holds only track folders: nothing is entered.
    aged("rec-d.wav", 2 * kDay);
    EXPECT_EQ(AudioRetention::sweep(folder().parent_path(), MeetingPrivacyProfile::kunde, "Weekly",
                                    twoFive)
                  .files,
              0);
}

}  // namespace
}  // namespace varn
