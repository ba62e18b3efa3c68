/*
 * Checks the rule-based clean-up of dictated text, first stage by stage and then as a whole.
 * Hesitations and stray marks are removed, words repeated in a loop are collapsed, and heard forms
 * are replaced by the spelling of known terms and aliases. Those replacements go through a cached
 * pattern and leave file names, paths and handles alone. The glossary comes from a JSON file that
 * may be damaged or absent, in which case there is simply nothing to replace.
 */
#include "varn/dictation/LocalPostprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Strings = std::vector<std::string>;
using AliasMap = LocalPostprocess::AliasMap;

// The function object lets one table hold plain functions and the lambda for the whole clean-up
// side by side.
struct StageCase {
    const char* name;
    std::function<std::string(std::string_view)> stage;
    std::string text;
    std::string expected;
};

TEST(LocalPostprocessTest, CleanUpStages) {
    const auto hesitations = &LocalPostprocess::removeHesitations;
    const auto spaces = &LocalPostprocess::tidySpaces;
    const auto leading = &LocalPostprocess::dropLeadingPunctuation;
    // The three empty arguments leave the replacing stages without anything to write, so the row
    // shows the clean-up alone.
    const auto process = [](std::string_view text) {
        return LocalPostprocess::process(text, {}, {}, {});
    };
    // A capital moves on from a removed hesitation: "Äh, zweitens" gives "Zweitens" at a line
    // start, while "äh zweitens" stays lower case. A word with a capital of its own, like
    // "iPhone", is not touched. "hm" behind a number is a unit and "HM" in capitals an
    // abbreviation, so both stay. If nothing is removed, even the outer blanks remain, as in "  HM
    // ", yet " ähm " becomes empty. The clean-up drops leading marks repeatedly, the single stage
    // once: ", , Hallo" shows both.
    const std::vector<StageCase> cases = {
        {"hesitation at the start", hesitations, "Ähm, das ist gut.", "Das ist gut."},
        {"short hesitation", hesitations, "Hm, ja", "Ja"},
        {"between clauses", hesitations, "Wir gehen, ähm, nach Hause", "Wir gehen, nach Hause"},
        {"before the full stop", hesitations, "Das ist gut, ähm.", "Das ist gut."},
        {"after a sentence", hesitations, "Gut. Äh also weiter", "Gut. Also weiter"},
        {"capital word stays", hesitations, "Ähm iPhone geht", "iPhone geht"},
        {"line start", hesitations, "Erstens\näh zweitens", "Erstens\nzweitens"},
        {"capital at a line start", hesitations, "Erstens\nÄh, zweitens", "Erstens\nZweitens"},
        {"in the middle", hesitations, "das ist ähm gut", "das ist gut"},
        {"hectometres", hesitations, "Die Strecke ist 5 hm lang", "Die Strecke ist 5 hm lang"},
        {"capitals stay", hesitations, "HM und ÄH", "HM und ÄH"},
        {"all kept: untouched", hesitations, "  HM  ", "  HM  "},
        {"path", hesitations, "/ähm", "/ähm"},
        {"handle", hesitations, "@hm", "@hm"},
        {"file name", hesitations, "ähm.txt", "ähm.txt"},
        {"hyphen", hesitations, "x-ähm", "x-ähm"},
        {"only a hesitation", hesitations, " ähm ", ""},
        {"invalid UTF-8 reads as U+FFFD", hesitations, "\xFF ähm gut", "\uFFFD gut"},
        {"blank before comma", spaces, "gut , oder", "gut, oder"},
        {"blank before exclamation", spaces, "Ende !", "Ende!"},
        {"decimal stays", spaces, "Version 2 .5", "Version 2 .5"},
        {"a tab stays", spaces, "a\tb", "a\tb"},
        {"two blanks become one", spaces, "a  b", "a b"},
        {"blank before marks at the start", spaces, " , x", " , x"},
        {"leading full stop", leading, ". Hallo", "Hallo"},
        {"glued full stop", leading, ".Hallo", ".Hallo"},
        {"only marks", leading, "...", "..."},
        {"nothing to drop", leading, "Hallo", "Hallo"},
        {"marks dropped once", leading, ", , Hallo", ", Hallo"},
        {"the whole clean-up", process, ", , Hallo", "Hallo"},
        {"fillers", &LocalPostprocess::stripFillers, "ähm , gut", "gut"},
    };
    for (const StageCase& c : cases)
        EXPECT_EQ(c.stage(c.text), c.expected) << c.name;
}

