/*
 * Checks how a number of free bytes becomes a state, how that state becomes a German notice, and
 * how the number is measured for a path. The first two steps are tested with fixed values. The
 * measurement runs against the real file system, including paths that do not exist yet.
 */
#include "varn/core/DiskSpace.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using State = DiskSpace::State;

// Both bounds belong to the better state: 200,000,000 is already low and 2,000,000,000 already ok.
// Zero is a real reading and critical, while a negative or absent number is unknown.
TEST(DiskSpaceTest, EvaluateThresholds) {
    EXPECT_EQ(DiskSpace::evaluate(199'999'999), State::critical(199'999'999));
    EXPECT_EQ(DiskSpace::evaluate(0), State::critical(0));
    EXPECT_EQ(DiskSpace::evaluate(200'000'000), State::low(200'000'000));
    EXPECT_EQ(DiskSpace::evaluate(1'999'999'999), State::low(1'999'999'999));
    EXPECT_EQ(DiskSpace::evaluate(2'000'000'000), State::ok(2'000'000'000));
    EXPECT_EQ(DiskSpace::evaluate(std::nullopt), State::unknown());
    EXPECT_EQ(DiskSpace::evaluate(-1), State::unknown());
    // Equality covers the byte count as well as the kind of state.
    EXPECT_NE(State::low(5), State::low(6));
    EXPECT_NE(State::low(5), State::critical(5));
}

TEST(DiskSpaceTest, LabelsAndNotices) {
    struct Case {
        State state;
        bool recording;
        std::optional<std::string> notice;
    };
    // The unit is chosen before rounding: 999,600,000 is under a billion and therefore reads 1000
    // MB, while a full billion reads 1,0 GB. Recording changes the wording only for critical, and
    // unknown is silent unless a recording runs.
    const std::vector<Case> cases = {
        {State::ok(5'000'000'000), false, std::nullopt},
        {State::ok(5'000'000'000), true, std::nullopt},
        {State::low(1'500'000'000), false, "Speicher knapp, noch 1,5 GB"},
        {State::low(1'500'000'000), true, "Speicher knapp, noch 1,5 GB"},
        {State::low(999'600'000), false, "Speicher knapp, noch 1000 MB"},
        {State::low(1'000'000'000), false, "Speicher knapp, noch 1,0 GB"},
        {State::low(999'499'999), true, "Speicher knapp, noch 999 MB"},
        {State::critical(150'000'000), false, "Speicher fast voll, noch 150 MB"},
        {State::critical(150'000'000), true,
         "Speicher fast voll (150 MB), Audio angehalten, Text wird weiter gesichert"},
        {State::critical(499'999), false, "Speicher fast voll, noch 0 MB"},
        {State::critical(500'000), false, "Speicher fast voll, noch 1 MB"},
        {State::ok(12'345'678'901), false, std::nullopt},
        {State::unknown(), false, std::nullopt},
        {State::unknown(), true, "Freier Speicher unbekannt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiskSpace::notice(c.state, c.recording), c.notice)
            << c.state.freeBytes().value_or(-1) << " recording " << c.recording;
    }
    EXPECT_EQ(DiskSpace::label(12'345'678'901), "12,3 GB");
    EXPECT_EQ(DiskSpace::label(0), "0 MB");
    // The largest value must neither overflow while rounding nor gain digit grouping.
    EXPECT_EQ(DiskSpace::label(INT64_MAX), "9223372036,9 GB");
}

class DiskSpaceFreeTest : public testing::SandboxTest {};

TEST_F(DiskSpaceFreeTest, MissingPathsAreMeasuredOnTheNearestExistingAncestor) {
    const auto existing = DiskSpace::free(root());
    ASSERT_TRUE(existing.has_value());
    EXPECT_GE(*existing, 0);
    // None of the folders below the root exists, not even those around the "..", so the search has
    // to climb back to the root.
    const auto missing = DiskSpace::free(root() / "not" / "yet" / ".." / "there" / "clip.wav");
    ASSERT_TRUE(missing.has_value());
    // Same volume; other processes may write in between, so allow some slack.
    EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(*existing), 256e6);
}

TEST_F(DiskSpaceFreeTest, AncestorOnAnotherVolume) {
    // /proc reports no free blocks; a path below it that does not exist is measured there
    // (0, a valid answer) and not on the root volume.
    struct statvfs proc {};
    // Zero can be expected only where /proc is mounted and really reports no free blocks;
    // elsewhere the test is skipped.
    if (::statvfs("/proc", &proc) != 0 || proc.f_bavail != 0) GTEST_SKIP() << "no empty /proc";
    // An absent result would not equal 0, so this also tells a full volume from a failed
    // measurement.
    EXPECT_EQ(DiskSpace::free("/proc/no/such/folder"), 0);
}

}  // namespace
}  // namespace varn
