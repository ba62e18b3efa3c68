/*
 * Runs the clip store against real folders and checks both the returned packages and the files
 * left on disk. A clip starts as a sealed partial folder, finalize moves it to its package path,
 * and from there it is listed, changed, given a transcript or link, or removed. Three records
 * decide whether it may leave the machine: the profile in the manifest, the seal made with the
 * journal key, and a lock mark kept outside the package. Many cases therefore damage one record
 * and look at how the others answer. Tests that need a fixed id, another key or another folder
 * build a second store beside the fixture's own.
 */
#include "varn/clips/ClipStore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clips/ClipStoreFixture.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipShareError.h"
#include "varn/core/JournalCipher.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/Text.h"
#include "varn/testing/TestKeys.h"

namespace varn {
namespace {

using Destination = ClipSharePolicy::Destination;
using testing::readFile;
using testing::writeFile;

class ClipStoreTest : public testing::ClipStoreTestBase {
protected:
    // Reads the seal from disk under the package's own id, so a seal written for another id counts
    // as a failure here. The check is not fatal: the caller goes on with an empty seal and fails
    // at its own comparison.
    ClipProfileSeal::Seal sealOf(const ClipPackage& package) const {
        auto seal = ClipProfileSeal::readSeal(package.manifest.id, package.url, *store);
        EXPECT_TRUE(seal.has_value());
        return seal.value_or(ClipProfileSeal::Seal{});
    }
    // Asks the disk by id and needs no package, so it also answers before finalize and after
    // remove.
    bool lockMarked(const std::string& id) const {
        return ClipProfileSeal::isLockMarked(id, store->root());
    }
};

TEST_F(ClipStoreTest, StandardStoreLivesInTheDataRoot) {
    const ClipStore standard = ClipStore::standard();
    EXPECT_EQ(standard.root(), dataRoot() / "Clips");
    EXPECT_EQ(standard.partialRoot(), dataRoot() / "Clips" / ".partial");
}

TEST_F(ClipStoreTest, SynchronisedFolders) {
    // The last three rows are near misses: the marker must be followed by a separator, and its
    // case counts. The OneDrive row shows that a folder name may go on after the marker.
    const std::pair<const char*, bool> cases[] = {
        {"/Users/a/Library/Mobile Documents/com~apple~CloudDocs/Clips", true},
        {"/Users/a/Library/CloudStorage/x/Clips", true},
        {"/Users/a/iCloud Drive/Clips", true},
        {"/home/a/Dropbox/Clips", true},
        {"/home/a/Google Drive/Clips", true},
        {"/home/a/OneDrive - Firma/Clips", true},
        {"/home/a/Library/Mobile Documents", false},  // no separator after it
        {"/home/a/dropbox/Clips", false},             // case-sensitive
        {"/home/a/Clips", false},
    };
    for (const auto& [path, synced] : cases)
        EXPECT_EQ(ClipStore::isSyncedLocation(path), synced) << path;
}

TEST_F(ClipStoreTest, MakePartialSealsAnEmptyFolderAndLockMarksLocalOnlyClips) {
    const auto partial = store->makePartial(kID, MeetingPrivacyProfile::kunde);
    EXPECT_EQ(partial, store->partialRoot() / (std::string(kID) + ".varnclip"));
    EXPECT_EQ(modeOf(partial), 0700u);
    EXPECT_EQ(modeOf(partial / "profile.seal"), 0600u);
    // The seal exists before there is any file to digest. This matters later: finalize refreshes a
    // seal that is already valid but does not create one, so a partial without it would end up
    // unsealed.
    const auto seal = ClipProfileSeal::readSeal(kID, partial, *store);
    ASSERT_TRUE(seal);
    EXPECT_TRUE(seal->content.empty());
    EXPECT_EQ(seal->profile, MeetingPrivacyProfile::kunde);

    // The mark's file name and text carry the id in lower case, whatever the case of the folder
    // name. Looking up either spelling must lead to this one file.
    const auto lock = store->root() / ".locks" / "6f9619ff-8b86-4d01-b42d-00c04fc964ff.lock";
    EXPECT_EQ(readFile(lock),
              "varn.clip-seal.v2|locked|6f9619ff-8b86-4d01-b42d-00c04fc964ff|kunde\n");
    EXPECT_EQ(modeOf(lock), 0600u);
    EXPECT_EQ(modeOf(store->root() / ".locks"), 0700u);
    // An existing folder is no error; a cloud-capable clip gets no lock mark.
    EXPECT_NO_THROW(store->makePartial(kID, MeetingPrivacyProfile::kunde));
    store->makePartial(kOtherID, MeetingPrivacyProfile::privat);
    EXPECT_FALSE(lockMarked(kOtherID));
}

TEST_F(ClipStoreTest, MakePartialRefusesLocalOnlyClipsInASynchronisedRoot) {
    // The path needs the part after Mobile Documents, since the folder name without a following
    // separator does not count as synchronised.
    const auto synced = home() / "Library" / "Mobile Documents" / "com~apple~CloudDocs" / "Clips";
    const ClipStore cloudStore(synced, keys);
    try {
        cloudStore.makePartial(kID, MeetingPrivacyProfile::kunde);
        FAIL() << "no error";
    } catch (const ClipStore::StoreError& error) {
        EXPECT_EQ(error.code(), ClipStore::StoreError::Code::syncedLocation);
        EXPECT_EQ(std::string(error.what()),
                  "Clip-Speicher liegt in einem synchronisierten Ordner: " + synced.string());
    }
    // The refusal comes before any folder is made. This check has to stand ahead of the next call,
    // which is allowed and may create the root.
    EXPECT_FALSE(std::filesystem::exists(synced));
    EXPECT_NO_THROW(cloudStore.makePartial(kID, MeetingPrivacyProfile::privat));
}

TEST_F(ClipStoreTest, WritesWithoutAJournalKeyFailAfterTheLockMark) {
    // From here on the key is gone, so whatever needs a seal must fail, while steps that come
    // before the seal still take effect.
    keys->revoke();
    try {
        store->makePartial(kID, MeetingPrivacyProfile::plenth);
        FAIL() << "no error";
    } catch (const JournalCipher::Failure& error) {
        EXPECT_EQ(error.code(), JournalCipher::Failure::Code::keyUnavailable);
    }
    // Folder and lock mark are already in place when sealing fails. A clip that breaks off at this
    // point is therefore locked rather than left without a mark.
    EXPECT_TRUE(
        std::filesystem::is_directory(store->partialRoot() / (std::string(kID) + ".varnclip")));
    EXPECT_TRUE(lockMarked(kID));
    const auto folder = root() / "assembled.varnclip";
    std::filesystem::create_directories(folder);
    // The privat profile needs no lock mark, so this failure comes from the missing key alone.
    EXPECT_THROW(store->registerPackage(manifest(kOtherID, MeetingPrivacyProfile::privat), folder),
                 JournalCipher::Failure);
}

TEST_F(ClipStoreTest, FinalizeMovesThePartialAndRefreshesItsSeal) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    EXPECT_EQ(package.url, packagePath(kID));
    EXPECT_FALSE(std::filesystem::exists(store->partialRoot() / (std::string(kID) + ".varnclip")));
    EXPECT_EQ(package.sealedProfile, MeetingPrivacyProfile::privat);
    EXPECT_FALSE(package.lockMarked);
    EXPECT_TRUE(package.allows(Destination::mcp));
    // The package remembers the store it came from; shareLink depends on that to read and verify a
    // link.
    EXPECT_EQ(package.loadedFrom->root(), store->root());
    EXPECT_EQ(modeOf(package.manifestURL()), 0600u);
    EXPECT_EQ(modeOf(package.url), 0700u);
    const auto seal = sealOf(package);
    // makePartial sealed an empty folder, so a digest for the video can only come from finalize
    // measuring the files again.
    EXPECT_EQ(seal.content.at("clip.mp4"), crypto::sha256Hex(package.videoURL()));
    EXPECT_FALSE(seal.content.contains("transcript.json"));
    // Slashes are escaped and the key order is sorted in every clip file.
    EXPECT_NE(readFile(package.url / "profile.seal").find("\"content\""), std::string::npos);
}

TEST_F(ClipStoreTest, FinalizeOntoATakenNameGivesTheClipAFreshIdentity) {
    struct Case {
        MeetingPrivacyProfile profile;
        bool oldIdLockMarked;
        bool expectLockMark;
    };
    // Round 0 is marked because kunde is local-only. Round 1 is privat, but the old id carries a
    // mark, and changing the id must not shake it off. Round 2 has neither reason and stays
    // unmarked.
    const Case cases[] = {
        {MeetingPrivacyProfile::kunde, false, true},
        {MeetingPrivacyProfile::privat, true, true},
        {MeetingPrivacyProfile::privat, false, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        const std::string id = round == 0   ? "11111111-1111-4111-8111-111111111111"
                               : round == 1 ? "22222222-2222-4222-8222-222222222222"
                                            : "33333333-3333-4333-8333-333333333333";
        const std::string fresh = "AAAAAAAA-AAAA-4AAA-8AAA-00000000000" + std::to_string(round);
        ++round;
        // The injected id source returns a known id, so the new folder, manifest and seal can be
        // compared exactly. It holds fresh by reference, which is fine while both live in the same
        // round.
        const ClipStore pinned(store->root(), keys, [&] { return fresh; });
        // An empty folder is enough to take the name; finalize must neither replace it nor move
        // the files into it.
        std::filesystem::create_directories(packagePath(id));
        // Written by hand because makePartial sets no mark for a privat clip.
        if (c.oldIdLockMarked) ClipProfileSeal::writeLockMarker(id, c.profile, store->root());
        const auto partial = pinned.makePartial(id, c.profile);
        writeFile(partial / "clip.mp4", "video");

        const ClipPackage package = pinned.finalize(partial, manifest(id, c.profile));
        EXPECT_EQ(package.url, packagePath(fresh));
        EXPECT_EQ(package.manifest.id, fresh);
        // sealOf looks the seal up under the new id, so this also shows that the seal was made
        // anew: one still bound to the old id would not be accepted.
        EXPECT_EQ(sealOf(package).id, fresh);
        EXPECT_EQ(package.sealedProfile, c.profile);
        EXPECT_EQ(lockMarked(fresh), c.expectLockMark);
        EXPECT_EQ(package.lockMarked, c.expectLockMark);
        // The clip that held the name is untouched.
        EXPECT_TRUE(std::filesystem::is_empty(packagePath(id)));
    }
}

TEST_F(ClipStoreTest, FinalizeGivesUpAfterEightTakenNames) {
    // Every fresh id is taken as well.
    std::vector<std::string> fresh;
    for (int i = 1; i <= 8; ++i) {
        fresh.push_back("AAAAAAAA-AAAA-4AAA-8AAA-00000000000" + std::to_string(i));
        std::filesystem::create_directories(packagePath(fresh.back()));
    }
    std::size_t calls = 0;
    // Hands out the prepared ids in order and counts the calls. A ninth call would make at() throw
    // std::out_of_range, so one attempt too many cannot pass unnoticed.
    const ClipStore pinned(store->root(), keys, [&] { return fresh.at(calls++); });
    std::filesystem::create_directories(packagePath(kID));
    const auto partial = pinned.makePartial(kID, MeetingPrivacyProfile::privat);
    try {
        pinned.finalize(partial, manifest(kID, MeetingPrivacyProfile::privat));
        FAIL() << "no error";
    } catch (const ClipStore::StoreError& error) {
        // Running out of names is reported with the same code as a clip that is not there.
        EXPECT_EQ(error.code(), ClipStore::StoreError::Code::missing);
        EXPECT_STREQ(error.what(), "Clip nicht gefunden");
    }
    EXPECT_EQ(calls, 8u);
    // The partial stays under its last name, sealed for it.
    const auto last = store->partialRoot() / (fresh.back() + ".varnclip");
    // Reading the seal under the eighth id succeeds only if the partial was renamed and sealed
    // again along with the attempts, so the recording remains usable after the failure.
    EXPECT_TRUE(ClipProfileSeal::readSeal(fresh.back(), last, *store));
}

TEST_F(ClipStoreTest, FinalizeWithoutAValidSealWritesNone) {
    const auto partial = store->makePartial(kID, MeetingPrivacyProfile::privat);
    std::filesystem::remove(partial / "profile.seal");
    writeFile(partial / "clip.mp4", "video");
    // A missing seal does not stop finalize: the recording is kept, but without a sealed profile
    // it is not allowed to go to mcp.
    const ClipPackage package =
        store->finalize(partial, manifest(kID, MeetingPrivacyProfile::privat));
    EXPECT_FALSE(std::filesystem::exists(package.url / "profile.seal"));
    EXPECT_FALSE(package.sealedProfile);
    EXPECT_FALSE(package.allows(Destination::mcp));

    // A collision does not seal it either, and the stale seal of a foreign key is removed.
    const auto other = store->makePartial(kOtherID, MeetingPrivacyProfile::privat);
    // Same folder, different key: the seal that the fixture's store wrote cannot be verified by
    // this one.
    const ClipStore foreign(store->root(), testing::freshKey());
    std::filesystem::create_directories(packagePath(kOtherID));
    const ClipPackage moved =
        foreign.finalize(other, manifest(kOtherID, MeetingPrivacyProfile::privat));
    // No id source is pinned here, so the new id is unknown and can only be compared with the old
    // one.
    EXPECT_NE(moved.manifest.id, kOtherID);
    EXPECT_FALSE(std::filesystem::exists(moved.url / "profile.seal"));
}

TEST_F(ClipStoreTest, LoadAndListReadOnlyWellFormedPackagesNewestFirst) {
    const ClipPackage older = finished(kID, MeetingPrivacyProfile::privat, 1000);
    const ClipPackage newer = finished(kOtherID, MeetingPrivacyProfile::kunde, 2000);
    // Has no manifest and lies under the partial folder, so it must not show up in the list.
    store->makePartial("44444444-4444-4444-8444-444444444444", MeetingPrivacyProfile::privat);
    // A package folder not named by a UUID, one whose manifest names another id, and a stray file.
    std::filesystem::create_directories(store->root() / "notes.varnclip");
    store->writeManifest(manifest(kID, MeetingPrivacyProfile::privat),
                         store->root() / "notes.varnclip");
    const std::string stray = "55555555-5555-4555-8555-555555555555";
    std::filesystem::create_directories(packagePath(stray));
    store->writeManifest(manifest(kID, MeetingPrivacyProfile::privat), packagePath(stray));
    writeFile(store->root() / "readme.txt", "x");

    const auto listed = store->list();
    ASSERT_EQ(listed.size(), 2u);
    // The order follows the creation times given above, 2000 before 1000, not the names of the
    // folders.
    EXPECT_EQ(listed[0], newer);
    EXPECT_EQ(listed[1], older);
    EXPECT_TRUE(listed[0].lockMarked);
    // The lookup takes the id in lower case as well and returns the same package.
    EXPECT_EQ(store->package("6f9619ff-8b86-4d01-b42d-00c04fc964ff"), older);
    EXPECT_FALSE(store->load(packagePath(stray)));
    EXPECT_FALSE(store->package("not-a-uuid"));

    // A folder named with the lower-case UUID loads too.
    const auto lower = store->root() / "6f9619ff-8b86-4d01-b42d-00c04fc964ff.varnclip";
    // After this rename older.url points to nothing, so the checks that use it have to come first.
    std::filesystem::rename(older.url, lower);
    const auto loaded = store->load(lower);
    ASSERT_TRUE(loaded);
    // The id comes back in its usual spelling, and the seal still holds although the folder name
    // changed case.
    EXPECT_EQ(loaded->manifest.id, kID);
    EXPECT_EQ(loaded->sealedProfile, MeetingPrivacyProfile::privat);

    // A root that does not exist is an empty list, not an error.
    EXPECT_TRUE(ClipStore(root() / "nowhere", keys).list().empty());
}

TEST_F(ClipStoreTest, EveryListSeesTheManifestsAsTheyAreOnDisk) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    const ClipStore copy = *store;  // copies share what the listing remembers
    // Folds two checks into one string: "count" means the list did not hold exactly one clip, "-"
    // means the clip has no title.
    const auto title = [](const std::vector<ClipPackage>& listed) {
        return listed.size() == 1 ? listed[0].manifest.title.value_or("-") : "count";
    };
    const std::string original = readFile(package.manifestURL());
    // This first listing fills what the store remembers; without it the later edits would not test
    // whether stale entries are dropped.
    ASSERT_EQ(title(store->list()), "-");

    // An edit of the same length, through the store and by hand.
    store->modify(package, [](ClipManifest& manifest) { manifest.title = "A"; });
    EXPECT_EQ(title(copy.list()), "A");
    std::string edited = readFile(package.manifestURL());
    // Replaces three characters with three, so the file size gives no hint that the title changed
    // from A to B.
    edited.replace(edited.find("\"A\""), 3, "\"B\"");
    writeFile(package.manifestURL(), edited);
    EXPECT_EQ(title(store->list()), "B");

    // A manifest that no longer decodes drops the clip; the old bytes bring it back.
    writeFile(package.manifestURL(), edited.substr(0, edited.size() - 2));
    // The cut took the closing brace with it, so the manifest is no longer valid JSON and the list
    // is empty.
    EXPECT_EQ(title(store->list()), "count");
    writeFile(package.manifestURL(), original);
    EXPECT_EQ(title(store->list()), "-");

    // Removed and made again under the same name with another profile.
    store->remove(package);
    EXPECT_TRUE(store->list().empty());
    finished(kID, MeetingPrivacyProfile::mireth);
    // Asked through the copy, which must not answer with the removed mireth-less clip that had the
    // same id and path.
    const auto listed = copy.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].manifest.profile, MeetingPrivacyProfile::mireth);
    EXPECT_EQ(listed[0].sealedProfile, MeetingPrivacyProfile::mireth);

    // The listed package judges the disk as it is at the time of the decision.
    std::string relabelled = readFile(listed[0].manifestURL());
    // Both words are eight characters long with their quotes, so this edit keeps the file size
    // too.
    relabelled.replace(relabelled.find("\"mireth\""), 8, "\"privat\"");
    writeFile(listed[0].manifestURL(), relabelled);
    // listed[0] was read before the edit and still says mireth in memory. The list of files to
    // check is empty, so the refusal comes from the profile on disk and not from a digest.
    EXPECT_EQ(ClipProfileSeal::denial(listed[0], ClipSharePolicy::Destination::mcp, {}),
              "Profil des Clips passt nicht zum Paket auf diesem Mac.");
}

