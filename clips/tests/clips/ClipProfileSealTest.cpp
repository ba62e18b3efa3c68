/*
 * Checks how a clip package's profile is tied to this Mac by a keyed seal file that names the
 * clip, its profile and its file hashes. A test makes a package through the fixture's store, then
 * changes the seal, the manifest, a lock mark or a bound file and asks again. The package's own
 * gate answers from what was loaded into memory, while the denial and the sealed transcript read
 * go back to disk. Store and key are shared within a test, so step order matters: a changed file
 * stays changed for the checks after it.
 */
#include "varn/clips/ClipProfileSeal.h"

#include <gtest/gtest.h>

#include "clips/ClipStoreFixture.h"
#include "varn/clips/ClipPackage.h"
#include "varn/testing/TestKeys.h"

namespace varn {
namespace {

using Destination = ClipSharePolicy::Destination;
using testing::readFile;
using testing::writeFile;

constexpr std::string_view kVideoOnly[] = {"clip.mp4"};

class ClipProfileSealTest : public testing::ClipStoreTestBase {
protected:
    // With the default empty file list no file contents are compared, so a denial then rests on
    // the package, its manifest, the seal or a lock mark.
    std::optional<std::string> denial(const ClipPackage& package, Destination destination,
                                      std::span<const std::string_view> files = {}) const {
        return ClipProfileSeal::denial(package, destination, files);
    }
    // Rewrites the seal text in place. Nothing is sealed anew, so the result is what an edit by
    // hand would leave.
    void editSeal(const ClipPackage& package, const std::function<void(std::string&)>& edit) {
        std::string text = readFile(package.url / "profile.seal");
        edit(text);
        writeFile(package.url / "profile.seal", text);
    }
};

TEST_F(ClipProfileSealTest, MessageCoversBothBoundFilesInOrder) {
    // A file without a hash is written as a dash, so its absence is part of the sealed text too.
    // The id goes in as lower case although kID is upper case.
    EXPECT_EQ(ClipProfileSeal::message(kID, MeetingPrivacyProfile::kunde, {}),
              "varn.clip-seal.v2|6f9619ff-8b86-4d01-b42d-00c04fc964ff|kunde|clip.mp4=-|"
              "transcript.json=-");
    // The hashes arrive transcript first and with an extra x. The message still puts clip.mp4=aa
    // before transcript.json=bb and drops x, so the caller's order can't change what is sealed.
    EXPECT_EQ(ClipProfileSeal::message(kID, MeetingPrivacyProfile::privat,
                                       {{"transcript.json", "bb"}, {"clip.mp4", "aa"}, {"x", "c"}}),
              "varn.clip-seal.v2|6f9619ff-8b86-4d01-b42d-00c04fc964ff|privat|clip.mp4=aa|"
              "transcript.json=bb");
}

TEST_F(ClipProfileSealTest, AnyEditOrForeignSealVoidsIt) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::kunde);
    ASSERT_TRUE(ClipProfileSeal::readSeal(kID, package.url, *store));
    const std::string good = readFile(package.url / "profile.seal");
    // The seal file itself keeps the id in upper case, unlike the message.
    EXPECT_NE(good.find("\"id\": \"6F9619FF-8B86-4D01-B42D-00C04FC964FF\""), std::string::npos);

    // Seven characters are the word kunde and its two quotes. If that text were absent, find would
    // return npos and replace would throw, so the test can't pass on an unedited seal.
    editSeal(package,
             [](std::string& text) { text.replace(text.find("\"kunde\""), 7, "\"privat\""); });
    EXPECT_FALSE(ClipProfileSeal::readSeal(kID, package.url, *store));
    // Loading still succeeds with a void seal; the package just carries no sealed profile.
    EXPECT_FALSE(store->load(package.url)->sealedProfile);

    // Copied from another package: its id differs from the folder's.
    const ClipPackage other = finished(kOtherID, MeetingPrivacyProfile::kunde);
    writeFile(package.url / "profile.seal", readFile(other.url / "profile.seal"));
    EXPECT_FALSE(ClipProfileSeal::readSeal(kID, package.url, *store));

