// The store's listing keeps what it examined: with the library watched it examines only the
// packages the kernel names, without a watch every package once per listing, and the checks of
// the same call take the files as listed. Both must give what a fresh store and checks that
// examine everything now give, through every kind of change between calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ClipStoreFixture.h"
#include "ClipTestSupport.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Log.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/Text.h"
#include "varn/testing/WatchFaults.h"

namespace varn::testing {
namespace {

namespace fs = std::filesystem;
using ListedReading = ClipProfileSeal::Reading;

constexpr char kThirdClip[] = "1B2C3D4E-5F60-4172-8394-B5C6D7E8F9A0";

class ClipLibraryTest : public ClipStoreTestBase {
protected:
    // A store with its own kept listing over the same folder and keys as the fixture's store. The
    // files argument lets a test put a file system with faults under the watch.
    ClipStore watchedStore(const FileSystem& files = FileSystem::system()) const {
        return ClipStore(store->root(), keys, {}, Env::system(), FolderWatching::kernel, files);
    }

    // A package with a transcript that may go to an agent.
    void make(const std::string& id, Timestamp createdAt, const std::string& said) {
        const ClipPackage made = finished(id, MeetingPrivacyProfile::privat, createdAt);
        store->saveTranscript({{0, 1, said}}, made);
    }

    // Everything an agent's checks decide of the listing, as one text. `reading` is how the
    // checks look at the files; `now` examines everything again.
    static std::string decided(const ClipStore& library, ListedReading reading) {
        // One line is written per package in listing order, so a difference in order shows up as
        // well as one in content.
        std::string out;
        for (const auto& package : *library.listing()) {
            out += package->manifest.id + " " + std::string(rawValue(package->manifest.profile)) +
                   (package->sealedProfile ? " sealed" : " unsealed") +
                   (package->lockMarked ? " locked" : "") + " | " +
                   ClipProfileSeal::denial(
                       *package, kMCP, std::array<std::string_view, 1>{ClipPackage::transcriptName},
                       reading)
                       .value_or("allowed") +
                   " | ";
            // No transcript is written as "withheld", while an allowed but empty one adds nothing,
            // so the two cases stay apart in the text.
            const auto transcript = ClipProfileSeal::sealedTranscript(*package, kMCP, reading);
            if (!transcript) {
                out += "withheld";
            } else {
                for (const ClipTranscriptSegment& segment : *transcript)
                    out += segment.text + ";";
            }
            out += "\n";
        }
        return out;
    }
};

// Takes two long-lived stores, one watching and one not, through a chain of changes and compares
// each with a store made on the spot. The steps build on one another, so moving or removing one
// changes what the later ones start from.
TEST_F(ClipLibraryTest, WatchedAndStatingListingsAgreeWithAFreshLookThroughEveryChange) {
    make(kID, 1740821400, "Angebot gesendet");
    make(kOtherID, 1740821460, "Rechnung offen");
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"unchanged", [] {}},
        {"transcript rewritten in place, times put back",
         [&] { editInPlace(packagePath(kID) / "transcript.json", 20); }},
        {"transcript saved again",
         [&] {
             // The change goes through the fixture's store, a third object. The two stores under
             // comparison can learn of it only from the disk.
             store->saveTranscript({{0, 1, "Angebot neu"}}, *store->package(kID));
         }},
        {"seal broken in place", [&] { editInPlace(packagePath(kOtherID) / "profile.seal", 30); }},
        {"made local-only",
         [&] {
             // The copy is changed and handed to update, which has to carry the new profile to
             // disk. From here on the decisions for this clip are those of the profile kunde.
             ClipPackage local = *store->package(kID);
             local.manifest.profile = MeetingPrivacyProfile::kunde;
             store->update(local);
         }},
        {"added", [&] { make(kThirdClip, 1740821520, "Drittes Angebot"); }},
        {"lock mark removed and put back",
         [&] {
             // The mark comes back with the same bytes but as a new file, so the decision should
             // end up where it was.
             const fs::path mark = *ClipProfileSeal::lockURL(kID, store->root());
             const std::string kept = readFile(mark);
             fs::remove(mark);
             writeFile(mark, kept);
         }},
        {"lock marks removed", [&] { fs::remove_all(store->root() / ".locks"); }},
        {"swapped by rename",
         [&] {
             // The other clip's package now lies in the third clip's folder, so the id in its
             // manifest no longer matches the folder it is found in.
             fs::rename(packagePath(kThirdClip), root() / "away");
             fs::rename(packagePath(kOtherID), packagePath(kThirdClip));
         }},
        {"removed", [&] { fs::remove_all(packagePath(kThirdClip)); }},
        {"library deleted and restored",
         [&] {
             // The path vanishes and returns with the same contents, all between two listings. A
             // store that only followed the old folder or the empty path would answer wrongly.
             fs::rename(store->root(), root() / "backup");
             fs::create_directories(store->root().parent_path());
             fs::rename(root() / "backup", store->root());
         }},
        {"data root deleted and made again",
         [&] {
             // The folders at these paths are new ones afterwards, so whatever a store kept or
             // watched of the old ones no longer applies.
             fs::remove_all(root() / "lib");
             make(kOtherID, 1740821460, "Wieder da");
         }},
    };
    // Both are made once, before the loop, because what they remember from earlier steps is what
    // is being tried. A store made inside the loop would have nothing out of date to get wrong.
    const ClipStore watched = watchedStore();
    const ClipStore stating(store->root(), keys);
    for (const Step& step : steps) {
        step.change();
        // The yardstick: a new store has no kept listing, and the reading `now` examines the files
        // again instead of taking them as listed.
        const std::string expected = decided(ClipStore(store->root(), keys), ListedReading::now);
        EXPECT_EQ(decided(watched, ListedReading::asListed), expected) << step.what;
        EXPECT_EQ(decided(stating, ListedReading::asListed), expected) << step.what;
        // Nothing changed since: the same answers, from the same package objects.
        const auto before = watched.listing();
        EXPECT_EQ(decided(watched, ListedReading::asListed), expected) << step.what;
        const auto after = watched.listing();
        // The sizes must agree before the loop indexes both listings. Comparing the pointers shows
        // that packages without changes are reused, which equal text could not show.
        ASSERT_EQ(after->size(), before->size());
        for (std::size_t i = 0; i < after->size(); ++i)
            EXPECT_EQ((*after)[i].get(), (*before)[i].get()) << step.what;
    }
}