TEST_F(ClipStoreTest, ModifyRereadsTheManifestAndKeepsIdAndProfile) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    // The callback may change whatever it likes in the manifest, but modify puts the id and
    // profile back before writing. A new profile has to go through update, which also takes care
    // of seal and lock mark.
    const ClipPackage changed = store->modify(package, [](ClipManifest& manifest) {
        manifest.title = "Demo";
        manifest.id = kOtherID;
        manifest.profile = MeetingPrivacyProfile::mireth;
    });
    EXPECT_EQ(changed.manifest.title, "Demo");
    EXPECT_EQ(changed.manifest.id, kID);
    EXPECT_EQ(changed.manifest.profile, MeetingPrivacyProfile::privat);

    const std::string before = readFile(package.manifestURL());
    // The callback has already set the title when it throws. Nothing may reach the disk, since the
    // edit works on a manifest in memory and the write comes after it.
    EXPECT_THROW(store->modify(package,
                               [](ClipManifest& manifest) {
                                   manifest.title = "Halb";
                                   throw JsonError("abgebrochen");
                               }),
                 JsonError);
    EXPECT_EQ(readFile(package.manifestURL()), before);

    // Passes the package from before the title was set. The result still says Demo, because the
    // manifest is read again from disk; writing the caller's copy back would have lost the title.
    const ClipPackage ready = store->setTranscriptState(ClipTranscriptState::unavailable, package);
    EXPECT_EQ(ready.manifest.transcript, ClipTranscriptState::unavailable);
    EXPECT_EQ(ready.manifest.title, "Demo");

    ClipPackage stranger = package;
    // Keeps a valid manifest but points to a path with no package, which must throw instead of
    // creating one there.
    stranger.url = root() / "elsewhere.varnclip";
    EXPECT_THROW(store->setTranscriptState(ClipTranscriptState::ready, stranger),
                 ClipStore::StoreError);
}

