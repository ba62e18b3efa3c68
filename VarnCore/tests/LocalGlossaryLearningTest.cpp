#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GlossaryFixture.h"
#include "varn/core/LocalGlossaryStore.h"

namespace varn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Learned = LocalGlossaryStore::Learned;

class LocalGlossaryLearningTest : public testing::GlossaryTest {
protected:
    Json pending() const {
        const Json object = readGlossary();
        return object.contains("pending") ? object["pending"] : Json::object();
    }
};

TEST(LocalGlossaryLearningRules, LearnStrength) {
    using Strength = LocalGlossaryStore::Strength;
    const std::optional<Strength> strong = Strength::strong;
    const std::optional<Strength> weak = Strength::weak;
    const std::optional<Strength> none;
    const struct {
        const char* heard;
        const char* fixed;
        std::optional<Strength> strength;
    } cases[] = {
        // weak: one capitalised word that sounds like what was heard
        {"kubernetis", "Kubernetes", weak},
        {"kuber netis", "Kubernetes", weak},
        // not learned
        {"das", "dass", none},       // first letter lower case
        {"di", "Die", none},         // stop word
        {"fur", "Für", none},        // stop word with an umlaut
        {"berlin", "Berlin", none},  // pure capitalisation
        {"anna schmitt", "Anna schmidt", none},
        {"eins zwei drei vier fünf", "Eins Zwei Drei Vier Fünf", none},
        {"hallo", "Zebra", none},  // does not sound alike
        {"", " \t ", none},        // no words
        // strong
        {"e mail", "E-Mail", strong},  // hyphen
        {"ki", "KI", strong},          // case fix of an acronym
        {"nasa", "NASA", strong},
        {"iphone", "iPhone", strong},  // case fix with an inner capital
        {"Iphone", "iPhone", strong},
        {"anna schmitt", "Anna Schmidt", strong},
        {"version drei", "Version 3", strong},  // digit
        {"drei viertel", "¾", strong},          // any numeric character
        {"a p i", "API", strong},               // every letter upper case
        {"ka ii", "K8S", strong},
        {"mac os", "macOS", strong},  // lower case followed by upper case
        {"mac kinsey", "McKinsey", strong},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalGlossaryStore::learnStrength(c.heard, c.fixed), c.strength)
            << c.heard << " -> " << c.fixed;
    }
}

TEST(LocalGlossaryLearningRules, PhoneticKey) {
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"Schmidt", "smit"},
        {"Philipp", "filip"},
        {"Wagner", "fagner"},
        {"Quelle", "kfele"},
        {"Cicero", "sisero"},
        {"Cäsar", "käsar"},
        {"Straße", "strase"},
        {"Mayer", "meir"},
        {"Thomas", "tomas"},
        {"Xaver", "ksafer"},
        {"Bach", "bak"},
        {"Anna", "ana"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalGlossaryStore::phonetic(c.text), c.key) << c.text;
}

TEST(LocalGlossaryLearningRules, SoundsAlike) {
    for (const double threshold : {0.0, 0.6, 1.0}) {
        EXPECT_TRUE(LocalGlossaryStore::soundsAlike("Schmidt", "Schmitt", threshold)) << threshold;
    }
    EXPECT_FALSE(LocalGlossaryStore::soundsAlike("Schmidt", "Schmitt", 1.01));
    EXPECT_FALSE(LocalGlossaryStore::soundsAlike("", "x", 0.0));
    EXPECT_FALSE(LocalGlossaryStore::soundsAlike("h", "h", 0.0));  // phonetic key is empty
    // "kubernetis" / "kubernetes": 9 of 10 characters in common: 18 / 20.
    EXPECT_TRUE(LocalGlossaryStore::soundsAlike("kubernetis", "Kubernetes", 0.9));
    EXPECT_FALSE(LocalGlossaryStore::soundsAlike("kubernetis", "Kubernetes", 0.91));
}

TEST_F(LocalGlossaryLearningTest, AWeakPairBecomesAnAliasOnTheSecondSightingAndUnlearnsStepByStep) {
    LocalGlossaryStore store;
    const auto first = store.learn({{"kubernetis", "Kubernetes"}});
    EXPECT_THAT(first, ElementsAre(Learned{"kubernetis", "Kubernetes", false, true}));
    EXPECT_EQ(pending()["kubernetis\tKubernetes"], 1);
    EXPECT_THAT(store.load().terms, ElementsAre("Kubernetes"));
    EXPECT_TRUE(store.load().aliases.empty());

    const auto second = store.learn({{"kubernetis", "Kubernetes"}});
    EXPECT_THAT(second, ElementsAre(Learned{"kubernetis", "Kubernetes", true, false}));
    EXPECT_EQ(pending()["kubernetis\tKubernetes"], 2);
    EXPECT_EQ(store.load().aliases.at("kubernetis"), "Kubernetes");

    store.unlearn(second);
    EXPECT_FALSE(pending().contains("kubernetis\tKubernetes"));
    EXPECT_TRUE(store.load().aliases.empty());
    EXPECT_THAT(store.load().terms, ElementsAre("Kubernetes"));

    store.unlearn(first);
    EXPECT_THAT(store.load().terms, IsEmpty());
}

