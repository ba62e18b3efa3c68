/*
 * Tests an exporter that writes a meeting as a folder of JSON and Markdown files, named by date,
 * title slug and meeting ID. The ID at the end of the name lets a later export find the earlier
 * bundle and decide whether it is written, unchanged or replaced, and it is also what listing and
 * removal go by. Text helpers and the note object are checked directly, while the folder handling
 * runs in a sandbox on real files. Failures are injected through a manual environment, to show
 * what is left on disk when a step breaks off.
 */
#include "varn/notes/GranolaBundleExporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "varn/meetings/TurnMerger.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/Text.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using Exporter = GranolaBundleExporter;
using Outcome = GranolaBundleExporter::Outcome;
using ExportError = GranolaBundleExporter::ExportError;

// 2025-03-04T09:20:00Z
constexpr Timestamp kMarchFourth = 1741080000;

// A summary without bullets or claims. Swapping it for the one-bullet summary changes the content
// of an export while the meeting and the folder name stay the same.
MeetingSummary emptySummary() {
    return MeetingSummary({}, {}, {}, {}, "extractive-v1");
}

// One bullet for note n1 with a single claim. Its text "Preis steht" is what later tests search
// for to see whether old content is still there.
MeetingSummary oneBulletSummary() {
    return MeetingSummary(
        {EnrichedBullet("n1", "Preis klären", 30.5, NoteAnchoring::Scope::window,
                        {EvidencedClaim("Preis steht", EvidencedClaim::Kind::fact,
                                        EvidencedClaim::Origin::transcript(),
                                        {Evidence("s1", "Guten Tag", 0, 4.5, "me")})})},
        {}, {}, {}, "extractive-v1");
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // lstat looks at the entry itself and does not follow a link. If it fails, the expectation
    // reports the path and the zeroed struct yields mode 0.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky, so an unexpected special bit would fail the comparison too.
    return info.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // Entries starting with a dot are listed as well. The tests depend on that to notice temporary
    // folders left behind.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator has no defined order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class GranolaBundleExporterTest : public testing::SandboxTest {
protected:
    // Only a path; the folder is not created here. That way tests can check that an export creates
    // it, or that a refused export does not.
    fs::path target() const { return root() / "exports"; }
};

TEST(GranolaBundleExporterText, Slugs) {
    struct Case {
        std::string title;
        std::string slug;
    };
    // With " b" added the slug would be 79 letters, a hyphen and "b", 81 characters. The cut at 80
    // removes the "b" and leaves the hyphen at the end.
    const std::string seventyNine(79, 'a');
    // Punctuation such as ":", "/", "#" and brackets separates words like a blank does, and a run
    // of separators becomes one hyphen. The long dash is kept as a character, hence
    // "büro-–-planung-entwurf". A title with nothing usable left becomes "untitled", so the slug
    // is not empty. The title with a NUL is given with its length 8, because a plain literal would
    // end at the NUL.
    const std::vector<Case> cases{
        {"  Weekly: Q3/Q4 #plan  ", "weekly-q3-q4-plan"},
        {"Büro – Planung [Entwurf]", "büro-–-planung-entwurf"},
        {"...", "untitled"},
        {"", "untitled"},
        {"_-. \t\n", "untitled"},
        // Cut at 80 characters, the hyphen left at the end is trimmed.
        {seventyNine + " b", seventyNine},
        {"ÄRGER\t im   Büro", "ärger-im-büro"},
        // Control characters other than white space are dropped, a NUL among them.
        {std::string("Plan\0ung", 8), "planung"},
        {"Plan\x01ung\x7F", "planung"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Exporter::slugify(c.title, 80), c.slug) << c.title;
    }
    // Characters, not bytes, count against the length.
    EXPECT_EQ(text::graphemeCount(Exporter::slugify(std::string(100 * 2, 'x'), 80)), 80U);
    // Each "é" takes more than one byte, so a cut after three bytes would leave fewer than three
    // letters and might split one.
    EXPECT_EQ(Exporter::slugify("ééééé", 3), "ééé");
}