TEST_F(ClipStoreTest, UpdateWritesTheFolderIdAndLocksAClipTurnedLocalOnly) {
    ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    package.manifest.id = kOtherID;
    package.manifest.title = "Neu";
    store->update(package);
    // Loading refuses a manifest that names another id than its folder. Getting a package here
    // therefore shows that update wrote the folder's id and not kOtherID.
    auto reloaded = store->package(kID);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->manifest.title, "Neu");
    EXPECT_FALSE(reloaded->lockMarked);

    // privat -> kunde: lock mark and a seal that no longer vouches for privat.
    package.manifest.profile = MeetingPrivacyProfile::kunde;
    // Unlike modify, update accepts the changed profile, and so it has to renew the seal and set
    // the lock mark as well.
    store->update(package);
    EXPECT_TRUE(lockMarked(kID));
    EXPECT_EQ(sealOf(*store->package(kID)).profile, MeetingPrivacyProfile::kunde);
    // The manifest edited back by hand passes neither the seal nor the lock mark.
    Json edited = ClipJSONCoder::parse(readFile(package.manifestURL()));
    // Puts back the profile the clip started with; had the old seal survived the update, this
    // manifest would match it again.
    edited["profile"] = "privat";
    writeFile(package.manifestURL(), ClipJSONCoder::encode(edited));
    reloaded = store->package(kID);
    ASSERT_TRUE(reloaded);
    EXPECT_FALSE(reloaded->allows(Destination::mcp));
    EXPECT_TRUE(ClipProfileSeal::denial(*reloaded, Destination::mcp, {}).has_value());

    // A lock mark that cannot be written stops the update before anything is written.
    const ClipPackage other = finished(kOtherID, MeetingPrivacyProfile::mireth);
    writeFile(store->root() / ".locks" / "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9.lock", "");
    std::filesystem::remove(store->root() / ".locks" / "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9.lock");
    // A directory with something in it now sits where the mark's file belongs, so the file cannot
    // be written or moved into place.
    std::filesystem::create_directories(store->root() / ".locks" /
                                        "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9.lock" / "x");
    ClipPackage downgraded = other;
    downgraded.manifest.profile = MeetingPrivacyProfile::plenth;
    const std::string before = readFile(other.manifestURL());
    // The mark has to be written first. With the manifest first, this failure would leave a
    // local-only clip on disk without its mark.
    EXPECT_THROW(store->update(downgraded), FileError);
    EXPECT_EQ(readFile(other.manifestURL()), before);
}

