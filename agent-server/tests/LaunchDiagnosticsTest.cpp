/*
 * These tests compare, word for word, what LaunchDiagnostics reports when a server starts with an
 * unusable data folder, a missing frame program, or shared meetings its key cannot open. Text from
 * the static line builders is compared directly. Reports made while running go to the descriptor
 * of an ErrorFile and are read back from its path. The sandbox fixture supplies the data and
 * keychain folders, and each test changes them step by step, so the order of statements matters.
 */
#include "LaunchDiagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "varn/agent/MCPLauncher.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// A file that stands in for standard error; what was written is read back from its path.
class ErrorFile {
public:
    explicit ErrorFile(fs::path path)
        : path_(std::move(path)),
          fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
    int fd() const { return fd_.get(); }
    std::string text() const { return testing::readFile(path_); }

private:
    // Has to stay declared before fd_: members are initialised in declaration order, and the open
    // call reads path_ because the constructor parameter has been moved from by then.
    fs::path path_;
    files::UniqueFd fd_;
};

class LaunchDiagnosticsTest : public testing::SandboxTest {};

TEST_F(LaunchDiagnosticsTest, StartLinesNameTheSetUpAndEachProblem) {
    const FileSecretStore keys(keychainDir());
    // An existing file with the execute bit set keeps the frame program out of the report, so the
    // cases below differ only in the state of the data folder.
    const fs::path program = root() / "bin" / "varn-clip-frame";
    testing::writeFile(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    const ClipFrameProcess frames(program);
    const std::string setup = "varn-mcp: Datenordner " + dataRoot().string() +
                              ", Schlüsselordner " + keychainDir().string() + "\n";
    const std::string tail =
        ". Alles, was der Server darin sucht, erscheint leer; ORVANTA_HOME "
        "prüfen.\n";

    // One path goes through four states in turn: absent, a regular file, a link to itself, a real
    // directory. Each step removes what the step before left there.
    EXPECT_EQ(LaunchDiagnostics::startLines(dataRoot(), keys, frames),
              setup + "varn-mcp: Datenordner fehlt: " + dataRoot().string() + tail);
    testing::writeFile(dataRoot(), "kein Ordner");
    EXPECT_EQ(LaunchDiagnostics::startLines(dataRoot(), keys, frames),
              setup + "varn-mcp: Datenordner ist kein Ordner: " + dataRoot().string() + tail);
    fs::remove(dataRoot());
    fs::create_directory_symlink(dataRoot(), dataRoot());  // a loop: never resolves
    // Following the loop fails with an error other than "not found", so this case gets its own
    // wording instead of "fehlt".
    EXPECT_EQ(LaunchDiagnostics::startLines(dataRoot(), keys, frames),
              setup + "varn-mcp: Datenordner nicht lesbar: " + dataRoot().string() + tail);
    // Removes the link itself without following it, which is why the loop does not get in the way
    // here.
    fs::remove(dataRoot());
    fs::create_directories(dataRoot());
    // With nothing wrong, the result is the set-up line alone.
    EXPECT_EQ(LaunchDiagnostics::startLines(dataRoot(), keys, frames), setup);

    const std::string noProgram =
        "varn-mcp: Bildprogramm fehlt oder ist nicht ausführbar: " + (root() / "none").string() +
        ". varn_get_clip_frame liefert keine Bilder; varn-clip-frame "
        "gehört in denselben Ordner wie varn-mcp.\n";
    // The data folder is valid by now, so the frame program is the only problem left to report.
    EXPECT_EQ(LaunchDiagnostics::startLines(dataRoot(), keys, ClipFrameProcess(root() / "none")),
              setup + noProgram);
    // A store without a folder has no path to name, so the line says where the keys live instead.
    EXPECT_EQ(
        LaunchDiagnostics::setupLine(dataRoot(), InMemorySecretStore()),
        "varn-mcp: Datenordner " + dataRoot().string() + ", Schlüssel nur im Arbeitsspeicher\n");
}

// Shared meetings sealed under another key are told once per distinct set, whichever tool
// reads them.
TEST_F(LaunchDiagnosticsTest, MeetingsThatDoNotOpenAreToldOncePerSet) {
    // The key cache is shared by the whole process. Forgetting this entry keeps a key cached by an
    // earlier test from being used in place of this sandbox's keychain.
    JournalKeyCache::processWide()->forget(KeychainJournalKey::defaultService,
                                           KeychainJournalKey::meetingsAccount);
    const fs::path folder = dataRoot() / "data" / "meetings";
    // This key is handed only to saveShared and never put in the keychain folder, so the server
    // finds the meetings but cannot open them.
    const auto foreignKey = testing::freshKey();
    const auto add = [&](const std::string& id) {
        testing::saveShared(folder, foreignKey, {testing::bareMeeting(id, 1000)}, 5000.0);
    };
    add("m1");
    add("m2");

    const ErrorFile error(root() / "stderr");
    const MCPServer::Config config = MCPLauncher::makeConfig({}, error.fd());
    const std::string two =
        "varn-mcp: 2 freigegebene Meetings lassen sich mit dem Schlüssel aus Schlüsselordner " +
        keychainDir().string() +
        " nicht entschlüsseln; vermutlich nutzt die App einen anderen Schlüssel "
        "(VARN_KEYCHAIN_DIR prüfen).\n";
    // The first read meets the set {m1, m2} and writes the line. The lookup of m1 after it meets
    // the same set and adds nothing, so the file holds one line.
    EXPECT_TRUE(config.meetings->digests().empty());
    EXPECT_EQ(config.meetings->meeting("m1"), nullptr);
    EXPECT_EQ(error.text(), two);

    // The set grows to {m1, m2, m3}, which counts as new. The next read appends a second line with
    // the count 3, and the first line stays in the file.
    add("m3");
    EXPECT_TRUE(config.meetings->digests().empty());
    const std::string three =
        "varn-mcp: 3 freigegebene Meetings lassen sich mit dem Schlüssel aus Schlüsselordner " +
        keychainDir().string() +
        " nicht entschlüsseln; vermutlich nutzt die App einen anderen Schlüssel "
        "(VARN_KEYCHAIN_DIR prüfen).\n";
    EXPECT_EQ(error.text(), two + three);
}

// A count of 1 changes both the noun and the verb, "Meeting lässt" instead of "Meetings lassen".
TEST(LaunchDiagnosticsLines, OneMeetingInTheSingular) {
    EXPECT_EQ(LaunchDiagnostics::unopenedLine(1, InMemorySecretStore()),
              "varn-mcp: 1 freigegebenes Meeting lässt sich mit dem Schlüssel aus Schlüssel nur im "
              "Arbeitsspeicher nicht entschlüsseln; vermutlich nutzt die App einen anderen "
              "Schlüssel (VARN_KEYCHAIN_DIR prüfen).\n");
}

TEST_F(LaunchDiagnosticsTest, ASetThatComesBackIsToldAgain) {
    const ErrorFile error(root() / "stderr");
    LaunchDiagnostics diagnostics(error.fd(), std::make_shared<InMemorySecretStore>());
    // Only a non-empty set that differs from the one before is told. The seven calls give: {a}
    // told, {a} silent, the two empty sets silent, {a} told again because the empty set came
    // between, {a, b} told, {a, b} silent. That makes three lines with the counts 1, 1 and 2.
    for (const std::vector<std::string>& ids :
         std::vector<std::vector<std::string>>{{"a"}, {"a"}, {}, {}, {"a"}, {"a", "b"}, {"a", "b"}})
        diagnostics.unopenedMeetings(ids);
    const std::string one = LaunchDiagnostics::unopenedLine(1, InMemorySecretStore());
    EXPECT_EQ(error.text(), one + one + LaunchDiagnostics::unopenedLine(2, InMemorySecretStore()));
}

// Without a readable data root the dictation tool says so instead of asking the user to switch
// the history on.
TEST_F(LaunchDiagnosticsTest, TheDataRootProblemReachesTheDictationTool) {
    // The config is built while the data folder is missing. Its function checks the folder at each
    // call, so the same config reports no problem once the folder exists.
    const MCPServer::Config config = MCPLauncher::config({});
    ASSERT_TRUE(config.dataRootProblem);
    EXPECT_EQ(config.dataRootProblem(), VarnHome::Problem::missing);
    fs::create_directories(dataRoot());
    EXPECT_EQ(config.dataRootProblem(), std::nullopt);
}

}  // namespace
}  // namespace varn