TEST_F(LocalGlossaryLearningTest, AStrongPairSetsTheAliasAtOnce) {
    LocalGlossaryStore store;
    ASSERT_TRUE(store.addTerm("KI"));
    EXPECT_THAT(
        store.learn({{"ka i", "KI"}, {"e mail", " E-Mail\n"}}),
        ElementsAre(Learned{"ka i", "KI", true, false}, Learned{"e mail", "E-Mail", true, true}));
    const auto data = store.load();
    EXPECT_THAT(data.terms, ElementsAre("KI", "E-Mail"));
    EXPECT_EQ(data.aliases.at("ka i"), "KI");
    EXPECT_EQ(pending()["e mail\tE-Mail"], 1);
    EXPECT_EQ(store.learnPairs({{"ka i", "KI"}, {"di", "Die"}, {"berlin", "Berlin"}}), 1u);
    EXPECT_EQ(pending()["ka i\tKI"], 2);
}

TEST_F(LocalGlossaryLearningTest, AtTheTermCapNoTermIsAddedButTheAliasIsSet) {
    writeGlossary({{"terms", numberedTerms(LocalGlossaryStore::maxTerms, "T")}});
    LocalGlossaryStore store;
    EXPECT_THAT(store.learn({{"ki", "KI"}}), ElementsAre(Learned{"ki", "KI", true, false}));
    EXPECT_EQ(store.load().terms.size(), LocalGlossaryStore::maxTerms);
    EXPECT_EQ(store.load().aliases.at("ki"), "KI");
}

TEST_F(LocalGlossaryLearningTest, CandidatesAreNormalisedAndCountedInOrder) {
    LocalGlossaryStore store;
    // Equal after normalisation: nothing is written, not even the file.
    EXPECT_THAT(store.applyLearned({{"Helm ", "helm", true}, {"  ", "X", true}}), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(glossaryPath()));

    // A weak candidate seen twice in one call sets the alias on its second occurrence.
    EXPECT_THAT(store.applyLearned({{"helm", "Helm", false},
                                    {" Cube\tNetes ", "Kubernetes\n", false},
                                    {"cube netes", "Kubernetes", false}}),
                ElementsAre(Learned{"helm", "Helm", false, true},
                            Learned{"cube netes", "Kubernetes", false, true},
                            Learned{"cube netes", "Kubernetes", true, false}));
    EXPECT_EQ(pending(), Json({{"helm\tHelm", 1}, {"cube netes\tKubernetes", 2}}));
    EXPECT_EQ(store.load().aliasList(),
              (std::vector<LocalGlossaryData::Alias>{{"cube netes", "Kubernetes"}}));
}

TEST_F(LocalGlossaryLearningTest, UnlearnRemovesOnlyWhatStillLeadsToTheLearnedForm) {
    writeGlossary({{"terms", {"Helm"}}, {"aliases", {{"ki", "Kiel"}}}});
    LocalGlossaryStore store;
    const auto step = store.learn({{"ki", "KI"}, {"e mail", "E-Mail"}});
    ASSERT_EQ(step.size(), 2u);
    // Meanwhile "e mail" was pointed elsewhere by the user.
    ASSERT_TRUE(store.setAlias("e mail", "Email"));

    store.unlearn(step);
    const auto data = store.load();
    // The replaced value "Kiel" does not come back; the re-pointed alias stays.
    EXPECT_EQ(data.aliasList(), (std::vector<LocalGlossaryData::Alias>{{"e mail", "Email"}}));
    EXPECT_THAT(data.terms, ElementsAre("Helm", "Email"));
    EXPECT_EQ(pending(), Json::object());
}

TEST_F(LocalGlossaryLearningTest, UnlearnOfARecordWithoutAliasStillRemovesTheAlias) {
    writeGlossary({{"terms", {"Kubernetes", "Helm", "Kubernetes"}},
                   {"aliases", {{"kubernetis", "Kubernetes"}}},
                   {"pending", {{"kubernetis\tKubernetes", 5}, {"other\tOther", 1}}}});
    LocalGlossaryStore store;
    store.unlearn({Learned{"kubernetis", "Kubernetes", false, true}});
    const auto data = store.load();
    EXPECT_TRUE(data.aliases.empty());
    EXPECT_THAT(data.terms, ElementsAre("Helm"));
    EXPECT_EQ(pending(), Json({{"other\tOther", 1}}));

    const auto before = testing::FileSnapshot::of(glossaryPath());
    store.unlearn({});
    EXPECT_EQ(testing::FileSnapshot::of(glossaryPath()), before);
}

TEST_F(LocalGlossaryLearningTest, PendingCountsReadOnlyNumbers) {
    writeGlossary({{"pending",
                    {{"kubernetis\tKubernetes", 1.0},
                     {"a\tB", "3"},
                     {"c\tD", true},
                     {"e\tF", nullptr},
                     {"g\tH", 4}}}});
    LocalGlossaryStore store;
    EXPECT_THAT(store.learn({{"kubernetis", "Kubernetes"}}),
                ElementsAre(Learned{"kubernetis", "Kubernetes", true, true}));
    EXPECT_EQ(pending(), Json({{"kubernetis\tKubernetes", 2}, {"g\tH", 4}}));

    writeGlossary({{"pending", {1, 2}}});
    EXPECT_THAT(store.learn({{"kubernetis", "Kubernetes"}}),
                ElementsAre(Learned{"kubernetis", "Kubernetes", false, true}));
    EXPECT_EQ(pending(), Json({{"kubernetis\tKubernetes", 1}}));
}

TEST_F(LocalGlossaryLearningTest, ACountAtTheLargestIntegerStaysThere) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    writeGlossary({{"pending", {{"ki\tKI", kMax}}}});
    LocalGlossaryStore store;
    EXPECT_EQ(store.learn({{"ki", "KI"}}).size(), 1u);
    EXPECT_EQ(pending()["ki\tKI"].get<std::int64_t>(), kMax);
}

}  // namespace
}  // namespace varn