TEST(GranolaBundleExporterText, FolderNamesStayWithinTheFileNameLimit) {
    // Each of these characters takes three bytes, so the title has 300 bytes but only 100
    // characters. A limit on characters alone would not keep the folder name short enough.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "会";
    // The fixed parts need 13 bytes for the date and 7 + 128 = 135 for the ending with the ID. The
    // title has to give way, because a shortened ID would no longer identify the meeting.
    const std::string id = std::string(128, 'a');
    const std::string name =
        Exporter::folderName("2025-03-04", cjk, Exporter::exportIdentifier(id));
    EXPECT_LE(name.size(), Exporter::kMaxFolderNameBytes);
    // A cut in the middle of a three-byte character would produce invalid UTF-8.
    EXPECT_TRUE(text::isValidUTF8(name));
    EXPECT_TRUE(text::endsWith(name, " -- vm_" + id));
    EXPECT_TRUE(text::startsWith(name, "2025-03-04 - 会会"));

    // Emoji clusters are never split.
    std::string family;
    // One family is three emoji of four bytes joined by two joiners of three, 18 bytes in all.
    // Forty of them are 720 bytes, so the slug must be cut.
    for (int i = 0; i < 40; ++i)
        family += "👩‍👩‍👧";
    const std::string emojiName = Exporter::folderName("2025-03-04", family, "vm_m1");
    EXPECT_LE(emojiName.size(), Exporter::kMaxFolderNameBytes);
    // Takes the slug out of the name: "2025-03-04 - " in front has 13 bytes and " -- vm_m1" at the
    // end has 9.
    const std::string slug = emojiName.substr(13, emojiName.size() - 13 - 9);
    // A remainder would mean that the cut fell inside a cluster and left a part of a family.
    EXPECT_EQ(slug.size() % std::string("👩‍👩‍👧").size(), 0U) << slug;

    // An ASCII title is never cut below the character limit.
    EXPECT_EQ(Exporter::folderName("2025-03-04", "Weekly: Q3/Q4 #plan", "vm_m1"),
              "2025-03-04 - weekly-q3-q4-plan -- vm_m1");
}

TEST(GranolaBundleExporterText, TimestampsAndSpeakerLabels) {
    EXPECT_EQ(Exporter::isoTimestamp(kMarchFourth + 0.123), "2025-03-04T09:20:00.123Z");
    // The time is rounded to milliseconds, not cut off. 0.9996 seconds become 1.000, and the carry
    // has to reach the seconds field instead of printing a fraction of 1000.
    EXPECT_EQ(Exporter::isoTimestamp(kMarchFourth + 1 - 0.0004), "2025-03-04T09:20:01.000Z");
    EXPECT_EQ(Exporter::isoTimestamp(kMarchFourth + 0.0006), "2025-03-04T09:20:00.001Z");
    EXPECT_EQ(Exporter::isoTimestamp(kMarchFourth), "2025-03-04T09:20:00.000Z");

    // Only the exact ID "owner" and the prefixes "system-" and "room-" are translated; other IDs
    // pass through unchanged. "Owner" shows that case matters and "xsystem-1" that the prefix must
    // be at the start. A prefix with nothing after it gives a label ending in a blank.
    const std::vector<std::pair<std::string, std::string>> labels{
        {"owner", "Mikrofon"},     {"system-2", "Speaker 2"}, {"room-1", "Raum 1"},
        {"Owner", "Owner"},        {"system-", "Speaker "},   {"me", "me"},
        {"xsystem-1", "xsystem-1"}};
    for (const auto& [id, label] : labels)
        EXPECT_EQ(Exporter::speakerLabel(id), label) << id;

    // Each byte gives two lower-case digits, with a leading zero for small values.
    EXPECT_EQ(Exporter::hexByteStrings({0x00, 0x0f, 0xab}),
              (std::vector<std::string>{"00", "0f", "ab"}));
}