TEST_F(ClipStoreTest, SavedTranscriptRefreshesOnlyItsOwnDigest) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    const auto videoDigest = sealOf(package).content.at("clip.mp4");
    // Changes the video behind the store's back. If saving a transcript digested all files anew,
    // the seal would vouch for this replacement.
    writeFile(package.videoURL(), "replaced by hand");
    store->saveTranscript({{0, 2, "Hallo"}}, package);
    const auto seal = sealOf(package);
    EXPECT_EQ(seal.content.at("transcript.json"), crypto::sha256Hex(package.transcriptURL()));
    // The old digest stays and no longer fits the file, so the swap can still be detected.
    EXPECT_EQ(seal.content.at("clip.mp4"), videoDigest);
    EXPECT_EQ(modeOf(package.transcriptURL()), 0600u);

    // Without a valid seal nothing is sealed.
    std::filesystem::remove(package.url / "profile.seal");
    store->saveTranscript({}, package);
    EXPECT_FALSE(std::filesystem::exists(package.url / "profile.seal"));
}

TEST_F(ClipStoreTest, ApplyTranscriptQuotesMarkersAndMarksItReady) {
    const auto partial = store->makePartial(kID, MeetingPrivacyProfile::privat);
    ClipManifest recorded = manifest(kID, MeetingPrivacyProfile::privat);
    // The first marker has no quote and its time, 1, lies within the segment from 0.5 to 1.5, so
    // it receives that text. The second has its own quote, which must not be overwritten.
    recorded.markers = {FrameMarker{1, FrameMarker::Kind::pin, {0.5, 0.5}, std::nullopt},
                        FrameMarker{2, FrameMarker::Kind::pen, {0.1, 0.1}, "eigene"}};
    const ClipPackage package = store->finalize(partial, recorded);
    const ClipPackage applied = store->applyTranscript({{0.5, 1.5, "Hier klicken"}}, package);
    EXPECT_EQ(applied.manifest.transcript, ClipTranscriptState::ready);
    EXPECT_EQ(applied.manifest.markers[0].quote, "Hier klicken");
    EXPECT_EQ(applied.manifest.markers[1].quote, "eigene");
    EXPECT_EQ(applied.transcript().size(), 1u);
}

