/*
 * Covers the way from command-line arguments to a working server configuration. parse() turns
 * arguments into Options or throws a LaunchError, and config() turns arguments into an
 * MCPServer::Config whose functions read snippets, access settings, glossary, dictations, meetings
 * and clips. Most config tests build the configuration first and write the files afterwards, which
 * shows that data is read at the time of the call. They run in a sandbox with its own home, data
 * root and keychain.
 */
#include "varn/agent/MCPLauncher.h"
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/MeetingFixtures.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Options = MCPLauncher::Options;
using LaunchError = MCPLauncher::LaunchError;

TEST(MCPLauncherTest, ParsesOptions) {
    struct Case {
        std::vector<std::string> arguments;
        Options expected;
    };
    // Parsing goes on after --help, so the option behind it still takes effect.
    Options help;
    help.showHelp = true;
    help.includeProtected = ProtectedContent::included;
    // The argument after --dir is taken as its value even when it looks like an option, so
    // showHelp stays off here.
    Options dirHelp;
    dirHelp.dir = "--help";
    // When an option is repeated, the last value wins: --shares is given as "a" and then "b". The
    // tilde is kept as written, because parse() does not expand paths.
    Options all;
    all.dir = "j";
    all.glossary = "g.json";
    all.shares = "b";
    all.clips = "c";
    all.validationLog = "~/x.jsonl";
    const std::vector<Case> cases{
        {{}, Options{}},
        {{"--help", "--include-protected"}, help},
        {{"-h", "--include-protected"}, help},
        {{"--dir", "--help"}, dirHelp},
        {{"--shares", "a", "--dir", "j", "--glossary", "g.json", "--clips", "c", "--shares", "b",
          "--validation-log", "~/x.jsonl"},
         all},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MCPLauncher::parse(c.arguments), c.expected);
}

