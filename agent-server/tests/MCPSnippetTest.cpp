#include "varn/agent/MCPSnippet.h"

#include <gtest/gtest.h>

#include "varn/platform/Words.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class MCPSnippetTest : public testing::SandboxTest {};

TEST_F(MCPSnippetTest, LoadsPresentEntriesInFileOrder) {
    const auto file = dataRoot() / "data" / "snippets.json";
    EXPECT_EQ(MCPSnippet::defaultURL(), file);
    testing::writeFile(file, R"({"format": "varn-snippets", "extra": 1, "snippets": [
        {"id": "1", "trigger": "mfg", "text": "Mit freundlichen Grüßen", "deleted": false},
        {"id": "2", "trigger": "gone", "text": "x", "deleted": true},
        {"id": "3", "trigger": " mfg ", "text": "", "color": "red"},
        {"id": "3", "trigger": " mfg ", "text": "", "deleted": null}
    ]})");
    const std::vector<MCPSnippet> expected{
        {"1", "mfg", "Mit freundlichen Grüßen"}, {"3", " mfg ", ""}, {"3", " mfg ", ""}};
    EXPECT_EQ(MCPSnippet::load(file), expected);
}

TEST_F(MCPSnippetTest, AnythingBadGivesTheEmptyList) {
    const auto file = dataRoot() / "data" / "snippets.json";
    EXPECT_TRUE(MCPSnippet::load(file).empty());
    EXPECT_FALSE(std::filesystem::exists(file.parent_path())) << "loading creates nothing";

    const std::vector<std::pair<const char*, std::string>> cases{
        {"other format", R"({"format": "other", "snippets": []})"},
        {"format missing", R"({"snippets": [{"id": "1", "trigger": "a", "text": "b"}]})"},
        {"snippets missing", R"({"format": "varn-snippets"})"},
        {"entry without trigger",
         R"({"format": "varn-snippets", "snippets": [{"id": "1", "trigger": "a", "text": "b"},
                                                     {"id": "2", "text": "c"}]})"},
        {"id of another type",
         R"({"format": "varn-snippets", "snippets": [{"id": 1, "trigger": "a", "text": "b"}]})"},
        {"deleted not a Boolean",
         R"({"format": "varn-snippets", "snippets": [{"id": "1", "trigger": "a", "text": "b", "deleted": "no"}]})"},
        {"not json", "varn-snippets"},
        {"array at top", "[]"},
    };
    for (const auto& [name, content] : cases) {
        testing::writeFile(file, content);
        EXPECT_TRUE(MCPSnippet::load(file).empty()) << name;
    }
}

TEST(MCPSnippetWithholdingTest, FoldedWordsSplitAtEverythingButLettersAndNumbers) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"API-Key", {"api", "key"}},
        {"Kennwörter für das WLAN", {"kennworter", "fur", "das", "wlan"}},
        {"Straße 12, ＢＵＤＧＥＴ!", {"strasse", "12", "budget"}},
        {"a  a\r\nb", {"a", "a", "b"}},
        {"2²½ x", {"2²½", "x"}},
        {"Привет, мир", {"привет", "мир"}},
        {"नमस्ते दुनिया", {"नमसत", "दनिया"}},
        {"...", {}},
        {"", {}},
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(text::foldedWords(text), words) << text;
}

TEST(MCPSnippetWithholdingTest, LooksSensitive) {
    const std::vector<std::pair<std::string, bool>> cases{
        // Word parts, folded first.
        {"Mein Passwort", true},
        {"Kennwörter für das WLAN", true},
        {"Blogindex", true},
        {"Tokenizer", true},
        {"GEHEIM", true},
        {"apikey", true},
        {"Mit freundlichen Grüßen", false},
        // Short words: equal, or ending with one and at most eight characters longer.
        {"PIN", true},
        {"die Kartenpin", true},
        {"Sultan", true},
        {"Spinat", false},
        {"abcdefghpin", true},
        {"abcdefghipin", false},
        {"pw", true},
        // Phrases of two consecutive words.
        {"API-Key", true},
        {"api key", true},
        {"Secret Key", true},
        {"credit card", true},
        {"Access-Key bitte", true},
        {"key api", false},
        {"access the key", false},
        // Token prefixes on the unfolded text, lower-cased.
        {"sk-abc", true},
        {"Schlüssel: SK_LIVE_x", true},
        {"ghp_1", true},
        {"id=gho_x", true},
        {"GitHub_Pat_x", true},
        {"xoxb-1", true},
        {"xoxp-1", true},
        {"AKIAIOSFODNN7", true},
        {"AIzaSy", true},
        {"-----BEGIN RSA PRIVATE", true},
        {"eyJhbGciOi", true},
        {"'eyJ'", true},
        {"«eyJ»", false},
        // The token rule: twenty characters, letters and numbers, no "/" or "@".
        {"abcdefghij0123456789", true},
        {"abcdefghij012345678", false},
        {"x:abcdefghij0123456789", true},
        {"abcdefghij-012345678", true},
        {"https://example.org/a1b2c3d4e5f6", false},
        {"max.mustermann1234@example.org", false},
        {"Bitte um Rückruf 1234567890123456789012345", false},
        {"abcdefghijklmnopqrstuvwxyz", false},
        // An IBAN in groups of four: only the word IBAN gives it away.
        {"DE89 3704 0044 0532 0130 00", false},
        {"IBAN DE89 3704 0044 0532 0130 00", true},
        {"Meine IBAN", true},
    };
    for (const auto& [text, sensitive] : cases)
        EXPECT_EQ(MCPSnippet::looksSensitive(text), sensitive) << text;
}

}  // namespace
}  // namespace varn
