#include "varn/core/LocalGlossaryStore.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GlossaryFixture.h"
#include "varn/platform/Log.h"

namespace varn {
namespace {

using ::testing::ElementsAre;
using testing::FileSnapshot;
using ::testing::IsEmpty;

class LocalGlossaryStoreTest : public testing::GlossaryTest {};

TEST(LocalGlossaryStoreRules, ValidTerm) {
    const std::string letters64(64, 'a');
    const struct {
        std::string term;
        bool valid;
    } cases[] = {
        {"", false},         {" x", false},      {"x ", false},
        {"x\t", false},      {"\u00A0x", false},  // no-break space is a blank
        {"a\u2028b", false}, {"a\nb", false},    {"a\r\nb", false},
        {"a\u0085b", false}, {letters64, true},  {letters64 + "a", false},
        {"a\tb", true},      {"a  b", true},     {"Kubernetes", true},
        {"\xff", false},  // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalGlossaryStore::validTerm(c.term), c.valid) << c.term;
    }
    // Length counts user-perceived characters: 64 "é" written decomposed are 64 characters.
    std::string decomposed;
    for (int i = 0; i < 64; ++i)
        decomposed += "e\u0301";
    EXPECT_TRUE(LocalGlossaryStore::validTerm(decomposed));
    EXPECT_FALSE(LocalGlossaryStore::validTerm(decomposed + "e"));
}

TEST(LocalGlossaryStoreRules, HeardKey) {
    const struct {
        std::string heard;
        std::string key;
    } cases[] = {
        {"  Cube\tNETES ", "cube netes"},
        {"Cube  Netes", "cube netes"},
        {"CUBE\nNETES\r\n", "cube netes"},
        {"ÄRGER\u2028über", "ärger über"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalGlossaryStore::heardKey(c.heard), c.key) << c.heard;
}

TEST(LocalGlossaryData, AliasListIsSortedByHeardAndEqualityIsUnicode) {
    const LocalGlossaryData data({}, {{"zeta", "Z"}, {"alpha", "A"}, {"Zulu", "U"}});
    const std::vector<LocalGlossaryData::Alias> expected{
        {"Zulu", "U"}, {"alpha", "A"}, {"zeta", "Z"}};
    EXPECT_EQ(data.aliasList(), expected);
    EXPECT_EQ(data.aliasList().front().id(), "Zulu");

    // Canonically equivalent texts are equal and hash alike.
    const LocalGlossaryData composed({"Caf\u00e9"}, {{"caf\u00e9", "Caf\u00e9"}});
    const LocalGlossaryData decomposed({"Cafe\u0301"}, {{"cafe\u0301", "Cafe\u0301"}});
    EXPECT_EQ(composed, decomposed);
    EXPECT_NE(composed, LocalGlossaryData({"Cafe"}, {{"caf\u00e9", "Caf\u00e9"}}));
    EXPECT_EQ(std::hash<LocalGlossaryData::Alias>{}({"caf\u00e9", "x"}),
              std::hash<LocalGlossaryData::Alias>{}({"cafe\u0301", "x"}));
    EXPECT_TRUE(LocalGlossaryData().isEmpty());
    EXPECT_FALSE(LocalGlossaryData({}, {{"a", "B"}}).isEmpty());
}

TEST_F(LocalGlossaryStoreTest, UrlIsUnderTheDataRootUnlessGiven) {
    EXPECT_EQ(LocalGlossaryStore().url(), glossaryPath());
    EXPECT_EQ(LocalGlossaryStore(root() / "other.json").url(), root() / "other.json");
}

TEST_F(LocalGlossaryStoreTest, MissingFileLoadsEmptyAndAnEditCreatesFolderLockAndPrivateFile) {
    LocalGlossaryStore store;
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(glossaryPath().parent_path()));

    EXPECT_TRUE(store.addTerm("  Helm\n"));
    EXPECT_TRUE(std::filesystem::is_directory(dataRoot() / "data"));
    EXPECT_TRUE(std::filesystem::exists(dataRoot() / "data" / "glossary.lock"));
    struct stat st {};
    ASSERT_EQ(::stat(glossaryPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(store.load().terms, ElementsAre("Helm"));
    // Only the file and its lock: no temporary file is left behind.
    EXPECT_FALSE(filesBesideGlossaryOtherThan({"glossary.json", "glossary.lock"}));

    // Pretty-printed with sorted keys, slashes not escaped.
    EXPECT_TRUE(store.setAlias("ci cd", "CI/CD"));
    const std::string text = testing::readFile(glossaryPath());
    EXPECT_NE(text.find("\"CI/CD\""), std::string::npos);
    EXPECT_NE(text.find("\n  \"aliases\""), std::string::npos);
    EXPECT_LT(text.find("\"aliases\""), text.find("\"terms\""));

    const auto before = FileSnapshot::of(glossaryPath());
    EXPECT_FALSE(store.addTerm("Helm"));
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);
}

TEST_F(LocalGlossaryStoreTest, ReadingRulesKeepOnlyValidTermsAndAliases) {
    const std::string longKey(65, 'k');
    writeGlossary({
        {"terms", {"Kubernetes", "Kubernetes", 5, " API", "Helm", "Caf\u00e9", "Cafe\u0301"}},
        {"aliases",
         {{"kuber netis", "Kubernetes"},
          {"number", 5},
          {longKey, "Long"},
          {"trailing", "x "},
          {"Raw  Key", "Raw"}}},
    });
    const auto data = LocalGlossaryStore().load();
    EXPECT_THAT(data.terms, ElementsAre("Kubernetes", "Helm", "Caf\u00e9"));
    // Keys are taken as stored, without forming the heard key again.
    const LocalGlossaryData::AliasMap expected{{"Raw  Key", "Raw"}, {"kuber netis", "Kubernetes"}};
    EXPECT_TRUE(LocalGlossaryData::aliasesEqual(data.aliases, expected));

    // Wrong types of the two keys read as nothing.
    writeGlossary({{"terms", "Kubernetes"}, {"aliases", {"a", "b"}}});
    EXPECT_TRUE(LocalGlossaryStore().load().isEmpty());
}

TEST_F(LocalGlossaryStoreTest, UnreadableOrMalformedFilesLoadAsEmpty) {
    for (const char* content :
         {"not json", "[\"Helm\"]", "\"Helm\"", "", "{\"terms\": [\"Helm\""}) {
        writeGlossaryText(content);
        EXPECT_TRUE(LocalGlossaryStore().load().isEmpty()) << content;
    }
    writeGlossaryText("{\"terms\": [\"Caf\xff\"]}");  // not UTF-8
    EXPECT_TRUE(LocalGlossaryStore().load().isEmpty());
    std::filesystem::remove(glossaryPath());
    std::filesystem::create_directory(glossaryPath());
    EXPECT_TRUE(LocalGlossaryStore().load().isEmpty());
}

TEST_F(LocalGlossaryStoreTest, InvalidAddTermNeverTouchesTheFile) {
    writeGlossary({{"terms", {"Helm"}}});
    const auto before = FileSnapshot::of(glossaryPath());
    LocalGlossaryStore store;
    for (const std::string& term :
         std::vector<std::string>{"", "   ", "a\u2028b", std::string(65, 'x')}) {
        EXPECT_FALSE(store.addTerm(term)) << term;
    }
    EXPECT_FALSE(store.setAlias("kubernetes", "kubernetes"));
    EXPECT_FALSE(store.setAlias("  ", "Kubernetes"));
    EXPECT_FALSE(store.setAlias("kube", "Kube\nrnetes"));
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);
}

TEST_F(LocalGlossaryStoreTest, AddTermKeepsTheUserOrderAndStopsAtTheCap) {
    LocalGlossaryStore store;
    EXPECT_TRUE(store.addTerm("Zeta"));
    EXPECT_TRUE(store.addTerm("Alpha"));
    EXPECT_FALSE(store.addTerm("Alpha\t"));
    EXPECT_FALSE(store.addTerm("Alpha"));
    EXPECT_TRUE(store.addTerm("alpha"));  // letter case counts
    EXPECT_THAT(store.load().terms, ElementsAre("Zeta", "Alpha", "alpha"));

    writeGlossary({{"terms", numberedTerms(LocalGlossaryStore::maxTerms, "T")}});
    const auto before = FileSnapshot::of(glossaryPath());
    EXPECT_FALSE(store.addTerm("New"));
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);
}

TEST_F(LocalGlossaryStoreTest, SetAliasStoresTheHeardKeyAndAppendsTheTerm) {
    LocalGlossaryStore store;
    ASSERT_TRUE(store.addTerm("Helm"));
    EXPECT_TRUE(store.setAlias("Cube  Netes", " Kubernetes "));
    auto data = store.load();
    EXPECT_THAT(data.terms, ElementsAre("Helm", "Kubernetes"));
    EXPECT_EQ(data.aliasList(),
              (std::vector<LocalGlossaryData::Alias>{{"cube netes", "Kubernetes"}}));

    // A key that differs from the value only in case is accepted; an existing term is not
    // appended again; setting a key again replaces its value.
    EXPECT_TRUE(store.setAlias("helm", "Helm"));
    EXPECT_TRUE(store.setAlias("cube netes", "Kubernetes"));
    EXPECT_TRUE(store.setAlias("CUBE NETES", "K8s"));
    data = store.load();
    EXPECT_THAT(data.terms, ElementsAre("Helm", "Kubernetes", "K8s"));
    EXPECT_EQ(data.aliases.at("cube netes"), "K8s");

    EXPECT_TRUE(store.removeAlias("CUBE NETES"));
    EXPECT_FALSE(store.removeAlias("cube netes"));
    EXPECT_FALSE(store.load().aliases.contains("cube netes"));
}

TEST_F(LocalGlossaryStoreTest, SetAliasAtTheTermCapStillSetsTheAlias) {
    writeGlossary({{"terms", numberedTerms(LocalGlossaryStore::maxTerms, "T")}});
    LocalGlossaryStore store;
    EXPECT_TRUE(store.setAlias("kube", "Kubernetes"));
    const auto data = store.load();
    EXPECT_EQ(data.terms.size(), LocalGlossaryStore::maxTerms);
    EXPECT_EQ(data.aliases.at("kube"), "Kubernetes");
}

TEST_F(LocalGlossaryStoreTest, RemoveAliasFallsBackToTheKeyAsPassed) {
    writeGlossary({{"aliases", {{"Raw  Key", "Raw"}, {"other", "Other"}}}});
    LocalGlossaryStore store;
    EXPECT_TRUE(store.removeAlias("Raw  Key"));
    EXPECT_EQ(store.load().aliasList(),
              (std::vector<LocalGlossaryData::Alias>{{"other", "Other"}}));
}

TEST_F(LocalGlossaryStoreTest, RemoveTermDropsItsAliasesAndComparesExactly) {
    writeGlossary({
        {"terms", {"Helm", "Kubernetes", "Kubernetes", 7}},
        {"aliases", {{"kube", "Kubernetes"}, {"cube netes", "Kubernetes"}, {"helm", "Helm"}}},
    });
    LocalGlossaryStore store;
    const auto before = FileSnapshot::of(glossaryPath());
    EXPECT_FALSE(store.removeTerm("kubernetes"));
    EXPECT_FALSE(store.removeTerm(" Kubernetes"));
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);