TEST_F(ClipStoreTest, RemoveKeepsTheLockMark) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::plenth);
    store->remove(package);
    EXPECT_FALSE(std::filesystem::exists(package.url));
    // The mark outlives the clip, so a later clip under the same id cannot start out unlocked.
    EXPECT_TRUE(lockMarked(kID));
}

TEST_F(ClipStoreTest, RecoverPartialsFinishesRemovesOrLeavesEachFolder) {
    const std::string withVideo = kID, manifestOnly = kOtherID,
                      empty = "44444444-4444-4444-8444-444444444444",
                      recording = "55555555-5555-4555-8555-555555555555";
    // Four starting points: manifest and video are finished, a manifest without video is removed,
    // a folder without a manifest is left alone, and one that is locked by a running recording is
    // left alone even though it has both files.
    for (const auto& id : {withVideo, manifestOnly, empty, recording}) {
        const auto partial = store->makePartial(id, MeetingPrivacyProfile::privat);
        if (id != empty) {
            ClipManifest first = manifest(id, MeetingPrivacyProfile::privat);
            first.state = ClipState::recording();
            store->writeManifest(first, partial);
        }
        if (id == withVideo || id == recording) writeFile(partial / "clip.mp4", "video");
    }

    // Another process is still recording into the last folder.
    const auto recordingFolder = store->partialRoot() / (recording + ".varnclip");
    // Two pipes keep the processes in step: ready tells the parent how locking went, release keeps
    // the child alive and holding the lock until the parent is done.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);  // so the parent's close ends the wait below
        // The lock lives as long as this variable, so the child holds it while it waits in read
        // below. The byte it sends is 1 only if the lock was obtained.
        auto lock =
            files::FileLock::tryExclusive(files::lockPathReplacingExtension(recordingFolder));
        char byte = lock ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has tried to lock. Without this wait recoverPartials could run first
    // and finish the folder as if nobody were recording.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);

    const auto recovered = store->recoverPartials();
    ::close(release[1]);
    // The close above ends the child's read, and only then can waitpid return. In the opposite
    // order both processes would wait for each other.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0]})
        ::close(fd);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].url, packagePath(withVideo));
    // The manifest still said recording; recovery turns that into a partial clip with a reason, so
    // it is not mistaken for a complete one.
    EXPECT_EQ(recovered[0].manifest.state, ClipState::partial("Aufnahme wurde unterbrochen"));
    EXPECT_EQ(recovered[0].sealedProfile, MeetingPrivacyProfile::privat);
    EXPECT_FALSE(std::filesystem::exists(store->partialRoot() / (manifestOnly + ".varnclip")));
    EXPECT_TRUE(std::filesystem::exists(store->partialRoot() / (empty + ".varnclip")));
    EXPECT_TRUE(std::filesystem::exists(recordingFolder / "clip.mp4"));
    EXPECT_EQ(store->list().size(), 1u);
}

