#include "varn/recorder/ClipExporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "../clips/ClipStoreFixture.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

constexpr char kUUID[] = "6f9619ff-8b86-4d01-b42d-00c04fc964ff";

void setModified(const fs::path& path, double seconds) {
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = static_cast<time_t>(seconds), .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class ClipExporterTest : public testing::ClipStoreTestBase {
protected:
    fs::path folder() const { return root() / (std::string(kID) + ".varnclip"); }
    void SetUp() override {
        ClipStoreTestBase::SetUp();
        fs::create_directories(folder());
    }
    static ClipPackage packageAt(const fs::path& folder) {
        return ClipPackage(folder, manifest(kID, MeetingPrivacyProfile::privat));
    }
};

TEST_F(ClipExporterTest, PruningRemovesOnlyStaleShareFiles) {
    constexpr double kNow = 1'800'000'000;
    struct Entry {
        std::string name;
        double age;
        bool stays;
    };
    const std::vector<Entry> entries = {
        {"share.mp4", 0, false},  // the old single name goes even when new
        {std::string("share-") + kUUID + ".mp4", ClipExporter::kStaleShareAge, true},
        {"share-b.mp4", ClipExporter::kStaleShareAge + 1, false},
        {std::string(".share-") + kUUID + ".partial.mp4", ClipExporter::kStaleShareAge + 1, false},
        {".share-new.partial.mp4", 10, true},
        {"clip.mp4", 1e6, true},         // neither share prefix
        {"share-old.mov", 1e6, true},    // not an MP4 name
        {"myshare-old.mp4", 1e6, true},  // prefix not at the start
        {"thumbnail.jpg", 1e6, true},
    };
    for (const auto& entry : entries) {
        testing::writeFile(folder() / entry.name, "x");
        setModified(folder() / entry.name, kNow - entry.age);
    }
    ClipExporter::pruneStaleShares(folder(), ClipExporter::kStaleShareAge, kNow);
    for (const auto& entry : entries)
        EXPECT_EQ(fs::exists(folder() / entry.name), entry.stays) << entry.name;

    // A folder that cannot be listed is no error.
    ClipExporter::pruneStaleShares(root() / "missing", ClipExporter::kStaleShareAge, kNow);
}

TEST_F(ClipExporterTest, ShareFileMustBeNamedByAUUIDDirectlyInThePackage) {
    const ClipPackage package = packageAt(folder());
    const std::string lower = std::string("share-") + kUUID + ".mp4";
    struct Case {
        fs::path file;
        bool expected;
    };
    const Case cases[] = {
        {folder() / lower, true},
        {folder() / "share-6F9619FF-8B86-4D01-B42D-00C04FC964FF.mp4", true},
        {folder() / "." / "sub" / ".." / lower, true},
        {folder() / "sub" / lower, false},
        {root() / (std::string(kOtherID) + ".varnclip") / lower, false},
        {folder() / "share-not-a-uuid.mp4", false},
        {folder() / "share-.mp4", false},
        {folder() / "share.mp4", false},
        {folder() / (std::string(".share-") + kUUID + ".mp4"), false},
        {folder() / (std::string("share-") + kUUID + ".mov"), false},
        {folder() / (std::string("share-") + kUUID + "0.mp4"), false},
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(ClipExporter::isShareFile(file, package), expected) << file;
    // The package folder written with a trailing separator is the same folder.
    EXPECT_TRUE(ClipExporter::isShareFile(folder() / lower, packageAt(folder().string() + "/")));
}

TEST_F(ClipExporterTest, DiscardRemovesTheFileAndIgnoresAMissingOne) {
    ClipExporter::Result result;
    result.url = folder() / (std::string("share-") + kUUID + ".mp4");
    testing::writeFile(result.url, "video");
    result.discard();
    EXPECT_FALSE(fs::exists(result.url));
    result.discard();  // already gone: nothing happens, nothing is reported

    ClipExporter::Result other = result;
    EXPECT_EQ(other, result);
    other.sha256 = "";
    EXPECT_NE(other, result);  // an absent digest equals only an absent one
}

TEST(ClipExporterErrorTest, Texts) {
    using E = ClipExporter::ExportError;
    EXPECT_STREQ(E::reader("kaputt").what(), "Lesen fehlgeschlagen: kaputt");
    EXPECT_STREQ(E::noVideo().what(), "Clip hat keine Videospur");
    EXPECT_STREQ(E::pixelBuffer().what(),
                 "Für den Export ließ sich kein Bildpuffer anlegen. Der Clip ist unverändert, "
                 "bitte erneut exportieren.");
    EXPECT_EQ(E::reader("a"), E::reader("a"));
    EXPECT_NE(E::reader("a"), E::reader("b"));
}

}  // namespace
}  // namespace varn