    EXPECT_TRUE(store.removeTerm("Kubernetes"));
    const auto data = store.load();
    EXPECT_THAT(data.terms, ElementsAre("Helm"));
    EXPECT_EQ(data.aliasList(), (std::vector<LocalGlossaryData::Alias>{{"helm", "Helm"}}));
    // Storing the terms wrote them in their read form.
    EXPECT_EQ(readGlossary()["terms"], Json({"Helm"}));
}

TEST_F(LocalGlossaryStoreTest, UnknownKeysSurviveEveryEdit) {
    const Json extra = {
        {"pending", {{"kubernetis\tKubernetes", 1}}},
        {"version", 3},
        {"x-notes", {{"path", "a/b"}, {"list", {1, "two", nullptr}}}},
    };
    Json initial = extra;
    initial["terms"] = {"Helm"};
    initial["aliases"] = Json::object();
    writeGlossary(initial);

    LocalGlossaryStore store;
    const std::vector<std::pair<const char*, std::function<bool()>>> edits = {
        {"addTerm", [&] { return store.addTerm("Kubernetes"); }},
        {"setAlias", [&] { return store.setAlias("kube", "Kubernetes"); }},
        {"removeAlias", [&] { return store.removeAlias("kube"); }},
        {"removeTerm", [&] { return store.removeTerm("Helm"); }},
    };
    for (const auto& [name, edit] : edits) {
        ASSERT_TRUE(edit()) << name;
        EXPECT_EQ(withoutKeys(readGlossary(), {"terms", "aliases"}), extra) << name;
    }
}