class ClipLinkTest : public ClipStoreTest {
protected:
    // The creation time has a fraction of a second and the trim is set, so a round trip through
    // the file must bring back both in a form that compares equal.
    ClipShareLink live() const {
        return ClipShareLink("abcdef", "https://clips.example.org/c/abcdef", "clips.example.org",
                             1740821400.7, ClipShareLink::State::live, ClipTrim(1, 4, 10));
    }
    // Checks both ways to a link: the store throws with the exact detail, while the package
    // answers with no link. ADD_FAILURE does not end the function, so the second check runs even
    // if the first one fails.
    void expectUnreadable(const ClipPackage& package, std::string_view detail) {
        try {
            (void)store->readLink(package);
            ADD_FAILURE() << "no error for " << detail;
        } catch (const ClipShareError& error) {
            EXPECT_EQ(error, ClipShareError::linkUnreadable(std::string(detail)));
        }
        EXPECT_FALSE(package.shareLink());
    }
};

TEST_F(ClipLinkTest, SavedLinkReadsBackThroughTheStoreAndThePackage) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    // No link file means no link, which is different from a file that cannot be read.
    EXPECT_EQ(store->readLink(package), std::nullopt);
    store->saveLink(live(), package);
    EXPECT_EQ(modeOf(package.linkURL()), 0600u);
    EXPECT_EQ(store->readLink(package), live());
    EXPECT_EQ(package.shareLink(), live());
    const std::string file = readFile(package.linkURL());
    EXPECT_NE(file.find("https:\\/\\/clips.example.org"), std::string::npos);
    EXPECT_LT(file.find("\"link\""), file.find("\"schema\""));

    EXPECT_TRUE(store->removeLink(package));
    EXPECT_FALSE(std::filesystem::exists(package.linkURL()));
    // Removing a link that is already gone counts as success, so the call can be repeated.
    EXPECT_TRUE(store->removeLink(package));
    // A link.json that cannot be removed is reported, not ignored.
    std::filesystem::create_directories(package.linkURL() / "x");
    EXPECT_FALSE(store->removeLink(package));
    // A package built by hand has no store to read through.
    EXPECT_FALSE(ClipPackage(package.url, package.manifest).shareLink());
}