TEST_F(GranolaBundleExporterTest, GranolaFoldersAreRecognisedInAnyCaseAndThroughLinks) {
    // None of the folders exist at this point, so the names in the path are enough. A "sources"
    // part followed by one that starts with "granola" matches in any case.
    EXPECT_TRUE(Exporter::isGranolaFolder(root() / "Sources" / "Granola"));
    EXPECT_TRUE(Exporter::isGranolaFolder(root() / "Sources" / "GranolaExports" / "x"));
    EXPECT_TRUE(Exporter::isGranolaFolder("/data/SOURCES/granola"));
    // Both conditions are needed: "gran" is too short a start, and "granola" without "sources"
    // above it, as in the next check, is an ordinary folder.
    EXPECT_FALSE(Exporter::isGranolaFolder(root() / "sources" / "gran"));
    EXPECT_FALSE(Exporter::isGranolaFolder(root() / "granola"));

    fs::create_directories(root() / "app" / "sources" / "granola");
    // The link's own name gives nothing away, so it has to be resolved before the names are
    // compared.
    fs::create_directory_symlink(root() / "app" / "sources" / "granola", root() / "innocent");
    EXPECT_TRUE(Exporter::isGranolaFolder(root() / "innocent"));
    // "sub" does not exist. The check still has to resolve the part of the path that does, or a
    // new folder below the link would slip past it.
    EXPECT_TRUE(Exporter::isGranolaFolder(root() / "innocent" / "sub"));
}