TEST_F(LocalGlossaryStoreTest, LoadSeesWritesOfOtherStoreObjects) {
    LocalGlossaryStore reader;
    LocalGlossaryStore writer;
    ASSERT_TRUE(writer.addTerm("Helm"));
    EXPECT_THAT(reader.load().terms, ElementsAre("Helm"));
    EXPECT_THAT(reader.load().terms, ElementsAre("Helm"));  // from the cache
    // Same size, written within the same clock tick: the rename still changes the inode.
    ASSERT_TRUE(writer.removeTerm("Helm"));
    ASSERT_TRUE(writer.addTerm("Hext"));
    EXPECT_THAT(reader.load().terms, ElementsAre("Hext"));

    // A file written in place by another program is seen as well.
    writeGlossary({{"terms", {"Istio"}}});
    EXPECT_THAT(reader.load().terms, ElementsAre("Istio"));
    std::filesystem::remove(glossaryPath());
    EXPECT_THAT(reader.load().terms, IsEmpty());
}

TEST_F(LocalGlossaryStoreTest, UnreadableFilesAreNeverOverwritten) {
    const std::vector<std::string> contents = {"not json", "[\"Helm\"]", "42", "", "{\"terms\": ["};
    const auto checkRefused = [&](const std::string& label) {
        const auto before = FileSnapshot::of(glossaryPath());
        LocalGlossaryStore store;
        EXPECT_TRUE(store.load().isEmpty()) << label;
        EXPECT_FALSE(store.addTerm("Helm")) << label;
        EXPECT_FALSE(store.setAlias("kube", "Kubernetes")) << label;
        EXPECT_FALSE(store.removeTerm("Helm")) << label;
        EXPECT_FALSE(store.removeAlias("helm")) << label;
        EXPECT_THAT(store.learn({{"kubernetis", "Kubernetes"}, {"ki", "KI"}}), IsEmpty()) << label;
        EXPECT_THAT(store.applyLearned({{"ki", "KI", true}}), IsEmpty()) << label;
        store.unlearn({{"ki", "KI", true, true}});
        EXPECT_EQ(store.merge(LocalGlossaryData({"Helm"}, {{"kube", "Kubernetes"}})),
                  LocalGlossaryStore::MergeResult{})
            << label;
        EXPECT_FALSE(store.replace(LocalGlossaryData({"Helm"}, {}))) << label;
        EXPECT_EQ(FileSnapshot::of(glossaryPath()), before) << label;
    };
    for (const std::string& content : contents) {
        writeGlossaryText(content);
        checkRefused(content);
    }
    std::filesystem::remove(glossaryPath());
    std::filesystem::create_directory(glossaryPath());
    checkRefused("a folder");
    EXPECT_TRUE(std::filesystem::is_empty(glossaryPath()));
    // Neither hangs nor reads without end.
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        testing::makeHostileFile(glossaryPath(), kind);
        checkRefused(testing::describe(kind));
    }
}