// Arguments are matched whole and with case, so "--HELP", "--dir=x" and an empty string are
// unknown.
TEST(MCPLauncherTest, RefusesBadArguments) {
    struct Case {
        std::vector<std::string> arguments;
        LaunchError expected;
        const char* description;
    };
    using Kind = LaunchError::Kind;
    // Asking for help does not hide a later mistake. With several mistakes the first from the left
    // is reported: "--bogus" is named before the missing value of "--dir" is reached.
    const std::vector<Case> cases{
        {{"--dir"}, {Kind::missingValue, "--dir"}, "Fehlender Wert für --dir"},
        {{"--help", "--validation-log"},
         {Kind::missingValue, "--validation-log"},
         "Fehlender Wert für --validation-log"},
        {{"--help", "--bogus"},
         {Kind::unknownArgument, "--bogus"},
         "Unbekanntes Argument: --bogus"},
        {{"--dir=x"}, {Kind::unknownArgument, "--dir=x"}, "Unbekanntes Argument: --dir=x"},
        {{""}, {Kind::unknownArgument, ""}, "Unbekanntes Argument: "},
        {{"--HELP"}, {Kind::unknownArgument, "--HELP"}, "Unbekanntes Argument: --HELP"},
        {{"--bogus", "--dir"}, {Kind::unknownArgument, "--bogus"}, "Unbekanntes Argument: --bogus"},
    };
    for (const Case& c : cases) {
        try {
            MCPLauncher::parse(c.arguments);
            // Reached only when parse() accepted the arguments. Without it, a case that throws
            // nothing would pass unnoticed.
            ADD_FAILURE() << c.description;
        } catch (const LaunchError& error) {
            EXPECT_EQ(error, c.expected);
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

// Allowing protected content adds one more remark inside the parentheses, so the operator can see
// it at start.
TEST(MCPLauncherTest, ReadyLine) {
    EXPECT_EQ(MCPLauncher::readyLine(ProtectedContent::withheld),
              "varn-mcp 1.0.0 bereit (stdio, nur lesend, nur freigegebene Meetings)\n");
    EXPECT_EQ(MCPLauncher::readyLine(ProtectedContent::included),
              "varn-mcp 1.0.0 bereit (stdio, nur lesend, nur freigegebene Meetings, "
              "Lokal-Profile zugelassen)\n");
}

class MCPLauncherConfigTest : public testing::SandboxTest {};

// A tilde counts only as the first character. A name that belongs to no account leaves the path
// unchanged instead of failing.
TEST_F(MCPLauncherConfigTest, ExpandsTildes) {
    EXPECT_EQ(MCPLauncher::expandPath("~/x.jsonl"), (home() / "x.jsonl").string());
    EXPECT_EQ(MCPLauncher::expandPath("~"), home().string());
    EXPECT_EQ(MCPLauncher::expandPath("a/~/b"), "a/~/b");
    EXPECT_EQ(MCPLauncher::expandPath("~no-such-user-here/x"), "~no-such-user-here/x");
    // The ~name form is resolved through the account database. The expected result is therefore
    // the real home directory of the user running the test, not the home() of the sandbox.
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(MCPLauncher::expandPath(std::string("~") + me->pw_name + "/x"),
              std::string(me->pw_dir) + "/x");
}

TEST_F(MCPLauncherConfigTest, WiresTheDataRootAndTheValidationLog) {
    // Everything below uses this one object. It is built before any file exists, so whatever it
    // returns later has been read after it was built.
    const MCPServer::Config config = MCPLauncher::config({});
    ASSERT_TRUE(config.validationLog.has_value());
    EXPECT_EQ(config.validationLog->url(),
              home() / "Library" / "Application Support" / "Orvanta" / "mcp-validation.jsonl");
    EXPECT_EQ(config.validationLog->maxBytes(), 262144);
    EXPECT_EQ(config.includeProtected, ProtectedContent::withheld);
    EXPECT_FALSE(std::filesystem::exists(dataRoot())) << "wiring touches no file";
    // The notes are written on this machine: without a system model, by the rules.
    ASSERT_TRUE(config.enricher);
    // No endpoint means no model is called; the name checked next is that of the rule-based
    // extraction.
    EXPECT_FALSE(config.enricher->endpoint());
    EXPECT_EQ(config.enricher->name(), "extractive-v1");

    // Without files: no snippets, access all off, an empty glossary, no clips; nothing is
    // created.
    EXPECT_TRUE(config.snippets().empty());
    EXPECT_TRUE(config.clips().empty());
    EXPECT_EQ(config.access(), MCPAccessSettings{});
    EXPECT_TRUE(config.glossary().terms.empty());
    EXPECT_FALSE(std::filesystem::exists(dataRoot()));

    // The files appear only now, after the first calls returned empty results. The same functions
    // must pick them up without a new config.
    testing::writeFile(
        dataRoot() / "data" / "snippets.json",
        R"({"format":"varn-snippets","snippets":[{"id":"1","trigger":"a","text":"b"}]})");
    testing::writeFile(dataRoot() / "mcp-access.json",
                       R"({"dictations":true,"protectedApps":["x"],"protectedLabels":[]})");
    testing::writeFile(dataRoot() / "data" / "glossary.json", R"({"terms":["Varn"],"aliases":{}})");
    EXPECT_EQ(config.snippets(), (std::vector<MCPSnippet>{{"1", "a", "b"}}));
    EXPECT_EQ(config.access(), (MCPAccessSettings{true, {"x"}, {}}));
    EXPECT_EQ(config.glossary().terms, std::vector<std::string>{"Varn"});

    // Invalid access JSON reads as all off; the data root is looked up on every call.
    testing::writeFile(dataRoot() / "mcp-access.json", "{");
    EXPECT_EQ(config.access(), MCPAccessSettings{});
    // Points the data root at a folder without files. The snippets written above still exist under
    // the old root, so an empty result proves that the variable is read again at the call.
    testing::ScopedEnv elsewhere("ORVANTA_HOME", (root() / "other").string());
    EXPECT_TRUE(config.snippets().empty());
}

TEST_F(MCPLauncherConfigTest, DictationsOnlyFromAnExistingHistory) {
    // Built before there is a history. A search must then return nothing and must not create the
    // database as a side effect of opening it.
    const MCPServer::Config config = MCPLauncher::config({});
    const auto file = dataRoot() / "data" / "history.db";
    EXPECT_TRUE(config.dictations("", DictationHistory::TimeRange::all(), 10).empty());
    EXPECT_FALSE(std::filesystem::exists(file)) << "the search creates no history";

    // Writes through a separate object, as the app would. Both sides find the same database
    // through the data root of the sandbox.
    DictationHistory writer;
    ASSERT_TRUE(writer.record("com.app", "default", "roh", "Budget Yoga", 12.0, 3.0, 1000.0));
    ASSERT_TRUE(
        writer.record("com.app", "default", "roh", "Anderes", std::nullopt, std::nullopt, 2000.0));
    ASSERT_TRUE(
        writer.record("com.app", "default", "roh", "MÜLLER", std::nullopt, std::nullopt, 3000.0));
    // One of the three rows contains the word. The empty query further down matches all three, and
    // the limit of 10 is high enough not to cut any off.
    const auto rows = config.dictations("Budget", DictationHistory::TimeRange::all(), 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Budget Yoga");
    EXPECT_EQ(config.dictations("", DictationHistory::TimeRange::all(), 10).size(), 3u);
    // The word is matched folded, as the dictation search matches it afterwards.
    const auto folded = config.dictations("Müller", DictationHistory::TimeRange::all(), 10);
    // Matching ü with Ü takes more than folding the ASCII letters.
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].text, "MÜLLER");
}

// Only meetings with a share entry are loaded, revoked ones included; the archive is opened
// with the journal key of the keychain.
TEST_F(MCPLauncherConfigTest, MeetingsAreRestrictedToTheSharedIds) {
    // Clears the process-wide key cache first, so that the archive and the config both work with
    // the key of this sandbox and not with one cached by an earlier test.
    JournalKeyCache::processWide()->forget(KeychainJournalKey::defaultService,
                                           KeychainJournalKey::meetingsAccount);
    const auto folder = root() / "journal";
    const auto sharesFile = root() / "shares" / "agent-shares.json";
    // Seals with the service and account that the config uses for reading. Under any other key the
    // meetings would be on disk but would not open.
    const MeetingArchive archive(
        folder, std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                                     KeychainJournalKey::meetingsAccount));
    // Builds equal meetings from the same id and start, so the archive and the share store below
    // can be given the same meeting without keeping a copy.
    const auto meeting = [](const std::string& id, Timestamp start) {
        return testing::bareMeeting(id, start, MeetingPrivacyProfile::privat, "Planung " + id);
    };
    // All three are archived, but m3 never gets a share entry. It is the one that shows the filter
    // at work.
    for (const auto& [id, start] : {std::pair{"m1", 1000.0}, {"m2", 2000.0}, {"m3", 3000.0}}) {
        ASSERT_TRUE(archive.save(meeting(id, start)));
    }
    const MCPServer::Config config =
        MCPLauncher::config({"--dir", folder.string(), "--shares", sharesFile.string()});
    ASSERT_TRUE(config.meetings);
    EXPECT_EQ(config.meetings->shares().url(), sharesFile);
    // The archive already holds three meetings at this point. A missing shares file means that
    // nothing is shared, not that there is no restriction.
    EXPECT_TRUE(config.meetings->digests().empty()) << "no shares file: no meetings";

    AgentShareStore shares(sharesFile);
    ASSERT_TRUE(shares.share(meeting("m1", 1000.0), 5000.0).has_value());
    ASSERT_TRUE(shares.share(meeting("m2", 2000.0), 5000.0).has_value());
    // Revoking keeps the entry for m2 in the shares file. Its digest is therefore still loaded,
    // and the result is m1 and m2 out of three.
    ASSERT_TRUE(shares.revoke("m2", 6000.0));
    std::vector<std::string> ids;
    for (const auto& digest : config.meetings->digests())
        ids.push_back(digest->header().id);
    // Sorted because the test is about which meetings are loaded, not about their order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2"}));
}

// The clip library under --clips, else "Clips" under the data root, opened with the journal key
// of the keychain: packages sealed by the app verify, and each call lists afresh.
TEST_F(MCPLauncherConfigTest, ClipsAreListedFromTheLibraryOnEveryCall) {
    // As in the meetings test, a key cached earlier in this process would not belong to this
    // sandbox's keychain.
    JournalKeyCache::processWide()->forget(KeychainJournalKey::defaultService,
                                           KeychainJournalKey::meetingsAccount);
    const auto keys = std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                                           KeychainJournalKey::meetingsAccount);
    // Puts a finished clip into a library through its own store, sharing only the key with the
    // configs under test. Inside the lambda, the parameter root hides the root() of the fixture.
    const auto record = [&keys](const std::filesystem::path& root, const std::string& id) {
        ClipManifest::Fields fields = testing::clipFields(id, MeetingPrivacyProfile::privat, 1000);
        // Has to be set before the next line, which moves the fields into the manifest.
        fields.duration = 2;
        testing::finishedClip(ClipStore(root, keys), ClipManifest(std::move(fields)));
    };
    const MCPServer::Config standard = MCPLauncher::config({});
    const MCPServer::Config chosen = MCPLauncher::config({"--clips", (root() / "lib").string()});
    // The chosen library folder has not been created yet. That gives an empty list and no error,
    // and the later call on the same config finds the clip.
    EXPECT_TRUE(chosen.clips().empty());
    // Each library gets a clip with a different id, so reading from the wrong folder would show up
    // in the comparisons below.
    record(dataRoot() / "Clips", "6F9619FF-8B86-4D01-B42D-00C04FC964FF");
    record(root() / "lib", "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
    const std::vector<ClipPackage> own = standard.clips();
    const std::vector<ClipPackage> other = chosen.clips();
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(own[0].manifest.id, "6F9619FF-8B86-4D01-B42D-00C04FC964FF");
    EXPECT_EQ(other[0].manifest.id, "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
    // The profile passed to clipFields comes back from the sealed package, so it was opened with
    // the matching key.
    EXPECT_EQ(other[0].sealedProfile, MeetingPrivacyProfile::privat);
    ASSERT_TRUE(other[0].loadedFrom);
    // A package remembers the store it was read from, here the one under --clips.
    EXPECT_EQ(other[0].loadedFrom->root(), root() / "lib");
}

TEST_F(MCPLauncherConfigTest, OptionsChooseTheFiles) {
    testing::writeFile(root() / "g.json", R"({"terms":["Eigen"],"aliases":{}})");
    // Unlike parse(), config() expands the tilde, so the log path below lies under the sandbox
    // home.
    const MCPServer::Config config =
        MCPLauncher::config({"--include-protected", "--glossary", (root() / "g.json").string(),
                             "--validation-log", "~/logs/v.jsonl"});
    EXPECT_EQ(config.includeProtected, ProtectedContent::included);
    EXPECT_EQ(config.validationLog->url(), home() / "logs" / "v.jsonl");
    EXPECT_EQ(config.glossary().terms, std::vector<std::string>{"Eigen"});
    // A bad argument list falls back to the defaults.
    const MCPServer::Config fallback = MCPLauncher::config({"--include-protected", "--bogus"});
    // The first argument is valid on its own, yet it is dropped together with the bad one. A
    // partly understood command line therefore never lets protected content through.
    EXPECT_EQ(fallback.includeProtected, ProtectedContent::withheld);
}

}  // namespace
}  // namespace varn