    // Written under another journal key, or read without one.
    writeFile(package.url / "profile.seal", good);
    // Same folder, different key, so only the key can cause the refusal.
    const ClipStore foreign(store->root(), testing::freshKey());
    EXPECT_FALSE(ClipProfileSeal::readSeal(kID, package.url, foreign));
    // The same bytes pass again under the right key, which rules out the rewrite above as the
    // cause.
    EXPECT_TRUE(ClipProfileSeal::readSeal(kID, package.url, *store));
    // Revoking comes last because the store was built on this key object and accepts no seal
    // afterwards.
    keys->revoke();
    EXPECT_FALSE(ClipProfileSeal::readSeal(kID, package.url, *store));
}

TEST_F(ClipProfileSealTest, PackageGateBeforeAnyFileIsRead) {
    const ClipPackage loaded = finished(kID, MeetingPrivacyProfile::privat);
    // Built from folder and manifest alone, without the store, so no seal has backed its profile.
    // Local uses stay open, the ones that leave the Mac are closed.
    const ClipPackage byHand(loaded.url, loaded.manifest);
    for (const auto destination : {Destination::localPlayback, Destination::revealInFinder})
        EXPECT_TRUE(byHand.allows(destination));
    EXPECT_FALSE(byHand.allows(Destination::mcp));
    EXPECT_FALSE(byHand.allows(Destination::cloudLink));
    EXPECT_TRUE(loaded.allows(Destination::mcp));
    ClipPackage unloaded = loaded;
    unloaded.loadedFrom.reset();
    EXPECT_EQ(unloaded, loaded);  // the loading store takes no part
    EXPECT_FALSE(byHand == loaded);

    ClipPackage marked = loaded;
    // The mark alone closes the gate, although the sealed profile still matches the manifest.
    marked.lockMarked = true;
    EXPECT_FALSE(marked.allows(Destination::mcp));
    EXPECT_EQ(marked.lockReason(),
              "Profil des Clips ist auf diesem Mac nicht belegt, der Clip bleibt hier.");
    ClipPackage relabelled = loaded;
    // Both privat and mireth may leave the Mac, so this refusal comes from the seal and the
    // manifest naming different profiles.
    relabelled.sealedProfile = MeetingPrivacyProfile::mireth;
    EXPECT_FALSE(relabelled.allows(Destination::mcp));

    const ClipPackage local = finished(kOtherID, MeetingPrivacyProfile::kunde);
    EXPECT_FALSE(local.allows(Destination::mcp));
    EXPECT_EQ(local.lockReason(), "Lokal (Kunde) bleibt auf diesem Mac.");
}

TEST_F(ClipProfileSealTest, DenialChecksDiskSealLockMarkAndFiles) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    // Both bound files are checked here. The missing transcript passes because the seal also
    // records it as missing.
    EXPECT_EQ(denial(package, Destination::mcp, ClipProfileSeal::boundFiles), std::nullopt);

    // A local-only package plays locally but goes nowhere.
    const ClipPackage local = finished(kOtherID, MeetingPrivacyProfile::kunde);
    EXPECT_EQ(denial(local, Destination::localPlayback), std::nullopt);
    EXPECT_EQ(denial(local, Destination::mcp), "Lokal (Kunde) bleibt auf diesem Mac.");

    // Folder not named by a UUID.
    ClipPackage renamed = package;
    renamed.url = root() / "clip.varnclip";
    std::filesystem::create_directories(renamed.url);
    // Local playback is open to every profile, so a refusal here shows that the package check
    // applies regardless of the profile's rule.
    EXPECT_EQ(denial(renamed, Destination::localPlayback),
              "Clip-Paket auf diesem Mac nicht lesbar.");

    // Memory and disk disagree.
    ClipPackage other = package;
    // Only the copy in memory changes; the folder and its manifest still carry kID.
    other.manifest.id = kOtherID;
    EXPECT_EQ(denial(other, Destination::localPlayback),
              "Profil des Clips passt nicht zum Paket auf diesem Mac.");

    // Manifest on disk turned local-only after loading.
    {
        Json disk = ClipJSONCoder::parse(readFile(package.manifestURL()));
        disk["profile"] = "plenth";
        const std::string saved = readFile(package.manifestURL());
        writeFile(package.manifestURL(), ClipJSONCoder::encode(disk));
        // The package in memory still says privat, so this reason can only come from the manifest
        // on disk.
        EXPECT_EQ(denial(package, Destination::mcp), "Lokal bleibt auf diesem Mac.");
        writeFile(package.manifestURL(), saved);
    }

    // A lock mark made after the package was loaded.
    ClipProfileSeal::writeLockMarker(kID, MeetingPrivacyProfile::privat, store->root());
    // The loaded package has no lock mark in memory; the denial looks for the marker on disk at
    // the time of the call.
    EXPECT_EQ(denial(package, Destination::mcp),
              "Dieser Clip ist auf diesem Mac gesperrt und bleibt hier.");
    // Without removing the marker, the checks below would keep getting the lock reason.
    std::filesystem::remove(*ClipProfileSeal::lockURL(kID, store->root()));

    // The video replaced by hand; a file the seal never saw.
    writeFile(package.videoURL(), "another video");
    EXPECT_EQ(denial(package, Destination::mcp, kVideoOnly),
              "Dateien im Clip-Paket passen nicht zum Siegel dieses Macs, der Clip bleibt hier.");
    // The video is still the wrong one, but only files named in the call are compared with the
    // seal.
    EXPECT_EQ(denial(package, Destination::mcp), std::nullopt);
    const std::string_view transcriptOnly[] = {"transcript.json"};
    EXPECT_EQ(denial(package, Destination::mcp, transcriptOnly), std::nullopt);
    // Even an empty list is refused: the seal recorded no transcript, and a file that now exists
    // contradicts that.
    writeFile(package.transcriptURL(), "[]");
    EXPECT_TRUE(denial(package, Destination::mcp, transcriptOnly).has_value());

    // The seal gone: refused with the package's reason.
    std::filesystem::remove(package.url / "profile.seal");
    // The package still holds its sealed profile from loading, yet the denial reads the seal again
    // and finds none.
    EXPECT_EQ(denial(package, Destination::mcp),
              "Profil des Clips ist auf diesem Mac nicht belegt, der Clip bleibt hier.");
}