TEST_F(ClipLinkTest, UnreadableLinksAreReportedAndLeftAsTheyAre) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    const ClipPackage other = finished(kOtherID, MeetingPrivacyProfile::privat);
    store->saveLink(live(), package);
    const std::string good = readFile(package.linkURL());

    // Copied into another package.
    writeFile(other.linkURL(), good);
    // The bytes are intact, but the tag is bound to the package they were saved in and does not
    // verify here.
    expectUnreadable(other, "nicht von diesem Mac oder verändert");
    EXPECT_EQ(readFile(other.linkURL()), good);

    // Starts from the good file each time, so a case contains its own change and none from the
    // cases before it.
    const auto edited = [&](const std::function<void(Json&)>& edit) {
        Json json = ClipJSONCoder::parse(good);
        edit(json);
        writeFile(package.linkURL(), ClipJSONCoder::encode(json));
    };
    // Two details are told apart below. Values that do not decode are reported as damaged or from
    // another version; values that decode but no longer match the tag, such as another host, are
    // reported as changed.
    edited([](Json& json) { json["link"]["state"] = "revoked"; });
    expectUnreadable(package, "beschädigt oder aus einer anderen Version");
    edited([](Json& json) { json["link"]["workerHost"] = "evil.example"; });
    expectUnreadable(package, "nicht von diesem Mac oder verändert");
    edited([](Json& json) { json["schema"] = "varn.clip-link.v2"; });
    expectUnreadable(package, "beschädigt oder aus einer anderen Version");
    edited([](Json& json) { json["tag"] = "kein base64"; });
    expectUnreadable(package, "beschädigt oder aus einer anderen Version");
    edited([](Json& json) { json["link"]["sharedTrimEnd"] = 1e17; });
    expectUnreadable(package, "beschädigt oder aus einer anderen Version");
    edited([](Json& json) { json["link"]["createdAt"] = "9999999-01-01T00:00:00Z"; });
    expectUnreadable(package, "beschädigt oder aus einer anderen Version");

    writeFile(package.linkURL(), good);
    // The good file is back in place, so the missing key is the sole cause of the next error and
    // is named as such.
    keys->revoke();
    expectUnreadable(package, "Schlüssel fehlt");
    EXPECT_THROW(store->saveLink(live(), package), JournalCipher::Failure);
    // Saving needs the key before it touches the file, so the failed save leaves the earlier link
    // whole.
    EXPECT_EQ(readFile(package.linkURL()), good);

    std::filesystem::remove(package.linkURL());
    std::filesystem::create_directories(package.linkURL());
    // The key is still revoked, yet the detail speaks of the file: reading comes before the key is
    // asked for.
    expectUnreadable(package, "nicht lesbar");
}

}  // namespace
}  // namespace varn
