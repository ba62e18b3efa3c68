// The store remembers what it verified of a file only under the file's identity: an edit in
// place that keeps size and modification time still moves the change time and is caught at the
// next call. The store's clock runs an hour ahead, so every file counts as settled and what was
// read is remembered at once.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "ClipStoreFixture.h"
#include "ClipTestSupport.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/FileIdentity.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/Text.h"
#include "varn/platform/Uuid.h"

namespace varn::testing {
namespace {

constexpr double kAnHour = 3600;

class ClipStoreMemoryTest : public ClipStoreTestBase {
protected:
    void SetUp() override {
        ClipStoreTestBase::SetUp();
        env = std::make_shared<ManualEnv>(Clock::system().now() + kAnHour);
        store = std::make_unique<ClipStore>(root() / "lib" / "Clips", keys,
                                            ClipStore::IdentitySource{}, *env);
    }

    // A sealed package with a transcript, read once through every path that remembers.
    ClipPackage warmed(const std::string& id) {
        const ClipPackage made = finished(id, MeetingPrivacyProfile::privat);
        store->saveTranscript({{0, 1, "Angebot gesendet"}}, made);
        const auto listed = store->list();
        EXPECT_EQ(listed.size(), 1u);
        const ClipPackage& package = listed.front();
        EXPECT_EQ(ClipProfileSeal::denial(package, kMCP, ClipProfileSeal::boundFiles),
                  std::nullopt);
        EXPECT_TRUE(ClipProfileSeal::sealedTranscript(package, kMCP));
        return package;
    }

    // testing::editInPlace, checked: same size, same modification time, another change time.
    static void editInPlace(const Path& file, std::size_t offset) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        testing::editInPlace(file, offset);
        const auto after = FileIdentity::of(file);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->size, before.st_size);
        EXPECT_EQ(after->modifiedNs, FileIdentity::of(before).modifiedNs);
        EXPECT_NE(after->changedNs, FileIdentity::of(before).changedNs);
    }

    // Its wall clock runs on the real one's time line (the files' change times), an hour ahead.
    std::shared_ptr<ManualEnv> env;
};

TEST_F(ClipStoreMemoryTest, AnEditInPlaceIsCaughtAtTheNextCall) {
    struct Case {
        const char* file;
        std::size_t offset;  // a byte whose change keeps the file readable where it matters
        bool sealHolds;      // the package still loads with its sealed profile
        bool transcriptShown;
    };
    const std::array<Case, 3> cases{{
        {.file = "transcript.json", .offset = 20, .sealHolds = true, .transcriptShown = false},
        {.file = "profile.seal", .offset = 30, .sealHolds = false, .transcriptShown = false},
        {.file = "clip.mp4", .offset = 2, .sealHolds = true, .transcriptShown = true},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove_all(store->root());
        const ClipPackage package = warmed(kID);
        editInPlace(package.url / c.file, c.offset);

        const auto listed = store->list();
        ASSERT_EQ(listed.size(), 1u);
        const ClipPackage& now = listed.front();
        EXPECT_EQ(now.sealedProfile.has_value(), c.sealHolds);
        const auto denial = ClipProfileSeal::denial(now, kMCP, ClipProfileSeal::boundFiles);
        EXPECT_EQ(denial, c.sealHolds ? std::optional<std::string>(ClipProfileSeal::kFilesChanged)
                                      : std::optional<std::string>(now.lockReason()));
        EXPECT_EQ(ClipProfileSeal::sealedTranscript(now, kMCP).has_value(), c.transcriptShown);
        // The package value read before the edit is judged by the disk as it is now.
        EXPECT_TRUE(ClipProfileSeal::denial(package, kMCP, ClipProfileSeal::boundFiles));
    }
}

TEST_F(ClipStoreMemoryTest, AManifestEditedInPlaceIsReadAgain) {
    const ClipPackage package = warmed(kID);
    const Path file = package.manifestURL();
    const auto at = readFile(file).find("\"ready\"");
    ASSERT_NE(at, std::string::npos);
    // The state's name loses a letter: the manifest no longer decodes.
    editInPlace(file, at + 2);
    EXPECT_TRUE(store->list().empty()) << "a manifest that no longer decodes leaves the list";
    EXPECT_EQ(store->load(package.url), std::nullopt);
}

TEST_F(ClipStoreMemoryTest, ListedPackageIsTheListsFirstWithThatID) {
    finished(kID, MeetingPrivacyProfile::privat);
    finished(kOtherID, MeetingPrivacyProfile::kunde, 1740821500);
    for (const std::string& id : {std::string(kID), text::asciiLowercased(kOtherID)}) {
        const auto listed = store->list();
        const auto found = store->listedPackage(id);
        ASSERT_TRUE(found);
        const auto expected = std::find_if(listed.begin(), listed.end(), [&](const auto& p) {
            return p.manifest.id == uuid::normalised(id);
        });
        ASSERT_NE(expected, listed.end());
        EXPECT_EQ(*found, *expected);
    }
    EXPECT_EQ(store->listedPackage("11111111-2222-4333-8444-555555555555"), std::nullopt);
    EXPECT_EQ(store->listedPackage("../" + std::string(kID)), std::nullopt);
}

}  // namespace
}  // namespace varn::testing