TEST_F(GranolaBundleExporterTest, RefusesBeforeTouchingAnything) {
    const Meeting meeting = testing::bareMeeting();
    const fs::path granola = root() / "Sources" / "Granola" / "out";
    // The error is caught by hand because its value is compared, with the path it carries;
    // EXPECT_THROW would check no more than the type.
    try {
        (void)Exporter::export_(meeting, emptySummary(), granola, kMarchFourth);
        FAIL() << "no error";
    } catch (const ExportError& error) {
        EXPECT_EQ(error, ExportError::refusingGranolaFolder(granola.string()));
    }
    // Not even the parent folder was created, so the refusal comes before the first write.
    EXPECT_FALSE(fs::exists(root() / "Sources"));

    fs::create_directories(root() / "app" / "sources" / "granola");
    fs::create_directory_symlink(root() / "app" / "sources" / "granola", root() / "link");
    EXPECT_THROW((void)Exporter::export_(meeting, emptySummary(), root() / "link", kMarchFourth),
                 ExportError);
    EXPECT_TRUE(fs::is_empty(root() / "app" / "sources" / "granola"));

    // The ID becomes part of the folder name, so an empty one, a blank, a slash or a step to the
    // parent folder is refused. The error carries the ID as it was given.
    for (const std::string id : {"", "../m1", "a b", "m1/x"}) {
        try {
            (void)Exporter::export_(testing::bareMeeting(id), emptySummary(), target(),
                                    kMarchFourth);
            FAIL() << "no error for " << id;
        } catch (const ExportError& error) {
            EXPECT_EQ(error, ExportError::writeFailed(id));
        }
    }
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(GranolaBundleExporterTest, WritesTheBundleWithPrivateModes) {
    const Meeting meeting = testing::fullMeeting();
    const Outcome outcome =
        Exporter::export_(meeting, oneBulletSummary(), target() / "a" / "b", kMarchFourth);
    // The date is that of the meeting, 1 March, and not of the export on 4 March. The folders a
    // and b did not exist and are created along the way.
    const fs::path bundle = target() / "a" / "b" / "2025-03-01 - angebot-müller -- vm_m2";
    EXPECT_EQ(outcome, Outcome::written(bundle));
    EXPECT_EQ(namesIn(target() / "a" / "b"),
              (std::vector<std::string>{"2025-03-01 - angebot-müller -- vm_m2"}));
    EXPECT_EQ(namesIn(bundle),
              (std::vector<std::string>{"metadata.md", "note.json", "notes.md", "summary.md",
                                        "transcript.json", "transcript.md"}));
    // Bundles hold private conversations, so the folder is open to its owner only, and the files
    // in it likewise, without the execute bit.
    EXPECT_EQ(modeOf(bundle), 0700U);
    for (const auto& name : namesIn(bundle))
        EXPECT_EQ(modeOf(bundle / name), 0600U) << name;

    const std::string noteText = testing::readFile(bundle / "note.json");
    EXPECT_TRUE(text::endsWith(noteText, "}\n"));
    EXPECT_NE(noteText.find("\n  \"attendees\""), std::string::npos);  // pretty, sorted
    const Json note = *json::parse(noteText);
    // The expected note is built from segments that went through TurnMerger::merge, as the export
    // works on merged segments. Building it from the raw meeting could differ in order and echo
    // flags.
    EXPECT_EQ(note, Exporter::noteDictionary(Meeting{[&] {
                                                 Meeting marked = meeting;
                                                 marked.segments =
                                                     TurnMerger::merge(marked.segments);
                                                 return marked;
                                             }()},
                                             oneBulletSummary(), kMarchFourth));
    // This field holds the export time, unlike the folder name. It is therefore expected to differ
    // between two exports of the same meeting.
    EXPECT_EQ(note["updated_at"], "2025-03-04T09:20:00.000Z");

    const std::string transcriptText = testing::readFile(bundle / "transcript.json");
    EXPECT_TRUE(text::endsWith(transcriptText, "]\n"));
    // Keys in the written order, not sorted; slashes as they are.
    EXPECT_LT(transcriptText.find("\"speaker\""), transcriptText.find("\"end_time\""));
    // The separate transcript file has to hold the same entries as the transcript inside
    // note.json.
    EXPECT_EQ(*json::parse(transcriptText), note["transcript"]);
}

TEST_F(GranolaBundleExporterTest, MeetingWithoutSegmentsHasNoTranscriptMarkdown) {
    const Outcome outcome =
        Exporter::export_(testing::bareMeeting(), emptySummary(), target(), kMarchFourth);
    EXPECT_EQ(outcome.kind, Outcome::Kind::written);
    EXPECT_FALSE(fs::exists(outcome.url / "transcript.md"));
    // The JSON file is written even without segments, as an empty array, so a reader of the bundle
    // can rely on it. Only the Markdown version is left out.
    EXPECT_EQ(testing::readFile(outcome.url / "transcript.json"), "[]\n");
}

TEST_F(GranolaBundleExporterTest, FolderDateIsTheUTCDateOfTheStart) {
    // 23:30 UTC on 4 March is already 5 March in Berlin.
    const Meeting meeting = testing::bareMeeting("late", 1741131000);
    const Outcome outcome = Exporter::export_(meeting, emptySummary(), target(), kMarchFourth);
    EXPECT_EQ(outcome.url.filename().string(), "2025-03-04 - planung -- vm_late");
}

TEST_F(GranolaBundleExporterTest, SecondExportOfAnUnchangedMeetingTouchesNothing) {
    const Meeting meeting = testing::fullMeeting();
    const Outcome first = Exporter::export_(meeting, oneBulletSummary(), target(), kMarchFourth);
    // Stamps are taken of the file and of the folder. Writing the same bytes again, or swapping
    // the folder for an equal one, should show in at least one of them.
    const auto before = files::stamp(first.url / "note.json");
    const auto folderBefore = files::stamp(first.url);
    ASSERT_TRUE(before && folderBefore);

    // An hour later the field updated_at would have a new value. The comparison must ignore it, or
    // no export would ever count as unchanged.
    const Outcome second =
        Exporter::export_(meeting, oneBulletSummary(), target(), kMarchFourth + 3600);
    EXPECT_EQ(second, Outcome::unchanged(first.url));
    EXPECT_EQ(files::stamp(first.url / "note.json"), before);
    EXPECT_EQ(files::stamp(first.url), folderBefore);
    EXPECT_EQ(namesIn(target()).size(), 1U);
}

TEST_F(GranolaBundleExporterTest, ChangedContentOrTitleReplacesTheBundle) {
    Meeting meeting = testing::fullMeeting();
    const Outcome first = Exporter::export_(meeting, oneBulletSummary(), target(), kMarchFourth);

    // Other content under the same name.
    const Outcome second = Exporter::export_(meeting, emptySummary(), target(), kMarchFourth);
    EXPECT_EQ(second, Outcome::replaced(first.url));
    EXPECT_EQ(testing::readFile(first.url / "summary.md").find("Preis steht"), std::string::npos);

    // A new title: the bundle moves to its new name.
    meeting.title = "Angebot Schulze";
    const Outcome third = Exporter::export_(meeting, emptySummary(), target(), kMarchFourth);
    EXPECT_EQ(third, Outcome::replaced(target() / "2025-03-01 - angebot-schulze -- vm_m2"));
    // The old folder is found by the ID at the end of its name, not by the title, and is gone
    // after the export.
    EXPECT_EQ(namesIn(target()),
              (std::vector<std::string>{"2025-03-01 - angebot-schulze -- vm_m2"}));

    // A broken earlier note.json only means the bundle is written again.
    testing::writeFile(third.url / "note.json", "{not json");
    // The first export replaces the broken bundle. The second finds a readable note again and
    // leaves it alone, so the repair does not repeat itself.
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth).kind,
              Outcome::Kind::replaced);
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth).kind,
              Outcome::Kind::unchanged);
}

