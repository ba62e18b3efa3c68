/*
 * Checks how whole glossaries get in and out of the store: parsing and exporting a document,
 * merging an import, replacing the glossary, and the stricter pair used for syncing. Most tests
 * write a file, change it through the store and compare the loaded result with the JSON left on
 * disk. Snapshots show where a call must leave the file untouched, either because nothing changes
 * or because it fails. The ordinary replace cleans and caps its terms, while the sync variant
 * keeps more than the cap and throws when the file is unreadable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GlossaryFixture.h"
#include "varn/core/LocalGlossaryStore.h"
#include "varn/testing/FailureOf.h"

namespace varn {
namespace {

using ::testing::ElementsAre;
using testing::FileSnapshot;
using ::testing::IsEmpty;
using MergeResult = LocalGlossaryStore::MergeResult;
using SyncFailure = LocalGlossaryStore::SyncFailure;

class LocalGlossaryExchangeTest : public testing::GlossaryTest {
protected:
    // A transform that ignores the current glossary. It holds its own copy of the data, so it does
    // not depend on the caller's variables.
    static LocalGlossaryStore::Transform returning(LocalGlossaryData data) {
        return [data = std::move(data)](const LocalGlossaryData&) { return data; };
    }

    // A sighting count as it lies in the file: heard and corrected form joined by a tab. The tests
    // use it to see that changes leave this key alone.
    const Json pendingCounts = {{"kubernetis\tKubernetes", 1}};
};

TEST(LocalGlossaryExchangeRules, Parse) {
    // One of the two keys is enough. The alias whose value is a number is dropped without failing
    // the document.
    const auto aliasesOnly =
        LocalGlossaryStore::parse(R"({"aliases": {"kube": "Kubernetes", "n": 1}})");
    ASSERT_TRUE(aliasesOnly);
    EXPECT_THAT(aliasesOnly->terms, IsEmpty());
    EXPECT_EQ(aliasesOnly->aliasList(),
              (std::vector<LocalGlossaryData::Alias>{{"kube", "Kubernetes"}}));

    // The repeated term, the one with a leading space and the number all go; a single "Helm" is
    // left.
    const auto termsOnly = LocalGlossaryStore::parse(R"({"terms": ["Helm", "Helm", " x", 3]})");
    ASSERT_TRUE(termsOnly);
    EXPECT_THAT(termsOnly->terms, ElementsAre("Helm"));

    // Keys are not normalised when parsing.
    const auto rawKey = LocalGlossaryStore::parse(R"({"aliases": {"Cube  Netes": "Kubernetes"}})");
    ASSERT_TRUE(rawKey);
    EXPECT_TRUE(rawKey->aliases.contains("Cube  Netes"));

    // No glossary comes back if neither key has the right type, if the document is no object or if
    // it is no JSON.
    for (const char* document : {R"({"other": 1})", R"({"terms": "Helm", "aliases": []})",
                                 R"(["Helm"])", "not json", "", "\"x\""}) {
        EXPECT_FALSE(LocalGlossaryStore::parse(document)) << document;
    }
}

TEST(LocalGlossaryExchangeRules, ExportWritesTheTwoKeysAsPassed) {
    // The repeated "Helm" must come out twice: exporting does not clean what it is given.
    const LocalGlossaryData data({"CI/CD", "Helm", "Helm"}, {{"ci cd", "CI/CD"}});
    const auto exported = LocalGlossaryStore::exportData(data);
    ASSERT_TRUE(exported);
    const std::string text = toString(*exported);
    EXPECT_NE(text.find("\"CI/CD\""), std::string::npos);  // slashes unescaped
    EXPECT_LT(text.find("\"aliases\""), text.find("\"terms\""));
    EXPECT_EQ(Json::parse(text),
              Json({{"aliases", {{"ci cd", "CI/CD"}}}, {"terms", {"CI/CD", "Helm", "Helm"}}}));

    // The byte 0xFF is not valid UTF-8. There is no export at all rather than one with altered
    // text.
    EXPECT_FALSE(LocalGlossaryStore::exportData(LocalGlossaryData({"Caf\xff"}, {})));
}

TEST_F(LocalGlossaryExchangeTest, ExportOfALoadedGlossaryParsesBackToIt) {
    writeGlossary({{"terms", {"Helm", "Kubernetes", "Caf\u00e9"}},
                   {"aliases", {{"kube", "Kubernetes"}, {"cafe", "Caf\u00e9"}}},
                   {"pending", pendingCounts}});
    const auto loaded = LocalGlossaryStore().load();
    const auto exported = LocalGlossaryStore::exportData(loaded);
    ASSERT_TRUE(exported);
    // The sighting counts stay in the local file and do not travel with an export.
    EXPECT_FALSE(Json::parse(toString(*exported)).contains("pending"));
    EXPECT_EQ(LocalGlossaryStore::parse(*exported), loaded);
}

TEST_F(LocalGlossaryExchangeTest, MergeAddsWhatIsMissingAndImportedAliasesWin) {
    writeGlossary({{"terms", {"Helm", "Kubernetes"}},
                   {"aliases", {{"kube", "Kubernetes"}, {"helm", "Helm"}}},
                   {"pending", pendingCounts}});
    LocalGlossaryStore store;

    // Everything present: zero result, file untouched.
    const auto before = FileSnapshot::of(glossaryPath());
    // "KUBE" is compared as "kube" and already has this value, so there is nothing to write.
    EXPECT_EQ(store.merge(LocalGlossaryData({"Helm"}, {{"KUBE", "Kubernetes"}})), MergeResult{});
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);

    // Istio is the one new term. "Kube " becomes "kube" and changes its value, and argo is new:
    // two aliases. The others do not count: "same" equals its own fixed form, "x " ends in a
    // space, and helm is already set this way.
    const auto result = store.merge(LocalGlossaryData({"Istio", "Helm"}, {{"Kube ", "K8s"},
                                                                          {"argo", "Argo CD"},
                                                                          {"same", "same"},
                                                                          {"bad", "x "},
                                                                          {"helm", "Helm"}}));
    EXPECT_EQ(result, (MergeResult{1, 2, 0}));
    EXPECT_FALSE(result.isEmpty());
    const auto data = store.load();
    // Fixed forms of set aliases join the terms without being counted.
    EXPECT_THAT(data.terms, ElementsAre("Helm", "Kubernetes", "Istio", "K8s", "Argo CD"));
    EXPECT_EQ(data.aliases.at("kube"), "K8s");
    EXPECT_EQ(data.aliases.at("argo"), "Argo CD");
    EXPECT_EQ(readGlossary()["pending"], pendingCounts);
}

TEST_F(LocalGlossaryExchangeTest, MergeCountsBothEntriesThatShareAHeardKey) {
    LocalGlossaryStore store;
    // "Kube" sorts before "kube", so "kube" is processed last and stays.
    EXPECT_EQ(store.merge(LocalGlossaryData({}, {{"kube", "K8s"}, {"Kube", "Kubernetes"}})),
              (MergeResult{0, 2, 0}));
    const auto data = store.load();
    EXPECT_EQ(data.aliasList(), (std::vector<LocalGlossaryData::Alias>{{"kube", "K8s"}}));
    EXPECT_THAT(data.terms, ElementsAre("Kubernetes", "K8s"));
}

// Written repaired, "Caf\xFF" would become another term ("Caf\uFFFD"): it is skipped.
TEST_F(LocalGlossaryExchangeTest, MergeSkipsTermsThatAreNoText) {
    LocalGlossaryStore store;
    EXPECT_EQ(store.merge(LocalGlossaryData({"Caf\xFF", "Helm"}, {})), (MergeResult{1, 0, 0}));
    EXPECT_THAT(store.load().terms, ElementsAre("Helm"));
    // 0xC3 begins a two-byte character whose second byte is missing. With nothing else to add, the
    // result is zero.
    EXPECT_EQ(store.merge(LocalGlossaryData({"\xC3"}, {})), MergeResult{});
    EXPECT_THAT(store.load().terms, ElementsAre("Helm"));
}

TEST_F(LocalGlossaryExchangeTest, MergeAtTheTermCapStillSetsAliases) {
    writeGlossary({{"terms", numberedTerms(LocalGlossaryStore::maxTerms, "T")}});
    LocalGlossaryStore store;
    // The full list takes no further term, so Istio is not counted, but the alias is set.
    EXPECT_EQ(store.merge(LocalGlossaryData({"Istio"}, {{"kube", "Kubernetes"}})),
              (MergeResult{0, 1, 0}));
    const auto data = store.load();
    // The alias's fixed form is not added either, so an alias may point to a word that is not
    // among the terms.
    EXPECT_EQ(data.terms.size(), LocalGlossaryStore::maxTerms);
    EXPECT_EQ(data.aliases.at("kube"), "Kubernetes");
}

TEST_F(LocalGlossaryExchangeTest, ReplacingWithTheLoadedGlossaryChangesNothing) {
    // The repeated term and the number are there on purpose: the file is not in the form the store
    // would write.
    writeGlossary({{"terms", {"Helm", "Helm", 4, "Kubernetes"}},
                   {"aliases", {{"kube", "Kubernetes"}}},
                   {"pending", pendingCounts}});
    LocalGlossaryStore store;
    const auto before = FileSnapshot::of(glossaryPath());
    // The comparison is with the glossary as loaded, not with the bytes of the file, so a replace
    // with equal content does not tidy it up.
    EXPECT_FALSE(store.replace(store.load()));
    EXPECT_FALSE(store.replaceForSync([](const LocalGlossaryData& current) { return current; }));
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);
}

TEST_F(LocalGlossaryExchangeTest, ReplaceCleansTermsAndAliasesAndKeepsOtherKeys) {
    writeGlossary({{"terms", {"Old"}}, {"pending", pendingCounts}, {"x", {{"y", "a/b"}}}});
    LocalGlossaryStore store;
    LocalGlossaryData seen;
    // The transform sees the glossary as it is before the change.
    EXPECT_TRUE(store.replace([&](const LocalGlossaryData& current) {
        seen = current;
        return LocalGlossaryData(
            {"Helm", " bad", "Helm", "Kubernetes"},
            {{"  Cube\tNETES ", "Kubernetes"}, {"Helm", "HELM"}, {"Same", "same"}, {"x", "y "}});
    }));
    EXPECT_THAT(seen.terms, ElementsAre("Old"));
    const auto data = store.load();
    EXPECT_THAT(data.terms, ElementsAre("Helm", "Kubernetes"));
    // "  Cube\tNETES " is trimmed, lower-cased and its tab turned into a space. "Same" becomes
    // "same", which equals its fixed form, and "y " ends in a space: both are dropped. "helm"
    // stays because "HELM" differs from it.
    EXPECT_EQ(data.aliasList(), (std::vector<LocalGlossaryData::Alias>{{"cube netes", "Kubernetes"},
                                                                       {"helm", "HELM"}}));
    // Keys the store does not know, such as "x", must survive with their content.
    EXPECT_EQ(withoutKeys(readGlossary(), {"terms", "aliases"}),
              Json({{"pending", pendingCounts}, {"x", {{"y", "a/b"}}}}));
}

TEST_F(LocalGlossaryExchangeTest, OfAliasesSharingAHeardKeyTheLastSortedStays) {
    LocalGlossaryStore store;
    // Sorted, the keys are "KUBE", "Kube", "kube". All three become "kube", and each overwrites
    // the one before, so K8s is left.
    EXPECT_TRUE(store.replace(
        LocalGlossaryData({}, {{"kube", "K8s"}, {"KUBE", "Kubernetes"}, {"Kube", "Kube"}})));
    EXPECT_EQ(store.load().aliasList(), (std::vector<LocalGlossaryData::Alias>{{"kube", "K8s"}}));
}

TEST_F(LocalGlossaryExchangeTest, ReplaceKeepsFiveHundredTermsAndSyncKeepsAll) {
    const LocalGlossaryData big(numberedTerms(600, "T"), {});
    LocalGlossaryStore store;
    EXPECT_TRUE(store.replace(big));
    // The first 500 stay in their order, T0 to T499; the rest is cut off.
    EXPECT_EQ(store.load().terms, numberedTerms(LocalGlossaryStore::maxTerms, "T"));
    EXPECT_TRUE(store.replaceForSync(returning(big)));
    // Loading does not cut either, so the terms beyond the cap remain visible after a sync.
    EXPECT_EQ(store.load().terms.size(), 600u);
    EXPECT_EQ(store.loadForSync().terms.size(), 600u);
}

TEST_F(LocalGlossaryExchangeTest, SyncOnAMissingFile) {
    LocalGlossaryStore store;
    // A missing file counts as an empty glossary here, not as a failed read.
    EXPECT_TRUE(store.loadForSync().isEmpty());
    // Empty replaced by empty is no change, so the file is not even created.
    EXPECT_FALSE(store.replaceForSync(returning(LocalGlossaryData())));
    EXPECT_FALSE(std::filesystem::exists(glossaryPath()));
    EXPECT_TRUE(
        store.replaceForSync(returning(LocalGlossaryData({"Helm"}, {{"kube", "Kubernetes"}}))));
    // The sync replace keeps the terms as given: an alias adds no term here.
    EXPECT_EQ(store.loadForSync(), LocalGlossaryData({"Helm"}, {{"kube", "Kubernetes"}}));
}

TEST_F(LocalGlossaryExchangeTest, SyncRefusesFilesItCannotRead) {
    LocalGlossaryStore store;
    // Runs the action and checks that the file's bytes, inode and modification time are the same
    // afterwards.
    const auto untouched = [&](const std::function<void()>& action) {
        const auto before = FileSnapshot::of(glossaryPath());
        action();
        EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);
    };
    const auto transform = returning(LocalGlossaryData({"Helm"}, {}));

    // Valid JSON whose top level is no object: the store reports this with its own failure code.
    for (const char* content : {"[\"Helm\"]", "7", "null"}) {
        writeGlossaryText(content);
        untouched([&] {
            EXPECT_EQ(testing::codeOf<SyncFailure>([&] { store.loadForSync(); }),
                      SyncFailure::Code::readFailed);
            EXPECT_EQ(testing::codeOf<SyncFailure>([&] { (void)store.replaceForSync(transform); }),
                      SyncFailure::Code::readFailed);
        });
    }
    // Text that is no JSON, and JSON with a byte that is not valid UTF-8, come through as the
    // parser's error instead.
    for (const char* content : {"not json", "", "{\"terms\": [\"Caf\xff\"]}"}) {
        writeGlossaryText(content);
        untouched([&] {
            EXPECT_THROW(store.loadForSync(), JsonError) << content;
            EXPECT_THROW((void)store.replaceForSync(transform), JsonError) << content;
        });
    }
    // A folder in the file's place gives the file layer's error, and nothing may be left inside
    // it.
    std::filesystem::remove(glossaryPath());
    std::filesystem::create_directory(glossaryPath());
    EXPECT_THROW(store.loadForSync(), FileError);
    EXPECT_THROW((void)store.replaceForSync(transform), FileError);
    EXPECT_TRUE(std::filesystem::is_empty(glossaryPath()));
}

TEST_F(LocalGlossaryExchangeTest, AFailedSyncWriteIsReportedAndKeepsTheFile) {
    writeGlossary({{"terms", {"Helm"}}, {"pending", pendingCounts}});
    const auto env = Env::manual();
    LocalGlossaryStore store(std::nullopt, *env);
    const auto before = FileSnapshot::of(glossaryPath());
    {
        // Writing glossary.json fails as if the file were too large.
        env->files().failOn(FileCall::write, "glossary.json", EFBIG);
        EXPECT_EQ(testing::codeOf<SyncFailure>([&] {
                      (void)store.replaceForSync(returning(LocalGlossaryData({"Istio"}, {})));
                  }),
                  SyncFailure::Code::writeFailed);
        env->files().reset();
    }
    EXPECT_EQ(FileSnapshot::of(glossaryPath()), before);
    // The lock file may stay, but no half-written helper file.
    EXPECT_FALSE(filesBesideGlossaryOtherThan({"glossary.json", "glossary.lock"}));
}

TEST_F(LocalGlossaryExchangeTest, PendingCountsSurviveEveryWholeGlossaryChange) {
    writeGlossary({{"terms", {"Helm"}}, {"pending", pendingCounts}});
    LocalGlossaryStore store;
    // Each change is asserted to have happened, since a call that wrote nothing would keep the
    // counts anyway.
    ASSERT_TRUE(store.replace(LocalGlossaryData({"Istio"}, {})));
    EXPECT_EQ(readGlossary()["pending"], pendingCounts);
    ASSERT_TRUE(store.replaceForSync(returning(LocalGlossaryData({"Argo"}, {}))));
    EXPECT_EQ(readGlossary()["pending"], pendingCounts);
    // Helm is new again at this point, because the sync replace left only Argo.
    ASSERT_FALSE(store.merge(LocalGlossaryData({"Helm"}, {})).isEmpty());
    EXPECT_EQ(readGlossary()["pending"], pendingCounts);
}

}  // namespace
}  // namespace varn
