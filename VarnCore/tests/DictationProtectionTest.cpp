/*
 * Checks which dictations are withheld because of their app or because of a label in their texts.
 * One filter is built from mixed settings, its normalised form is compared first, and then it is
 * run over a table of rows. A second filter without settings shows what applies by default.
 */
#include "varn/core/DictationProtection.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

using Row = DictationHistory::Row;

// Without an app argument the row has no app at all, which the empty-entry case depends on.
Row historyRow(std::optional<std::string> text, std::optional<std::string> app = std::nullopt) {
    Row r;
    r.id = 1;
    r.text = std::move(text);
    r.app = std::move(app);
    return r;
}

TEST(DictationProtectionTest, FromAppsAndLabels) {
    const DictationProtection filter = DictationProtection::of(
        {"Com.Slack", "com.slack", "", "MAIL"}, {"Projekt Alpha", " - ", "Ärzte"});
    // Lower-casing merges the two spellings of the first app, and the empty entry is kept.
    EXPECT_EQ(filter.apps, (std::set<std::string>{"", "com.slack", "mail"}));
    // Labels become lists of folded words. " - " contains no word and disappears, and "kunde"
    // comes first although the settings do not name it.
    EXPECT_EQ(filter.labels,
              (std::vector<std::vector<std::string>>{{"kunde"}, {"projekt", "alpha"}, {"arzte"}}));

    const auto texts = [](std::optional<std::string> raw, std::optional<std::string> text,
                          std::optional<std::string> corrected) {
        // This app is not in the list, so the texts alone decide the result.
        Row r = historyRow(std::move(text), "com.apple.notes");
        r.raw = std::move(raw);
        r.corrected = std::move(corrected);
        return r;
    };
    struct Case {
        const char* name;
        Row row;
        bool withheld;
    };
    // A row without an app counts as the empty name, which the list contains, so it is withheld.
    // Label words must match whole and in sequence, but a hyphen may stand between them.
    const std::vector<Case> cases{
        {"protected app in other case", historyRow("Hallo", "com.slack"), true},
        {"protected app written in capitals", historyRow("Hallo", "COM.SLACK"), true},
        {"protected app lower-cased in the settings", historyRow("Hallo", "Mail"), true},
        {"no app matches the empty entry", historyRow("Hallo"), true},
        {"another app", historyRow("Hallo", "com.apple.notes"), false},
        {"Kunde as a word", texts(std::nullopt, "Der KUNDE ruft an.", std::nullopt), true},
        {"Kunde before punctuation", texts(std::nullopt, "Anruf vom kunde.", std::nullopt), true},
        {"a longer word is no match", texts(std::nullopt, "Kundenliste", std::nullopt), false},
        {"raw text counts too", texts("Kunde Meier", "Herr Meier", "Herr Meier"), true},
        {"the correction counts too", texts(std::nullopt, "Meier", "Kunde Meier"), true},
        {"label across a hyphen", texts(std::nullopt, "Stand projekt-alpha?", std::nullopt), true},
        {"label words must be whole", texts(std::nullopt, "Projekt Alphabet", std::nullopt), false},
        {"label words in order", texts(std::nullopt, "Alpha Projekt", std::nullopt), false},
        {"label folded", texts(std::nullopt, "die ARZTE", std::nullopt), true},
        {"no texts", texts(std::nullopt, std::nullopt, std::nullopt), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter.withholds(c.row), c.withheld) << c.name;

    // Without settings only the built-in label applies.
    const auto builtin = DictationProtection::of({}, {});
    EXPECT_TRUE(builtin.apps.empty());
    // The same row passes here because the app set is empty.
    EXPECT_FALSE(builtin.withholds(historyRow("Hallo")));
    EXPECT_TRUE(builtin.withholds(historyRow("Kunde")));
}

}  // namespace
}  // namespace varn