TEST_F(ClipLibraryTest, ListedPackageFindsTheNewestOfAnIdWithoutListingTheRest) {
    make(kID, 1740821400, "Angebot");
    const ClipStore watched = watchedStore();
    ASSERT_EQ(watched.listing()->size(), 1u);
    // The id is asked for in lower case and the package is still found under kID.
    const auto found = watched.listedPackage(text::asciiLowercased(kID));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->manifest.id, kID);
    EXPECT_FALSE(watched.listedPackage(kOtherID));
    // Made through the fixture's store after the watched store has already listed, so an answer
    // from the old listing alone would miss it.
    make(kOtherID, 1740821460, "Neu");
    EXPECT_TRUE(watched.listedPackage(kOtherID)) << "a package made since is found";
}

// Runs the same check under each fault the helper supplies: the watch may stop working, but the
// answers must not fall behind the files.
TEST_F(ClipLibraryTest, FallbacksOfTheWatchStillSeeEveryChange) {
    make(kID, 1740821400, "Angebot");
    make(kOtherID, 1740821460, "Rechnung");
    // Counts on across the faults, so each pass writes a sentence not used before and an old
    // listing cannot match by chance.
    int round = 0;
    // Room for the library, the folders above it and one package only.
    const auto faults = watchFaults([&](ManualEnv& env) {
        // The probe counts how many watches the top of the library takes here, since that depends
        // on how deep the folder lies. If it took 5, the limit would be 6: one of the two packages
        // gets a watch and the other gets none.
        FolderWatch probe(env.fileSystem(), "die Probe");
        probe.watchTop(store->root());
        // The library's own watches, its lock folder (absent: none) and one package.
        env.files().limitWatches(probe.watches() + 1);
    });
    for (const WatchFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        log::Capture capture;
        auto env = Env::manual();
        // Comes before the store is made, so the watch already starts under the fault.
        fault.before(*env);
        const ClipStore watched = watchedStore(env->fileSystem());
        EXPECT_EQ(decided(watched, ListedReading::asListed), decided(*store, ListedReading::now));
        for (int step = 0; step < 2; ++step) {
            const std::string said = "Runde " + std::to_string(round++);
            for (const char* id : {kID, kOtherID})
                store->saveTranscript({{0, 1, said}}, *store->package(id));
            // Comes after the transcripts are saved and before the listing, the moment at which
            // news of a change could get lost.
            fault.between(*env);
            const std::string listed = decided(watched, ListedReading::asListed);
            EXPECT_EQ(listed, decided(ClipStore(store->root(), keys), ListedReading::now));
            // Agreement alone would not prove that the new sentence arrived; this looks for it in
            // the text.
            EXPECT_NE(listed.find(said), std::string::npos);
        }
        // The store has listed three times by now, yet the fallback is logged only once.
        EXPECT_EQ(capture.lines().size(), 1u) << "said once";
    }
}

}  // namespace
}  // namespace varn::testing