TEST_F(GranolaBundleExporterTest, OfTwoEarlierBundlesTheFirstIsReplacedAndTheSecondRemoved) {
    Meeting meeting = testing::fullMeeting();
    const Outcome first = Exporter::export_(meeting, emptySummary(), target(), kMarchFourth);
    const fs::path later = target() / "2025-04-01 - later -- vm_m2";
    // Without options fs::copy copies the files directly inside a folder but no subfolders, which
    // is enough for a flat bundle.
    fs::copy(first.url, later);
    // The first in name order is current: unchanged, both stay.
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth),
              Outcome::unchanged(first.url));
    EXPECT_EQ(namesIn(target()).size(), 2U);

    meeting.title = "Neu";
    // Now neither folder has the final name. One is replaced and the other, a further match for
    // the same ID, is removed as well.
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth),
              Outcome::replaced(target() / "2025-03-01 - neu -- vm_m2"));
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"2025-03-01 - neu -- vm_m2"}));
}

TEST_F(GranolaBundleExporterTest, AnOlderCopyBeforeTheCurrentBundleDoesNotBlockTheExport) {
    const Meeting meeting = testing::fullMeeting();
    const Outcome first = Exporter::export_(meeting, emptySummary(), target(), kMarchFourth);
    // A copy under another name sorts first; the bundle under the final name is a further match
    // that must make way rather than fail every later export.
    fs::copy(first.url, target() / "2025-02-01 - copy -- vm_m2");
    // The copy has the same content but comes first in name order under a wrong name, so the
    // result is replaced and not unchanged. The returned path is the one the current bundle
    // already had.
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth),
              Outcome::replaced(first.url));
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{first.url.filename().string()}));
    // The folder has settled after one export: a repeat finds a single bundle that is up to date.
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth),
              Outcome::unchanged(first.url));
}

TEST_F(GranolaBundleExporterTest, AnUnreadableEarlierNoteMeansTheBundleIsWrittenAgain) {
    const Meeting meeting = testing::fullMeeting();
    const Outcome first = Exporter::export_(meeting, emptySummary(), target(), kMarchFourth);
    const auto env = Env::manual();
    // The file exists and is intact, only reading it fails. The exporter then cannot tell whether
    // the content is current and has to write it again rather than give up.
    env->files().failOn(FileCall::read, "note.json", EIO);
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth, *env),
              Outcome::replaced(first.url));
    // Takes the injected error away, so the next export can read the note and recognise it as
    // unchanged.
    env->files().reset();
    EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth, *env),
              Outcome::unchanged(first.url));
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{first.url.filename().string()}));
}

TEST_F(GranolaBundleExporterTest, AFileThatCannotBeCreatedKeepsTheOldBundle) {
    Meeting meeting = testing::fullMeeting();
    const Outcome first = Exporter::export_(meeting, oneBulletSummary(), target(), kMarchFourth);
    const std::string oldNote = testing::readFile(first.url / "note.json");

    // With a new title the bundle would get a new name, so a half-finished export would be visible
    // as a second folder next to the old one.
    meeting.title = "Anders";
    const auto env = Env::manual();
    // The first file, one in between and the last one.
    for (const std::string name : {"note.json", "summary.md", "notes.md"}) {
        SCOPED_TRACE(name);
        env->files().failOn(FileCall::create, name, ENOSPC);
        try {
            (void)Exporter::export_(meeting, oneBulletSummary(), target(), kMarchFourth, *env);
            ADD_FAILURE() << "no error";
        } catch (const ExportError& error) {
            // The error names the file that could not be created, not the folder or the meeting
            // ID.
            EXPECT_EQ(error, ExportError::writeFailed(name));
        }
        // The listing includes names with a dot in front, so this also shows that the unfinished
        // temporary folder was cleaned up.
        EXPECT_EQ(namesIn(target()), (std::vector<std::string>{first.url.filename().string()}));
        // The old note is compared in full: new files must not be written into the old bundle
        // while the export can still fail.
        EXPECT_EQ(testing::readFile(first.url / "note.json"), oldNote);
    }
}