TEST_F(LocalGlossaryStoreTest, AFailedWriteKeepsTheFileAndWritesNoLogLine) {
    writeGlossary({{"terms", {"Helm"}}, {"pending", {{"a\tB", 1}}}});
    const auto before = FileSnapshot::of(glossaryPath());
    const auto env = Env::manual();
    LocalGlossaryStore store(std::nullopt, *env);
    log::Capture capture;
    {
        env->files().failOn(FileCall::write, "glossary.json", EFBIG);
        EXPECT_FALSE(store.addTerm("Kubernetes"));
        EXPECT_FALSE(store.setAlias("kube", "Kubernetes"));
        EXPECT_THAT(store.learn({{"ki", "KI"}}), IsEmpty());
        EXPECT_EQ(store.merge(LocalGlossaryData({"Istio"}, {})), LocalGlossaryStore::MergeResult{});
        EXPECT_FALSE(store.replace(LocalGlossaryData({"Istio"}, {})));
        env->files().reset();
    }
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);
    EXPECT_FALSE(filesBesideGlossaryOtherThan({"glossary.json", "glossary.lock"}));
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_THAT(store.load().terms, ElementsAre("Helm"));
}

TEST_F(LocalGlossaryStoreTest, AnUnusableLockFileMeansNoChange) {
    // A folder where the lock file belongs cannot be opened for writing.
    std::filesystem::create_directories(dataRoot() / "data" / "glossary.lock");
    LocalGlossaryStore store;
    EXPECT_FALSE(store.addTerm("Helm"));
    EXPECT_THAT(store.learn({{"ki", "KI"}}), IsEmpty());
    EXPECT_FALSE(store.replace(LocalGlossaryData({"Helm"}, {})));
    EXPECT_FALSE(std::filesystem::exists(glossaryPath()));
    EXPECT_THROW(store.loadForSync(), FileError);
    EXPECT_THROW((void)store.replaceForSync(
                     [](const LocalGlossaryData&) { return LocalGlossaryData({"Helm"}, {}); }),
                 FileError);
}

