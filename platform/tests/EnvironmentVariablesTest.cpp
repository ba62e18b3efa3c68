/*
 * Checks that a snapshot of the environment keeps the variables as they were when it was taken,
 * and that a child process started with one receives them.
 */
#include "varn/platform/EnvironmentVariables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "varn/testing/Tool.h"

namespace varn {
namespace {

// Copies the entries into strings; the list has no count and ends at a null pointer.
std::vector<std::string> snapshotEntries(const environment::Snapshot& snapshot) {
    std::vector<std::string> entries;
    for (char* const* entry = snapshot.entries(); *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

TEST(EnvironmentSnapshotTest, CopiesTheVariablesOfTheMomentItIsTaken) {
    // The value holds a further "=" and a space, so an entry that was cut or split there would not
    // match below.
    environment::set("VARN_SNAPSHOT_TRIAL", "a=b c");
    const environment::Snapshot before;
    // Removed between the two snapshots: the first must still have it, the second must not.
    environment::unset("VARN_SNAPSHOT_TRIAL");
    const environment::Snapshot after;

    const auto kept = snapshotEntries(before);
    EXPECT_NE(std::find(kept.begin(), kept.end(), "VARN_SNAPSHOT_TRIAL=a=b c"), kept.end());
    for (const std::string& entry : snapshotEntries(after))
        EXPECT_NE(entry.rfind("VARN_SNAPSHOT_TRIAL=", 0), 0u) << entry;
}

TEST(EnvironmentSnapshotTest, AChildStartedWithItSeesTheVariables) {
    // runTool starts its child with a snapshot.
    environment::set("VARN_SNAPSHOT_CHILD", "seen by the child");
    const auto result = testing::runTool({"sh", "-c", "printf %s \"$VARN_SNAPSHOT_CHILD\""});
    // Removed before the checks, so that the variable does not stay set for later tests in this
    // process.
    environment::unset("VARN_SNAPSHOT_CHILD");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "seen by the child");
}

}  // namespace
}  // namespace varn