TEST(LocalPostprocessTest, Loops) {
    // A loop needs four equal words; three are left as said. The first spelling is kept together
    // with the last mark, so "Test, test, test, test!" gives "Test!". Number words and number
    // signs are exempt, since repeating them can be meant. "jaja" is a different word, which
    // leaves three "ja" behind it. The number at the end counts collapsed loops, not removed
    // words.
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> cases = {
        {"ja ja ja ja", "ja", 1},
        {"ja ja ja", "ja ja ja", 0},
        {"Test, test, test, test!", "Test!", 1},
        {"ja, ja, ja, ja!", "ja!", 1},
        {"eins eins eins eins", "eins eins eins eins", 0},
        {"Zwei zwei zwei zwei", "Zwei zwei zwei zwei", 0},
        {"\u00BD \u00BD \u00BD \u00BD", "\u00BD \u00BD \u00BD \u00BD", 0},
        {"so so so so gut und da da da da", "so gut und da", 2},
        {"(ja ja ja ja) oder", "(ja) oder", 1},
        {"jaja ja ja ja", "jaja ja ja ja", 0},
        {"", "", 0},
    };
    for (const auto& [text, expected, loops] : cases) {
        EXPECT_EQ(LocalPostprocess::collapseLoops(text),
                  (std::pair<std::string, std::int64_t>{expected, loops}))
            << text;
    }
}

// A run too long for the pattern engine's backtracking stack: the text stays as it was said, and
// the loop found before it is not collapsed alone.
TEST(LocalPostprocessTest, LoopsTheEngineCannotReadLeaveTheTextAlone) {
    std::string text = "ja ja ja ja, und dann";
    for (int i = 0; i < 200000; ++i)
        text += " so";
    const auto [collapsed, loops] = LocalPostprocess::collapseLoops(text);
    // A plain comparison keeps a failure readable: EXPECT_EQ would print both texts, each over
    // 600,000 characters long.
    EXPECT_TRUE(collapsed == text) << collapsed.substr(0, 40);
    EXPECT_EQ(loops, 0);
}

TEST(LocalPostprocessTest, Aliases) {
    // "react" is also the beginning of "react native". The longer form has to win, or the text
    // would read "React native".
    const AliasMap aliases{{"open ei", "OpenAI"},
                           {"claud", "Claude"},
                           {"react", "React"},
                           {"react native", "React Native"}};
    // Case and the amount of white space between words do not matter, so a tab matches as well. A
    // hit must be a whole word outside a technical token: "claudia", "claud.txt" and "pfad/claud"
    // stay, but a full stop at the end of a sentence does no harm.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ich nutze Open   Ei", "Ich nutze OpenAI"},
        {"Open Ei.", "OpenAI."},
        {"open\tei und OPEN EI", "OpenAI und OpenAI"},
        {"frag claud", "frag Claude"},
        {"siehe claud.txt", "siehe claud.txt"},
        {"pfad/claud", "pfad/claud"},
        {"claudia", "claudia"},
        {"wir nutzen react native und react", "wir nutzen React Native und React"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LocalPostprocess::applyAliases(text, aliases), expected) << text;

    // Terms are written as listed; aliases win over a term of the same key.
    EXPECT_EQ(LocalPostprocess::snapTerms("mit node.js und k8s", {"Node.js", "K8S"},
                                          {{"k8s", "Kubernetes"}}),
              "mit Node.js und Kubernetes");
    // Two heard forms with one key: the later in the map's order ("open ai" after "Open  AI").
    EXPECT_EQ(LocalPostprocess::applyAliases("open ai", {{"Open  AI", "X"}, {"open ai", "Y"}}),
              "Y");
    // The key is lower case, with each run of white space made one blank and the ends trimmed.
    // Forms that differ in nothing else fall together.
    EXPECT_EQ(LocalPostprocess::normalizedKey("Open \t AI\n"), "open ai");
    // An alias made of blanks has an empty key and must be left out, because an empty alternative
    // in a pattern matches at every position.
    EXPECT_EQ(LocalPostprocess::applyAliases("text", {{" ", "leer"}}), "text");  // empty key
}

TEST(LocalPostprocessTest, TechnicalTokens) {
    // The ranges are UTF-16 offset and length. The low quotation mark at 22 is one unit there but
    // three bytes in UTF-8, so byte offsets would miss the second and third word. Brackets and
    // quotation marks do not make a word technical; the file ending and the "@" do.
    const UTF16Text text("siehe (claud.txt) und „claud“ oder claud@x");
    EXPECT_TRUE(LocalPostprocess::isTechnicalToken(text, {7, 5}));
    EXPECT_FALSE(LocalPostprocess::isTechnicalToken(text, {23, 5}));
    EXPECT_TRUE(LocalPostprocess::isTechnicalToken(text, {35, 5}));
}

TEST(LocalPostprocessTest, KnownTerms) {
    Strings screen;
    for (int i = 0; i < 15; ++i)
        screen.push_back("Wort" + std::to_string(i));
    // At most twelve words are taken from the screen, in their order, so "Wort11" is the last. The
    // first list holds the glossary followed by these extras: 1 + 12 = 13.
    auto [known, extra] = LocalPostprocess::knownTerms({"Kubernetes"}, screen);
    EXPECT_EQ(extra.size(), 12u);
    EXPECT_EQ(extra.back(), "Wort11");
    EXPECT_EQ(known.size(), 13u);
    EXPECT_EQ(known.front(), "Kubernetes");

    // A screen word that the glossary has in another case is no extra, and a repeated one counts
    // once. Words with a blank in front, a line break inside or no content are rejected.
    std::tie(known, extra) = LocalPostprocess::knownTerms(
        {"Kubernetes"}, {"KUBERNETES", "Slack", "Slack", " Zoom", "Zeile\nZwei", ""});
    EXPECT_EQ(extra, (Strings{"Slack"}));
    EXPECT_EQ(known, (Strings{"Kubernetes", "Slack"}));
}