TEST_F(GranolaBundleExporterTest, AFailedSwapRestoresTheOldBundleAndRemovalCleansUp) {
    Meeting meeting = testing::fullMeeting();
    const Outcome first = Exporter::export_(meeting, oneBulletSummary(), target(), kMarchFourth);
    meeting.title = "Anders";
    const auto env = Env::manual();
    // The hook runs before each file call and fails only the rename of the finished temporary
    // folder. Other renames go through, so the old bundle can be moved aside and back.
    env->files().before([](FileCall call, const fs::path& from) {
        if (call == FileCall::rename && text::startsWith(from.filename().string(), ".vm_m2.tmp-"))
            throw FileError(EIO, from, "rename");
    });
    EXPECT_THROW((void)Exporter::export_(meeting, oneBulletSummary(), target(), kMarchFourth, *env),
                 FileError);
    const auto names = namesIn(target());
    // A dot sorts before digits, so the temporary folder comes first. It is still there after the
    // failed swap, next to the old bundle under its old name.
    ASSERT_EQ(names.size(), 2U);
    EXPECT_TRUE(text::startsWith(names[0], ".vm_m2.tmp-"));
    EXPECT_EQ(names[1], first.url.filename().string());
    // The leftover folder is not a bundle and must not be listed as one.
    EXPECT_EQ(Exporter::exportURLs("m2", target()), (std::vector<fs::path>{first.url}));

    // A parked folder left by a failed restore goes too.
    fs::create_directory(target() / ".vm_m2.old-ABCD1234");
    // This one belongs to the meeting m22. Its name begins like that of m2, so the ID has to be
    // compared up to the dot after it.
    fs::create_directory(target() / ".vm_m22.old-ABCD1234");
    // The count covers the bundle alone. The temporary and the parked folder are deleted along
    // with it without being counted, as the listing below shows.
    EXPECT_EQ(Exporter::removeExport("m2", target()), 1U);
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{".vm_m22.old-ABCD1234"}));
}

TEST_F(GranolaBundleExporterTest, EchoFlagsReachTheTranscriptEntries) {
    Meeting meeting = testing::bareMeeting();
    // The later segment, at 20 seconds, is added first and the one at 1 second after it, to show
    // that the entries are ordered by time and not by insertion.
    meeting.segments.push_back(
        TranscriptSegment("s9", AudioSource::room(),
                          SpeakerAttribution("room-1", "", SpeakerAttribution::Status::unknown, ""),
                          20, 22, "Hallo", 0.8f,
                          {TranscriptSegment::Flag::suspectedEcho("s3"),
                           TranscriptSegment::Flag::suspectedEcho("s7")}));
    meeting.segments.push_back(testing::segment("s1", 1, 2, "Guten Tag"));
    const Json note = Exporter::noteDictionary(meeting, emptySummary(), kMarchFourth);
    const Json& transcript = note["transcript"];
    ASSERT_EQ(transcript.size(), 2U);
    EXPECT_EQ(transcript[0]["varn_meetings"]["segment_id"], "s1");
    // Without a flag the key is missing altogether, rather than being an empty list.
    EXPECT_FALSE(transcript[0]["varn_meetings"].contains("suspected_echo_of"));
    // The empty speaker name is not used. The label comes from the ID room-1, with the echo mark
    // appended, and room audio is reported as microphone.
    EXPECT_EQ(transcript[1]["speaker"],
              (Json{{"source", "microphone"}, {"diarization_label", "Raum 1 (Echo?)"}}));
    EXPECT_EQ(transcript[1]["varn_meetings"]["suspected_echo_of"], (Json{"s3", "s7"}));
    // Offsets become points in time: a start at 09:30:00 plus 20 seconds.
    EXPECT_EQ(transcript[1]["start_time"], "2025-03-01T09:30:20.000Z");
    // Segments are counted, not flags: the one segment has two flags and still counts once.
    EXPECT_EQ(note["varn_meetings"]["suspected_echo_segments"], 1);
}

