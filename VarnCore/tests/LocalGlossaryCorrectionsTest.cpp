/*
 * Checks what the glossary store learns from a corrected dictation and the log line it appends for
 * each correction. The fixture finds the heard and corrected pairs first and hands them to the
 * store together with the three texts, so the tests cover both steps. Results are read back from
 * the returned pairs, the loaded glossary and the lines of the log file. The later tests put
 * obstacles in the log's place and let two processes append at the same time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "GlossaryFixture.h"
#include "varn/core/LocalGlossaryStore.h"
#include "varn/dictation/CorrectionLearning.h"
#include "varn/platform/ManualEnv.h"

namespace varn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Learned = LocalGlossaryStore::Learned;
using Scope = CorrectionLearning::ChangeScope;

class LocalGlossaryCorrectionsTest : public testing::GlossaryTest {
protected:
    // Worked out without the store, so that the first test can compare the store's own answer with
    // it.
    std::filesystem::path logPath() const {
        return glossaryPath().parent_path() / "corrections.jsonl";
    }

    // The newline that ends the last record adds no extra entry, so the size is the number of
    // records.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream in(testing::readFile(logPath()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // What the dictation side does with a correction: finds the pairs, and the store learns them.
    std::vector<Learned> learnCorrection(LocalGlossaryStore& store, std::string_view raw,
                                         std::string_view polished, std::string_view corrected,
                                         Scope scope, std::string_view mode,
                                         std::optional<std::string_view> app) {
        // The scope only decides which pairs are found. The store gets the full texts as well,
        // because the log line holds them.
        return store.learnCorrection(raw, polished, corrected,
                                     CorrectionLearning::learnable(raw, polished, corrected, scope),
                                     mode, app);
    }

    // Its wall clock gives the log's "ts".
    ManualEnv env{1'700'000'000.75};
};

TEST_F(LocalGlossaryCorrectionsTest, TheLogLiesBesideTheGlossaryFile) {
    EXPECT_EQ(LocalGlossaryStore().correctionsURL(), logPath());
    // The log takes its folder from the glossary file, not its name: g.json still gets a
    // corrections.jsonl.
    EXPECT_EQ(LocalGlossaryStore(root() / "elsewhere" / "g.json").correctionsURL(),
              root() / "elsewhere" / "corrections.jsonl");
}

TEST_F(LocalGlossaryCorrectionsTest, EveryCallLearnsAndAppendsOneLine) {
    LocalGlossaryStore store(std::nullopt, env);
    // "i phone" becomes an alias at its first sighting. The last flag of Learned does not appear
    // in the log line below.
    EXPECT_THAT(learnCorrection(store, "ich nutze i phone", "Ich nutze i phone", "Ich nutze iPhone",
                                Scope::everyChange, "email", std::nullopt),
                ElementsAre(Learned{"i phone", "iPhone", true, true}));
    // Nothing differs, so nothing is learned, but the call is logged all the same.
    EXPECT_THAT(learnCorrection(store, "a/b", "a/b", "a/b", Scope::everyChange, "chat", "Slack"),
                IsEmpty());

    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    // The keys are in alphabetical order and a missing app is written as null. The glossary
    // already lists iPhone, so the line is made after learning. The clock's 1700000000.75 is cut
    // to 1700000000; rounding would give 1700000001.
    EXPECT_EQ(lines[0],
              R"({"app":null,"clean":"Ich nutze iPhone","glossary":["iPhone"],)"
              R"("learned":[{"alias":true,"canonical":"iPhone","heard":"i phone"}],)"
              R"("mode":"email","polished":"Ich nutze i phone","raw":"ich nutze i phone",)"
              R"("ts":1700000000})");
    // The glossary entry holds all terms known at that moment, not just those of this call.
    // Slashes stay unescaped.
    EXPECT_EQ(lines[1],
              R"({"app":"Slack","clean":"a/b","glossary":["iPhone"],"learned":[],"mode":"chat",)"
              R"("polished":"a/b","raw":"a/b","ts":1700000000})");
    struct stat info {};
    ASSERT_EQ(::stat(logPath().c_str(), &info), 0);
    // A log the store creates itself is for its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LocalGlossaryCorrectionsTest, OnlyTheUsersOwnChangesTeachWhenAsked) {
    LocalGlossaryStore store(std::nullopt, env);
    // The polish had already fixed the word: the user changed nothing.
    EXPECT_THAT(learnCorrection(store, "ich nutze i phone", "Ich nutze iPhone", "Ich nutze iPhone",
                                Scope::onlyUserChanges, "default", std::nullopt),
                IsEmpty());
    EXPECT_THAT(store.load().terms, IsEmpty());
    // The same three texts teach the pair once the polish's own change counts too.
    EXPECT_THAT(learnCorrection(store, "ich nutze i phone", "Ich nutze iPhone", "Ich nutze iPhone",
                                Scope::everyChange, "default", std::nullopt),
                ElementsAre(Learned{"i phone", "iPhone", true, true}));
    // The user typed the term: learned.
    EXPECT_THAT(learnCorrection(store, "wir fahren nach san galen", "Wir fahren nach San Galen.",
                                "Wir fahren nach Sankt Gallen.", Scope::onlyUserChanges, "default",
                                std::nullopt),
                ElementsAre(Learned{"san galen", "Sankt Gallen", true, true}));
}

TEST_F(LocalGlossaryCorrectionsTest, AWeakPairBecomesAnAliasAtItsSecondSighting) {
    LocalGlossaryStore store(std::nullopt, env);
    const auto learn = [&] {
        return learnCorrection(store, "wir nutzen kubernetis heute", "Wir nutzen kubernetis heute.",
                               "Wir nutzen Kubernetes heute.", Scope::onlyUserChanges, "default",
                               std::nullopt);
    };
    // The first sighting gives no alias yet, and the glossary must not contain one. The second,
    // with the same texts, sets it and turns the last flag to false.
    EXPECT_THAT(learn(), ElementsAre(Learned{"kubernetis", "Kubernetes", false, true}));
    EXPECT_FALSE(store.load().aliases.contains("kubernetis"));
    EXPECT_THAT(learn(), ElementsAre(Learned{"kubernetis", "Kubernetes", true, false}));
    EXPECT_EQ(store.load().aliases.at("kubernetis"), "Kubernetes");
}

TEST_F(LocalGlossaryCorrectionsTest, AnUnwritableLogChangesNothingForTheCaller) {
    const auto learnOnce = [&](const std::filesystem::path& glossary) {
        LocalGlossaryStore store(glossary, env);
        return learnCorrection(store, "ich nutze i phone", "Ich nutze i phone", "Ich nutze iPhone",
                               Scope::everyChange, "default", std::nullopt);
    };
    // Each case starts from an empty glossary of its own, so all three must return the same pair,
    // whatever happens to the log.
    const std::vector<Learned> expected{{"i phone", "iPhone", true, true}};

    // A folder, and a FIFO without a reader, in the log's place.
    std::filesystem::create_directories(root() / "a" / "corrections.jsonl");
    EXPECT_EQ(learnOnce(root() / "a" / "glossary.json"), expected);
    std::filesystem::create_directories(root() / "b");
    // Opening a FIFO for writing normally waits until someone reads. The call has to return
    // anyway, or the test would hang here.
    ASSERT_EQ(::mkfifo((root() / "b" / "corrections.jsonl").c_str(), 0600), 0);
    EXPECT_EQ(learnOnce(root() / "b" / "glossary.json"), expected);

    // An existing log keeps its mode.
    std::filesystem::create_directories(root() / "c");
    testing::writeFile(root() / "c" / "corrections.jsonl", "");
    // Set explicitly, since the mode of a new file depends on the umask, and different from the
    // 0600 of a log the store creates.
    ASSERT_EQ(::chmod((root() / "c" / "corrections.jsonl").c_str(), 0644), 0);
    EXPECT_EQ(learnOnce(root() / "c" / "glossary.json"), expected);
    struct stat info {};
    ASSERT_EQ(::stat((root() / "c" / "corrections.jsonl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // The log was empty before, so any size shows that the line was really written.
    EXPECT_GT(info.st_size, 0);
}

TEST_F(LocalGlossaryCorrectionsTest, ConcurrentProcessesLoseNoLine) {
    constexpr int kLines = 200;
    const LocalGlossaryStore store;
    // Over 300 bytes a line, so that two records written into each other would show as broken
    // JSON.
    Json record = {{"raw", std::string(300, 'x')}};
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child ends through _exit. Going on would run the rest of the test and the sandbox's
        // clean-up a second time, in a second process.
        if (pid == 0) {
            record["child"] = child;
            for (int i = 0; i < kLines; ++i)
                store.appendCorrection(record);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Both children must be done before the log is read.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = logLines();
    // 2 × 200 = 400 lines. Each must parse on its own, and the count per child shows that neither
    // lost a line to the other.
    ASSERT_EQ(lines.size(), 2u * kLines);
    int perChild[2] = {0, 0};
    for (const std::string& line : lines) {
        const auto parsed = json::parse(line);
        ASSERT_TRUE(parsed && parsed->contains("child")) << line;
        // The child number, 0 or 1, is the index.
        ++perChild[(*parsed)["child"].get<int>()];
    }
    EXPECT_EQ(perChild[0], kLines);
    EXPECT_EQ(perChild[1], kLines);
}

}  // namespace
}  // namespace varn