TEST_F(ClipProfileSealTest, SealedTranscriptIsHashedFromTheBytesItDecodes) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    // No transcript sealed and none on disk: empty; one added without a re-seal: withheld.
    EXPECT_EQ(ClipProfileSeal::sealedTranscript(package, Destination::mcp),
              std::vector<ClipTranscriptSegment>{});
    writeFile(package.transcriptURL(), R"([{"start": 0, "end": 1, "text": "x"}])");
    EXPECT_EQ(ClipProfileSeal::sealedTranscript(package, Destination::mcp), std::nullopt);
    EXPECT_EQ(package.transcript().size(), 1u);  // the unsealed local read

    // Saving through the store also renews the seal, so the file that was withheld above can be
    // read once it has been replaced this way.
    store->saveTranscript({{0, 2, "Hallo"}}, package);
    const auto sealed = ClipProfileSeal::sealedTranscript(package, Destination::mcp);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, (std::vector<ClipTranscriptSegment>{{0, 2, "Hallo"}}));

    // Edited after sealing, or removed: withheld.
    writeFile(package.transcriptURL(), R"([{"start": 0, "end": 2, "text": "Tschüss"}])");
    EXPECT_EQ(ClipProfileSeal::sealedTranscript(package, Destination::mcp), std::nullopt);
    // A missing file is withheld here but read as empty at the start of the test. The difference
    // is the seal, which now expects a transcript.
    std::filesystem::remove(package.transcriptURL());
    EXPECT_EQ(ClipProfileSeal::sealedTranscript(package, Destination::mcp), std::nullopt);

    // A sealed file that is no segment array reads as an empty transcript.
    store->saveTranscript({}, package);
    writeFile(package.transcriptURL(), "{}");
    store->saveTranscript({}, package);
    EXPECT_TRUE(ClipProfileSeal::sealedTranscript(package, Destination::mcp)->empty());

    const ClipPackage local = finished(kOtherID, MeetingPrivacyProfile::kunde);
    // There is no transcript here either, but a local-only profile yields no value instead of an
    // empty list, so the caller can tell a refusal from a clip without text.
    EXPECT_EQ(ClipProfileSeal::sealedTranscript(local, Destination::mcp), std::nullopt);
}

TEST_F(ClipProfileSealTest, LocalTranscriptReadIsForgiving) {
    const ClipPackage package = finished(kID, MeetingPrivacyProfile::privat);
    EXPECT_TRUE(package.transcript().empty());
    // None of these texts may throw. In the third, a segment without end and text leaves the whole
    // transcript empty.
    for (const char* text : {"", "{}", "[{\"start\": 0}]", "nicht json"}) {
        writeFile(package.transcriptURL(), text);
        EXPECT_TRUE(package.transcript().empty()) << text;
    }
}

}  // namespace
}  // namespace varn