TEST_F(GranolaBundleExporterTest, NoteObject) {
    const Meeting meeting = testing::fullMeeting();
    const Json note = Exporter::noteDictionary(meeting, oneBulletSummary(), kMarchFourth);
    EXPECT_EQ(note["id"], "vm_m2");
    EXPECT_EQ(note["object"], "note");
    EXPECT_EQ(note["created_at"], "2025-03-01T09:30:00.000Z");
    EXPECT_EQ(note["owner"], (Json{{"name", "Ich"}, {"email", "ich@example.org"}}));
    // An unknown address is written as null and the key stays, so every attendee has the same
    // shape.
    EXPECT_EQ(note["attendees"][1], (Json{{"name", "Gast"}, {"email", nullptr}}));
    EXPECT_EQ(note["calendar_event"], (Json{{"event_title", "Angebot"},
                                            {"organiser", nullptr},
                                            {"scheduled_start_time", "2025-03-01T09:30:00.000Z"},
                                            {"scheduled_end_time", "2025-03-01T10:30:00.000Z"}}));
    EXPECT_EQ(note["folder_membership"][0]["id"], "vmf_kunde");
    EXPECT_EQ(note["space_membership"], Json::array());
    EXPECT_TRUE(note["web_url"].is_null());
    // The text version has the bullet first and its claim indented below it.
    EXPECT_EQ(note["summary_text"], "Preis klären\n  - Preis steht");
    const Json& extension = note["varn_meetings"];
    EXPECT_EQ(extension["schema_version"], 1);
    EXPECT_EQ(extension["source"], "varn-meetings");
    EXPECT_EQ(extension["meeting_id"], "m2");
    EXPECT_EQ(
        extension["consent"],
        (Json{{"mode", "consentAudio"}, {"by", "chat"}, {"given_at", "2025-03-01T09:29:00.000Z"}}));
    EXPECT_EQ(extension["audio_exported"], false);
    // Offsets are kept as typed and also converted: 09:30:00 plus 30.5 seconds gives 09:30:30.500.
    EXPECT_EQ(extension["notes"][0], (Json{{"id", "n1"},
                                           {"text", "Preis 12 €"},
                                           {"typed_at_offset", 30.5},
                                           {"edited_at_offset", 42.0},
                                           {"typed_at", "2025-03-01T09:30:30.500Z"}}));
    // Labels sorted; "them-1" has no reader label of its own.
    EXPECT_EQ(extension["speakers"], (Json{{{"label", "me"},
                                            {"speaker_id", "me"},
                                            {"name", "Ich"},
                                            {"status", "ownerAssumed"},
                                            {"evidence", "mic"}},
                                           {{"label", "them-1"},
                                            {"speaker_id", "them-1"},
                                            {"name", "Frau Müller"},
                                            {"status", "confirmed"},
                                            {"evidence", "calendar"}}}));
    EXPECT_EQ(extension["unsure_claims"], 0);
    // Only the length is pinned here. What does and does not change the value is the subject of
    // the next test.
    EXPECT_EQ(extension["content_revision"].get<std::string>().size(), 64U);

    Meeting bare = testing::bareMeeting();
    const Json bareNote = Exporter::noteDictionary(bare, emptySummary(), kMarchFourth);
    // Missing data appears as null under a key that still exists, so a reader needs no special
    // case for a meeting without a calendar entry or a recorded consent time.
    EXPECT_TRUE(bareNote["calendar_event"].is_null());
    EXPECT_TRUE(bareNote["varn_meetings"]["consent"]["given_at"].is_null());
}

TEST(GranolaBundleExporterText, ContentRevisionFollowsContentNotExportTime) {
    const Meeting meeting = testing::fullMeeting();
    // The second argument is the summary as Markdown. This heading alone is what the empty summary
    // turns into, which is why the value can be compared with the one inside the note object
    // below.
    const std::string base = Exporter::contentRevision(meeting, "## Deine Notizen\n");
    EXPECT_EQ(base, Exporter::noteDictionary(meeting, emptySummary(),
                                             0)["varn_meetings"]["content_revision"]);
    // The export times 0 and 99 give the same revision. The unchanged result of a second export
    // depends on this.
    EXPECT_EQ(base, Exporter::noteDictionary(meeting, emptySummary(),
                                             99)["varn_meetings"]["content_revision"]);
    EXPECT_NE(base, Exporter::contentRevision(meeting, "## Deine Notizen\nx"));
    Meeting changed = meeting;
    changed.title += "!";
    EXPECT_NE(base, Exporter::contentRevision(changed, "## Deine Notizen\n"));
    changed = meeting;
    // Clearing the flags leaves the spoken text as it was and still gives a new revision, because
    // echo marks appear in the exported transcript.
    changed.segments[0].flags.clear();
    changed.segments[1].flags.clear();
    EXPECT_NE(base, Exporter::contentRevision(changed, "## Deine Notizen\n"));
    changed = meeting;
    // The privacy profile counts as content too, so changing it alone makes the next export
    // replace the bundle.
    changed.profile = MeetingPrivacyProfile::mireth;
    EXPECT_NE(base, Exporter::contentRevision(changed, "## Deine Notizen\n"));
}

