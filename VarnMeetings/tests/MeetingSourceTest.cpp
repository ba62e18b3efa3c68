/*
 * Runs one set of assertions against two implementations of the same interface, one reading an
 * archive through an index and one holding meetings in memory. SetUp builds the meetings, saves
 * them to the archive and records the shares; sources() then puts both implementations over that
 * state. Both hold the same share store, so a change to its file must show through either of them.
 */
#include "varn/meetings/MeetingSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/ArchiveMeetingSource.h"
#include "varn/meetings/InMemoryMeetingSource.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/MeetingIndex.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestKeys.h"

namespace varn::testing {
namespace {

// The same meetings and shares behind both sources: one shared, one shared and revoked, one
// never shared; latest start first, as the index gives them.
class MeetingSourceTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        shares_ = std::make_shared<AgentShareStore>(root() / "meetings" / "agent-shares.json");
        // Start times step down by one day from m1 to m3, so the expected listing m1, m2 also pins
        // the order.
        Meeting shared = fullMeeting("m1");
        shared.startedAt = kMarchFirst + 2 * kDay;
        shared.profile = MeetingPrivacyProfile::privat;  // the store refuses to share kunde
        Meeting revoked = bareMeeting("m2", kMarchFirst + kDay);
        revoked.segments.push_back(segment("s1", 0, 1, "Hallo"));
        meetings_ = {shared, revoked, bareMeeting("m3", kMarchFirst)};
        const MeetingArchive archive(root() / "meetings", keys_);
        for (const Meeting& meeting : meetings_)
            ASSERT_TRUE(archive.save(meeting));
        // Saving comes first and sharing second. m3 is archived but has no share entry, which
        // separates being stored from being readable.
        ASSERT_TRUE(shares_->share(shared, kMarchFirst).has_value());
        ASSERT_TRUE(shares_->share(revoked, kMarchFirst).has_value());
        ASSERT_TRUE(shares_->revoke("m2", kMarchFirst + 1));
    }

    std::vector<std::pair<std::string, std::shared_ptr<const MeetingSource>>> sources() const {
        // The archive is opened again with the keys used for saving; another key set could not
        // read the meetings written in SetUp.
        auto index = std::make_shared<MeetingIndex>(MeetingArchive(root() / "meetings", keys_));
        return {{"archive", std::make_shared<ArchiveMeetingSource>(index, shares_)},
                {"in memory", std::make_shared<InMemoryMeetingSource>(meetings_, shares_)}};
    }

    std::shared_ptr<const JournalKeyStore> keys_ = freshKey();
    std::shared_ptr<AgentShareStore> shares_;
    std::vector<Meeting> meetings_;
};

TEST_F(MeetingSourceTest, BothSourcesGiveTheSharedMeetingsAlike) {
    for (const auto& [name, source] : sources()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(&source->shares(), shares_.get());
        std::vector<std::string> ids;
        for (const auto& digest : source->digests()) {
            ids.push_back(digest->header().id);
            // An id other than m1 is compared with m2, so a stray m3 would fail here as well as in
            // the list of ids.
            const Meeting& meeting = digest->header().id == "m1" ? meetings_[0] : meetings_[1];
            EXPECT_EQ(digest->fingerprint(), AgentShareStore::fingerprint(meeting));
            EXPECT_EQ(digest->header().segmentsCount, meeting.segments.size());
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2"}));

        const auto one = source->meeting("m1");
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(AgentShareStore::fingerprint(*one), AgentShareStore::fingerprint(meetings_[0]));
        EXPECT_NE(source->meeting("m2"), nullptr) << "a revoked share is still read";
        EXPECT_EQ(source->meeting("m3"), nullptr) << "never shared";
        EXPECT_EQ(source->meeting("nope"), nullptr);
    }
}

TEST_F(MeetingSourceTest, AnUnreadableSharesFileSharesNothing) {
    // The store object has already recorded shares by now. Both sources must still come up empty,
    // so the answer has to follow the file's present content.
    writeFile(shares_->url(), "{kaputt");
    for (const auto& [name, source] : sources()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(source->digests().empty());
        EXPECT_EQ(source->meeting("m1"), nullptr);
    }
}

}  // namespace
}  // namespace varn::testing