TEST_F(LocalGlossaryStoreTest, ThreadsSharingOneStoreLoseNoEdit) {
    LocalGlossaryStore store;
    constexpr int kThreads = 4;
    constexpr int kEdits = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kEdits; ++i) {
                (void)store.addTerm("T" + std::to_string(t) + "-" + std::to_string(i));
                store.load();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(store.load().terms.size(), static_cast<std::size_t>(kThreads * kEdits));
}

TEST_F(LocalGlossaryStoreTest, TwoProcessesEditingAtOnceLoseNoEdit) {
    constexpr int kEdits = 40;
    int startPipe[2];
    ASSERT_EQ(::pipe(startPipe), 0);

    // Each process adds its own terms and learns the same weak pair on every round, so a lost
    // update would show as a missing term or a short sighting count.
    const auto run = [](const std::string& prefix) {
        LocalGlossaryStore store;
        bool ok = true;
        for (int i = 0; i < kEdits; ++i) {
            ok = store.addTerm(prefix + std::to_string(i)) && ok;
            ok = !store.learn({{"kubernetis", "Kubernetes"}}).empty() && ok;
        }
        return ok;
    };

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(startPipe[1]);
        char go = 0;
        const bool started = ::read(startPipe[0], &go, 1) == 1;
        ::_exit(started && run("child-") ? 0 : 1);
    }
    ::close(startPipe[0]);
    ASSERT_EQ(::write(startPipe[1], "g", 1), 1);
    ::close(startPipe[1]);
    const bool parentOk = run("parent-");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(parentOk);

    const auto data = LocalGlossaryStore().load();
    for (const std::string prefix : {"child-", "parent-"}) {
        for (int i = 0; i < kEdits; ++i) {
            EXPECT_EQ(std::count(data.terms.begin(), data.terms.end(), prefix + std::to_string(i)),
                      1)
                << prefix << i;
        }
    }
    EXPECT_EQ(data.terms.size(), static_cast<std::size_t>(2 * kEdits + 1));
    EXPECT_EQ(readGlossary()["pending"]["kubernetis\tKubernetes"], 2 * kEdits);
    EXPECT_EQ(data.aliases.at("kubernetis"), "Kubernetes");
}

}  // namespace
}  // namespace varn