TEST_F(GranolaBundleExporterTest, UnusualTitlesExportAndAreFound) {
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "議";
    // The first title contains a NUL, which would end a path early in the system calls; the second
    // has 300 bytes, too many for a folder name. Both still have to be written, found, recognised
    // as unchanged and removed.
    for (const std::string& title : {std::string("Null\0Byte", 9), cjk}) {
        Meeting meeting = testing::bareMeeting("m-odd");
        meeting.title = title;
        const Outcome outcome = Exporter::export_(meeting, emptySummary(), target(), kMarchFourth);
        EXPECT_EQ(outcome.kind, Outcome::Kind::written);
        EXPECT_EQ(Exporter::exportURLs("m-odd", target()), (std::vector<fs::path>{outcome.url}));
        EXPECT_EQ(Exporter::export_(meeting, emptySummary(), target(), kMarchFourth).kind,
                  Outcome::Kind::unchanged);
        // The removal is also needed for the loop: both titles use the same ID, so a bundle left
        // over would turn the next result from written into replaced.
        EXPECT_EQ(Exporter::removeExport("m-odd", target()), 1U);
    }
}

TEST_F(GranolaBundleExporterTest, ExportURLsAndRemoval) {
    // A folder that does not exist simply holds no bundles, and removal reports 0. A plain file in
    // its place is an error and throws, as the third check shows.
    EXPECT_TRUE(Exporter::exportURLs("m1", root() / "missing").empty());
    EXPECT_EQ(Exporter::removeExport("m1", root() / "missing"), 0U);
    testing::writeFile(root() / "plain", "x");
    EXPECT_THROW((void)Exporter::exportURLs("m1", root() / "plain"), FileError);

    // m1 is the beginning of m11, so a search that compared only the start of the ID would return
    // or delete the other meeting's bundle as well.
    const Outcome a = Exporter::export_(testing::bareMeeting("m1"), emptySummary(), target(), 0);
    const Outcome b = Exporter::export_(testing::bareMeeting("m11"), emptySummary(), target(), 0);
    EXPECT_EQ(Exporter::exportURLs("m1", target()), (std::vector<fs::path>{a.url}));
    // An invalid ID matches nothing here and does not throw, whereas an export with it is refused
    // with an error.
    EXPECT_TRUE(Exporter::exportURLs("../m1", target()).empty());
    EXPECT_EQ(Exporter::removeExport("../m1", target()), 0U);

    // A link named like a bundle is removed itself; what it points to stays.
    fs::create_directories(root() / "elsewhere");
    testing::writeFile(root() / "elsewhere" / "keep.txt", "keep");
    fs::create_directory_symlink(root() / "elsewhere", target() / "2020-01-01 - x -- vm_m1");
    EXPECT_EQ(Exporter::exportURLs("m1", target()).size(), 2U);
    // Both the real bundle and the link are counted. The link must be deleted as a link, without
    // going into the folder it points to.
    EXPECT_EQ(Exporter::removeExport("m1", target()), 2U);
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{b.url.filename().string()}));
    EXPECT_EQ(testing::readFile(root() / "elsewhere" / "keep.txt"), "keep");
    EXPECT_TRUE(Exporter::exportURLs("m1", target()).empty());

    // The outside app's folder is never listed.
    fs::create_directories(root() / "Sources" / "Granola" / "2020-01-01 - x -- vm_m1");
    EXPECT_TRUE(Exporter::exportURLs("m1", root() / "Sources" / "Granola").empty());
    EXPECT_EQ(Exporter::removeExport("m1", root() / "Sources" / "Granola"), 0U);
}

}  // namespace
}  // namespace varn