TEST(LocalPostprocessTest, PatternCacheIsFirstInFirstOut) {
    LocalPostprocess::PatternCache cache;
    const AliasMap aliases{{"claud", "Claude"}};
    const auto first = cache.pattern({"Kubernetes"}, aliases);
    ASSERT_NE(first, nullptr);
    // Equal contents find the stored pattern even though each call builds a new list. The same
    // pointer comes back and the count of compilations stays at one.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cache.pattern({"Kubernetes"}, aliases), first);
    EXPECT_EQ(cache.compiled(), 1u);

    for (int i = 1; i < 9; ++i)
        ASSERT_NE(cache.pattern({"Begriff" + std::to_string(i)}, {}), nullptr);
    // Nine different inputs were compiled for eight places, so one entry had to go.
    EXPECT_EQ(cache.size(), 8u);
    EXPECT_EQ(cache.compiled(), 9u);
    (void)cache.pattern({"Begriff8"}, {});  // still there
    EXPECT_EQ(cache.compiled(), 9u);
    (void)cache.pattern({"Kubernetes"}, aliases);  // the oldest went first
    EXPECT_EQ(cache.compiled(), 10u);

    // Callers have to expect null: it means that there is nothing to replace, not that compiling
    // failed.
    EXPECT_EQ(cache.pattern({}, {{" ", "leer"}}), nullptr);  // nothing to match: not cached
    EXPECT_EQ(cache.size(), 8u);
}

TEST(LocalPostprocessTest, Pipeline) {
    // The hesitation is in lower case, so "ich" gets no capital. "Cloud Code" becomes "Claude
    // Code" without a glossary entry for it, and four "ja" count as one loop. The alias "ick" and
    // the screen word "GitHub" do not occur and leave no trace in the result.
    const auto result =
        LocalPostprocess::run("ähm ich nutze Cloud Code mit kubernetes ja ja ja ja und node.js",
                              {"Kubernetes", "Node.js"}, {{"ick", "ich"}}, {"GitHub"});
    EXPECT_EQ(result.text, "ich nutze Claude Code mit Kubernetes ja und Node.js");
    EXPECT_EQ(result.snapped, (Strings{"Claude", "Kubernetes"}));
    EXPECT_EQ(result.loops, 1);

    // A context word that snapping writes too stands once.
    const auto twice = LocalPostprocess::run("Cloud Code und claude", {"Claude"}, {}, {});
    EXPECT_EQ(twice.text, "Claude Code und Claude");
    EXPECT_EQ(twice.snapped, (Strings{"Claude"}));

    EXPECT_EQ(LocalPostprocess::run("", {}, {}, {}), LocalPostprocess::Result{});
}

// GoogleTest wants one fixture class per suite, so the tests that need a folder of their own
// cannot share the suite name used above.
class LocalPostprocessGlossaryTest : public testing::SandboxTest {};

TEST_F(LocalPostprocessGlossaryTest, LoadsTermsAndAliases) {
    const auto file = root() / "glossary.json";
    // Unusable entries are dropped one by one and the rest is kept: the number and the empty
    // string among the terms, the empty and the numeric target among the aliases. The "pending"
    // member has no effect on either result.
    testing::writeFile(file, R"({"terms": [3, "", "Kubernetes"],
        "aliases": {"k8s": "Kubernetes", "x": "", "y": 5},
        "pending": {"a\tb": 1}})");
    const auto [terms, aliases] = LocalPostprocess::loadGlossary(file);
    EXPECT_EQ(terms, (Strings{"Kubernetes"}));
    EXPECT_EQ(aliases, (AliasMap{{"k8s", "Kubernetes"}}));

    // Here the content as a whole does not fit. Both results must be empty and nothing may be
    // thrown.
    const std::vector<std::pair<const char*, std::string>> unreadable = {
        {"not JSON", "{terms"},
        {"an array", R"(["Kubernetes"])"},
        {"wrong member types", R"({"terms": "Kubernetes", "aliases": []})"},
    };
    for (const auto& [name, content] : unreadable) {
        testing::writeFile(file, content);
        const auto [t, a] = LocalPostprocess::loadGlossary(file);
        EXPECT_TRUE(t.empty() && a.empty()) << name;
    }
    EXPECT_TRUE(LocalPostprocess::loadGlossary(root() / "missing.json").first.empty());
    EXPECT_TRUE(LocalPostprocess::loadGlossary(root()).first.empty());  // a folder
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The loader has to turn it down without waiting; a mistake would show as a test that hangs.
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(LocalPostprocess::loadGlossary(root() / "fifo").first.empty());
}

}  // namespace
}  // namespace varn
